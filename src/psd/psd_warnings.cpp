/*
 * Checks a state layer's record for features its menu picture leaves out, adding one line per
 * feature, and tells whether a trimmed name reads as a state without its colon. FindInfo and
 * HasPixelData are lookups over the record's additional-info blocks and channels that
 * WarnAboutStateLayer combines. Nothing is kept between calls, so warnings only accumulate in the
 * caller's vector.
 */
#include "psd/psd_warnings.h"

#include <strings.h>

namespace vx {

namespace {

// Scans blocks in record order and returns the first whose key is any of keys; null when none
// matches, so callers use it as a presence test.
const SAdditionalInfo* FindInfo(const CLayerInfo& layer, std::initializer_list<const char*> keys) {
    for (const SAdditionalInfo& info : layer.AdditionalInfo)
        for (const char* key : keys)
            if (info.Key == key)
                return &info;
    return nullptr;
}

// Only colour channels (id 0 and up) count, not transparency or masks; a length of 2 or less holds
// at most the compression word, which is what the writer emits for a layer without pixels.
bool HasPixelData(const CLayerInfo& layer) {
    if (layer.Rect.IsEmpty())
        return false;
    for (const CChannelData& channel : layer.Channels)
        if (channel.Id >= 0 && channel.Length > 2)
            return true;
    return false;
}

}  // namespace

void WarnAboutStateLayer(const CLayerInfo& layer, std::vector<std::string>& warnings) {
    const std::string name = "layer \"" + layer.Name() + "\"";
    if (FindInfo(layer, {"lfx2", "lrFX", "lmfx"}))
        warnings.push_back(name +
                           " has layer effects (a layer style), which the menu does not show");
    if (!layer.BlendModeKey.empty() && layer.BlendModeKey != "norm")
        warnings.push_back(name + " uses the blend mode '" + layer.BlendModeKey +
                           "'; the menu shows it as normal");
    if (layer.Clipping != 0)
        warnings.push_back(name + " is clipped to the layer below; the menu shows it unclipped");
    if (FindInfo(layer, {"vmsk", "vsms"}))
        warnings.push_back(name + " has a vector mask, which the menu does not apply");
    // The percentage is rounded: a fill opacity of 128 gives (12800 + 127) / 255 = 50 %.
    if (FindInfo(layer, {"iOpa"}) && layer.FillOpacity < 255)
        warnings.push_back(name + " has a fill opacity of " +
                           std::to_string((layer.FillOpacity * 100 + 127) / 255) +
                           " %, which the menu does not apply");
    // Smart-object and text data are reported only when no pixels came with them.
    if (!HasPixelData(layer)) {
        if (FindInfo(layer, {"SoLd", "SoLE", "PlLd", "plLd"}))
            warnings.push_back(name + " is a smart object without pixel data; rasterise it");
        else if (FindInfo(layer, {"TySh", "tySh"}))
            warnings.push_back(name + " is a text layer without pixel data; rasterise it");
    }
}

// strcasecmp ignores letter case, so "normal" and "n" match too; surrounding spaces do not, hence
// the trimmed name.
bool LooksLikeStateWithoutColon(const std::string& trimmedName) {
    for (const char* state : {"N", "S", "A", "Normal", "Selected", "Activated"})
        if (::strcasecmp(trimmedName.c_str(), state) == 0)
            return true;
    return false;
}

}  // namespace vx
