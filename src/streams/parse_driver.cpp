#include "streams/parse_driver.h"

#include "streams/foreign_formats.h"

namespace vx {

namespace {

// A file that no parser takes may still be a format worth naming: the refusal says what it is
// and what to convert it to. Empty when the file's first bytes name nothing.
std::string ForeignFileRefusal(const std::string& path) {
    CFile file;
    if (!file.Open(path, CFile::modeRead))
        return "";
    uint8_t head[4096];
    size_t got = 0;
    try {
        got = file.Read(head, sizeof head);
    } catch (const FileError&) {
        return "";
    }
    const std::string format = ForeignAudioFormat(head, got);
    return format.empty() ? "" : path + ": " + AudioRefusal(format);
}

// Shows the result's text; a failure to open, read or write a file is shown after the path of
// the file it is about.
int Finish(int result, const std::string& path, std::string* message) {
    if (result >= kUnknownFormat && result < kParseResultCount) {
        const bool fileError = result == kOpenFileError || result == kCreateSifError ||
                               result == kReadFileError || result == kWriteFileError;
        const std::string text = (fileError ? path + ":\n" : "") + ResultMessage(result);
        ShowMessage(text);
        if (message)
            *message = text;
    }
    return result;
}

}  // namespace

int ParseStreamFile(const std::string& path, const std::vector<CParserBase*>& parsers,
                    const ProgressCallback& progress, CStreamInfo* info, std::string* message) {
    if (message)
        message->clear();
    progress.Status(path);
    progress.Title(kParsingTitle);
    // Only a regular file is read (a FIFO would keep the reader waiting).
    if (!FileExists(path))
        return Finish(kOpenFileError, path, message);
    CSifWriter sif;
    if (!sif.Create(path))
        return Finish(kCreateSifError, path, message);

    CParserBase* first = nullptr;
    for (CParserBase* parser : parsers) {
        if (parser && parser->MatchesExtension(path)) {
            first = parser;
            break;
        }
    }
    int result = kUnknownFormat;
    if (first)
        result = first->Parse(path, sif, progress);
    for (CParserBase* parser : parsers) {
        if (result != kUnknownFormat)
            break;
        if (parser && parser != first)
            result = parser->Parse(path, sif, progress);
    }
    if (result != kParseOk) {
        // Parsers discard the file themselves; this also covers a list without any parser.
        sif.Discard();
        if (result == kUnknownFormat) {
            if (const std::string refusal = ForeignFileRefusal(path); !refusal.empty()) {
                ShowMessage(refusal);
                if (message)
                    *message = refusal;
                return result;
            }
        }
        return Finish(result, path, message);
    }
    if (info) {
        info->SifPath = sif.Path();
        info->Header = sif.Header();
        info->Data = sif.TakeData();
        info->AuTable.clear();
    }
    return kParseOk;
}

SifDataFactory ParserRecordFactory(const std::vector<CParserBase*>& parsers) {
    return [parsers](uint8_t codingType) -> std::unique_ptr<CSifData> {
        for (CParserBase* parser : parsers)
            if (parser && parser->ProducesCodingType(codingType))
                return parser->CreateSifData();
        return nullptr;
    };
}

int OpenStreamInfo(const std::string& path, const std::vector<CParserBase*>& parsers,
                   const ProgressCallback& progress, CStreamInfo& info) {
    StreamFileStatus status;
    if (!ReadStreamFileStatus(path, status))
        return Finish(kOpenFileError, path, nullptr);
    SifDataFactory factory = ParserRecordFactory(parsers);
    if (const std::string cached = SifPathOf(path);
        !cached.empty() && ReadSifFile(cached, status, factory, info) == SifReadStatus::ok)
        return kParseOk;
    int result = ParseStreamFile(path, parsers, progress, &info);
    if (result != kParseOk)
        return result;
    std::string sifPath = info.SifPath;
    if (ReadSifFile(sifPath, status, factory, info) != SifReadStatus::ok) {
        DeleteFile(sifPath);
        return Finish(kReadFileError, path, nullptr);
    }
    return kParseOk;
}

}  // namespace vx
