#pragma once
// Which friend's status can be handed to Rozezizud, and how.

#include <string>

namespace CallLauncher {

// The title of Rozezizud's main window.
inline constexpr const char *RozezizudTitle = "RozeZizud v1.64";

// How long the launcher waits for a running Rozezizud to go away before starting a new one.
inline constexpr int PauseMs = 1000;

// Whether a friend's Status can be called: not empty, not exactly "?", not an address his record
// reads as offline (IsOfflineAddress), and holding no blank, control character or double quote,
// so that it always travels as one command-line token.
bool isCallable(const std::string &status);

// The one argument Rozezizud is started with: "/call:" and the whole status.
std::string callParameter(const std::string &status);

} // namespace CallLauncher
