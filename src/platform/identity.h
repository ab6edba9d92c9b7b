// The application's identity, under which the desktop groups its windows and notifications.
#pragma once

namespace platform {

inline constexpr char kAppId[] = "ai.corvane.desktop";
inline constexpr char kAppDisplayName[] = "Corvane";

// Gives the identity to Qt: application name and desktop file name (the Wayland app id and the
// X11 window class) and the display name.
void apply_application_identity();

}  // namespace platform
