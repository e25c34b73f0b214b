#pragma once
// Where the desktop application keeps its settings: QSettings of this organization and
// application, ~/.config/Corvane/Vexilla.conf on Linux. Every setting goes there, the window's
// layout included.

namespace vx::ui {

inline constexpr const char* kSettingsOrganization = "Corvane";
inline constexpr const char* kSettingsApplication = "Vexilla";

}  // namespace vx::ui
