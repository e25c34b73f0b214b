#include "project/json_file.h"

#include <algorithm>

#include "foundation/file.h"
#include "foundation/messages.h"

namespace vx {

namespace {

// The deepest nesting of arrays and objects in a JSON text, counted without parsing (the
// parser and the copies of its values go as deep as the text: a text nested a hundred thousand
// levels would exhaust the stack before it could be refused). Brackets inside strings do not
// count.
size_t NestingDepth(const std::vector<uint8_t>& text) {
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (uint8_t c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

JsonFileRead ReadJsonFile(const std::string& path, Json& document, std::string* parseError) {
    try {
        const std::vector<uint8_t> data = ReadWholeFile(path);
        if (NestingDepth(data) > kMaxJsonDepth) {
            if (parseError)
                *parseError = "arrays and objects nested more than " +
                              std::to_string(kMaxJsonDepth) + " levels deep";
            return JsonFileRead::notJson;
        }
        document = Json::parse(data.begin(), data.end());
        return JsonFileRead::ok;
    } catch (const FileError& error) {
        ShowMessage(error.Path() + ":\n" + error.Description());
        return JsonFileRead::unreadable;
    } catch (const Json::exception& error) {
        if (parseError)
            *parseError = error.what();
        return JsonFileRead::notJson;
    }
}

}  // namespace vx
