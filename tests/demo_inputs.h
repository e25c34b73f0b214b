#pragma once
// The files the example project (docs/examples/demo-project.json) names under inputs/, each
// with the fixture (under tests/fixtures) it is a copy of. The tests and the screenshot tool
// lay out the example's folder from it.

#include <utility>

namespace vx::test {

inline constexpr std::pair<const char*, const char*> kDemoInputs[] = {
    {"mux/avc_ac3.m2ts", "logo.m2ts"},
    {"mux/avc_ac3.m2ts", "background.m2ts"},
    {"mux/avc_ac3.m2ts", "episode.m2ts"},
    {"es/a_stereo192.ac3", "commentary_deu.ac3"},
    {"third-party/sup/test.sup", "episode.sup"},
    {"psd/menus/top-menu-1080.psd", "top-menu-1080.psd"},
    {"psd/menus/popup-menu-1080.psd", "popup-menu-1080.psd"},
};

}  // namespace vx::test
