#pragma once
// Whether the desktop offers a notification area for the tray icon.

#include <optional>

namespace TrayArea {

// The desktop's answer, unless a test has set one.
bool available();
// Tests set the answer (nothing gives the desktop's answer back).
void setAvailableForTesting(std::optional<bool> available);

} // namespace TrayArea
