#pragma once
// ag-psd's reading of PSD files as tools/psd/dump_ag_psd.js writes it: layers.txt (the first line
// width, height, colour mode, bits per channel; then one line per layer record in file order)
// and layer-N.z, a layer's straight RGBA pixels deflated.

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "psd/psd_document.h"

namespace vx::test {

inline std::vector<uint8_t> Inflated(const std::string& path, size_t size) {
    std::vector<uint8_t> packed = ReadWholeFile(path), out(size);
    uLongf length = uLongf(size);
    EXPECT_EQ(uncompress(out.data(), &length, packed.data(), uLong(packed.size())), Z_OK) << path;
    EXPECT_EQ(length, size) << path;
    return out;
}

struct AgPsdDumpLine {
    int index = 0, divider = 0, hidden = 0, opacity = 0;
    SPsdRect rect;
    std::string pixels, name;
};

struct AgPsdDump {
    int width = 0, height = 0, mode = 0, depth = 0;
    std::vector<AgPsdDumpLine> lines;
};

inline AgPsdDump ReadAgPsdDump(const std::string& folder) {
    std::ifstream in(folder + "/layers.txt");
    AgPsdDump dump;
    std::string line;
    std::getline(in, line);
    std::istringstream(line) >> dump.width >> dump.height >> dump.mode >> dump.depth;
    while (std::getline(in, line)) {
        AgPsdDumpLine d;
        std::istringstream fields(line);
        std::string rect;
        fields >> d.index >> d.divider >> d.hidden >> d.opacity;
        fields.ignore(1);
        std::getline(fields, rect, '\t');
        std::getline(fields, d.pixels, '\t');
        std::getline(fields, d.name);
        std::istringstream(rect) >> d.rect.Top >> d.rect.Left >> d.rect.Bottom >> d.rect.Right;
        dump.lines.push_back(d);
    }
    return dump;
}

}  // namespace vx::test
