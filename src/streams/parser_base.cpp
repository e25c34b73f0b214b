/*
 * Turns parse result codes into the texts the user sees and gives every parser one common run:
 * open the stream, Probe it, read its file status, begin a stream information file with the
 * parser's own record, rewind, call ParseStream and finish the file. On any result other than
 * success the partly written file is discarded. A FileError counts as a write error when it names
 * the stream information file or no path, and as a read error otherwise. A last progress report at
 * 100 percent can still turn a success into a cancellation.
 */
#include "streams/parser_base.h"

#include <cerrno>

namespace vx {

namespace {

// The texts as the user sees them, each with its trailing space.
constexpr const char* kMessages[kParseResultCount] = {
    "Parse sucessfully! ",
    "Parse canceled! ",
    "Unknown file format! ",
    "Incompatible file! ",
    "Open file error! ",
    "Create stream info file error! ",
    "Read file error! ",
    "Write file error! ",
    "Syntax illegal! ",
    "Bitrate overflow! ",
    "Video buffer overflow! ",
    "No Sequence header! ",
    "No GOP header! ",
    "No aspect info! ",
    "No framerate info! ",
    "Wrong bitstream Id! ",
    "Wrong sample bits! ",
    "Wrong sample rate! ",
    "Wrong bitrate! ",
    "Wrong channel count! ",
    "Wrong audio coding mode! ",
    "Wrong audio blocks count! ",
    "Wrong profile! ",
    "Wrong level! ",
    "Wrong video format! ",
    "Wrong aspect ratio! ",
    "Wrong frame rate! ",
    "Wrong progressive/interlace flag! ",
    "Wrong pulldown flag! ",
    "Wrong chroma format! ",
    "Wrong GOP size! ",
    "Wrong entry point posistion! ",
    "Wrong coded size! ",
    "Wrong frame rate info! ",
    "Wrong panscan flag! ",
    "No HRD parameter! ",
    "Frame gaps exist! ",
    "No SPS! ",
    "No PPS! ",
    "No VUI info! ",
    "No timing info! ",
    "Fixed frame rate is false! ",
    "Wrong slice type! ",
    "CPB size overflow! ",
    "Wrong low-delay HRD flag! ",
    "Wrong extention mode! ",
};

}  // namespace

const char* ResultMessage(int code) {
    // A negative or out-of-range code gives an empty text instead of indexing past the table.
    if (code < 0 || code >= kParseResultCount)
        return "";
    return kMessages[code];
}

CParserBase::~CParserBase() = default;

bool CParserBase::MatchesExtension(const std::string& path) const {
    std::string extension = PathExtension(path);
    if (extension.empty())
        return false;
    // The stored extensions carry their leading dot, as ".wav", and the comparison ignores case,
    // so "Movie.WAV" matches.
    extension = "." + extension;
    for (const std::string& candidate : extensions_)
        if (EqualsNoCase(candidate, extension))
            return true;
    return false;
}

int CParserBase::Parse(const std::string& path, CSifWriter& sif, const ProgressCallback& progress) {
    CFile file;
    if (!file.Open(path, CFile::modeRead)) {
        sif.Discard();
        return kOpenFileError;
    }
    int result = kParseOk;
    try {
        StreamFileStatus status;
        if (!Probe(file)) {
            result = kUnknownFormat;
        } else if (!ReadStreamFileStatus(path, status)) {
            result = kOpenFileError;
        } else {
            sif.Begin(CreateSifData(), status.ModificationTime);
            // Probe has moved the read position, and ParseStream reads the stream from byte 0.
            file.Seek(0, CFile::begin);
            result = ParseStream(file, sif, progress);
            if (result == kParseOk)
                sif.Finish();
        }
    } catch (const FileError& error) {
        // Only the stream information file is written here, so an error about it, or one without a
        // path, is a write failure; an error naming any other file is a read failure.
        result = (!sif.Path().empty() && error.Path() == sif.Path()) || error.Path().empty()
                     ? kWriteFileError
                     : kReadFileError;
    }
    if (result != kParseOk) {
        sif.Discard();
        return result;
    }
    // The stream information file is whole by now; a cancel here still stops the operation.
    return progress.Percent(100) ? kParseOk : kParseCancelled;
}

// Probes without creating or touching a stream information file.
int CParserBase::Check(const std::string& path) {
    CFile file;
    if (!file.Open(path, CFile::modeRead))
        return kOpenFileError;
    try {
        return Probe(file) ? kParseOk : kUnknownFormat;
    } catch (const FileError&) {
        return kReadFileError;
    }
}

// The default for a parser that only probes: a stream that reaches it is an unknown format.
int CParserBase::ParseStream(CFile&, CSifWriter&, const ProgressCallback&) {
    return kUnknownFormat;
}

}  // namespace vx
