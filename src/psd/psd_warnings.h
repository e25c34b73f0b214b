#pragma once
// What a menu import cannot show the way the author sees the document in Photoshop: each a line
// of text for the author, naming the layer. Warnings never stop an import.

#include <string>
#include <vector>

#include "psd/psd_document.h"

namespace vx {

// The features of a state layer that its picture leaves out: layer effects, a blend mode other
// than normal, clipping to the layer below, fill opacity below 100 %, a vector mask, and smart
// object or text data without pixels.
void WarnAboutStateLayer(const CLayerInfo& layer, std::vector<std::string>& warnings);

// A layer whose name reads as a state without its colon ("Normal", "Selected", "Activated" and
// their first letters): the import takes it for no picture at all.
bool LooksLikeStateWithoutColon(const std::string& trimmedName);

}  // namespace vx
