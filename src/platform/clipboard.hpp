// Putting text on the system clipboard. Linux form: a clipboard command of
// the running display (wl-copy; xclip, then xsel), found like every helper
// program, never in the working directory. With none that takes the text,
// the terminal itself is asked through OSC 52, which no terminal confirms.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/clock.hpp"

namespace tessild::platform {

// What picks and finds the commands; from this process's environment by
// default, set whole by tests.
struct ClipboardEnvironment {
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
  std::optional<std::string> display;          // DISPLAY
  std::optional<std::string> path;             // PATH; nothing when unset
  static ClipboardEnvironment from_process();
};

struct ClipboardCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  bool operator==(const ClipboardCommand&) const = default;
};

// A command that has not taken the text and ended within this is killed.
inline constexpr std::chrono::seconds kClipboardCommandLimit{2};

// The commands found, in the order they are tried: wl-copy under Wayland,
// then xclip and xsel under X (a display variable counts when not empty).
std::vector<ClipboardCommand> clipboard_commands(const ClipboardEnvironment& env);

// Tries the commands in order until one exits 0 within `limit` on `clock`,
// each with the text on its standard input, its outputs on the null device,
// in a session of its own so the selection server it forks outlives the
// call once it succeeded; one killed at its limit, or failing, is ended with
// its whole process group. The text is written and the command's end awaited without holding
// the thread, which serves everything else meanwhile. False when none did.
boost::asio::awaitable<bool> copy_with_clipboard_commands(
    std::string text, ClipboardEnvironment env, async::Clock& clock,
    std::chrono::milliseconds limit = kClipboardCommandLimit);

// ESC ] 52 ; c ; <base64 of the text> BEL.
std::string osc52_sequence(std::string_view text);

}  // namespace tessild::platform
