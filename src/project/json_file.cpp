#include "project/json_file.h"

#include "foundation/file.h"
#include "foundation/messages.h"

namespace vx {

JsonFileRead ReadJsonFile(const std::string& path, Json& document, std::string* parseError) {
    try {
        const std::vector<uint8_t> data = ReadWholeFile(path);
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
