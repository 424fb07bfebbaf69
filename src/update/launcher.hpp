// The launcher hand-off, the first step of the program: the file the
// operator runs hands over to the newest core installed beside it.
#pragma once

#include <optional>
#include <string_view>

namespace tessild::update {

// Whether a file name is the launcher's, ignoring ASCII case.
bool is_launcher_file_name(std::string_view name);

// When this program runs under the launcher's name and a core is installed
// in the versions directory beside it: starts the newest core with every
// argument after the program name, handing the operator's stop signals on
// to it, prunes the other versions while it runs, waits for it and gives
// its exit code. A core killed by a signal ends this process by the same
// signal (128 plus its number only where that signal cannot end it). A
// failure to start or to wait is printed on standard error and gives 1.
// Nothing means: go on as the core, also when the newest core is this very
// file or would itself run as a launcher.
std::optional<int> launch_newest_core(int argc, const char* const* argv);

}  // namespace tessild::update
