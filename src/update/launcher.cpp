#include "update/launcher.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/report.hpp"
#include "base/text.hpp"
#include "platform/exec_core.hpp"
#include "platform/os_error.hpp"
#include "platform/self_exe.hpp"
#include "update/versions.hpp"

namespace tessild::update {
namespace {

// A core that is this very file, or that resolves to a file under the
// launcher's name, would run as a launcher again and start itself over and
// over.
bool would_hand_off_again(const std::filesystem::path& core, const std::filesystem::path& self) {
  std::error_code ec;
  if (std::filesystem::equivalent(core, self, ec)) return true;
  const auto resolved = std::filesystem::canonical(core, ec);
  return !ec && is_launcher_file_name(resolved.filename().native());
}

}  // namespace

bool is_launcher_file_name(std::string_view name) {
  return text::equals_ignoring_ascii_case(name, platform::kLauncherFileName);
}

std::optional<int> launch_newest_core(int argc, const char* const* argv) {
  auto exe = platform::self_exe_path();
  if (!exe || !is_launcher_file_name(exe->filename().native()) || !exe->has_parent_path()) {
    return std::nullopt;
  }
  auto dir = exe->parent_path() / kVersionsDirName;
  auto core = find_newest_installed_core(dir);
  if (!core || would_hand_off_again(core->path, *exe)) return std::nullopt;

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto pid = platform::start_inheriting(core->path, args);
  if (!pid) {
    return print_failure("tessild: ", fmt::format("could not start {}: {}", core->path.string(),
                                                  platform::os_error_text(pid.error())));
  }
  prune_old_versions(dir, core->version);
  auto ended = platform::wait_for_exit(*pid);
  if (!ended) {
    return print_failure("tessild: ", fmt::format("lost track of {}: {}", core->path.string(),
                                                  platform::os_error_text(ended.error())));
  }
  if (ended->kind == platform::ExitStatus::Kind::Signaled) {
    const int signal = static_cast<int>(ended->value);
    platform::end_by_signal(signal);
    return 128 + signal;
  }
  return static_cast<int>(ended->value);
}

}  // namespace tessild::update
