/*
 * Builds the fixed set of parsers and hands its list to the stream driver. Each free function
 * makes a fresh CStandardParsers for its one call, so the parsers live only while that call runs.
 */
#include "graphics/standard_parsers.h"

#include "graphics/gs_parser.h"
#include "streams/ac3_parser.h"
#include "streams/lpcm_parser.h"
#include "streams/parse_driver.h"
#include "streams/truehd_parser.h"

namespace vx {

CStandardParsers::CStandardParsers() {
    owned_.push_back(std::make_unique<CLPCMParser>());
    owned_.push_back(std::make_unique<CAC3Parser>());
    owned_.push_back(std::make_unique<CGsParser>());
    owned_.push_back(std::make_unique<CTrueHdParser>());
    // list_ borrows the pointers in the order they were added, which is the order the driver
    // tries. They stay valid only while owned_ holds the parsers.
    for (const auto& parser : owned_) list_.push_back(parser.get());
}

CStandardParsers::~CStandardParsers() = default;

int ParseStreamFile(const std::string& path, const ProgressCallback& progress, CStreamInfo* info,
                    std::string* message) {
    CStandardParsers parsers;
    return ParseStreamFile(path, parsers.List(), progress, info, message);
}

int OpenStreamInfo(const std::string& path, const ProgressCallback& progress, CStreamInfo& info) {
    CStandardParsers parsers;
    return OpenStreamInfo(path, parsers.List(), progress, info);
}

}  // namespace vx
