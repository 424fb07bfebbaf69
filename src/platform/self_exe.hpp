// The running program's own file and the file names of the install layout.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessild::platform {

// The launcher the operator runs, and the core it hands over to. Windows
// builds carry the ".exe" suffix; Linux file names have none.
inline constexpr std::string_view kLauncherFileName = "tessild";
inline constexpr std::string_view kCoreFileName = "tessild-core";
// The release archive's entry that holds the core: the launcher's name.
inline constexpr std::string_view kReleaseEntryName = kLauncherFileName;

// The words that name this build's release archive: the system (OS_NAME),
// the processor and the archive type.
#if defined(__aarch64__)
inline constexpr std::string_view kProcessorName = "aarch64";
#elif defined(__x86_64__)
inline constexpr std::string_view kProcessorName = "x86_64";
#else
#error "no release archives are built for this processor"
#endif
inline constexpr std::string_view kArchiveExtension = "zip";

// The absolute path of the running executable, with links resolved; nothing
// when the system cannot tell.
std::optional<std::filesystem::path> self_exe_path();

}  // namespace tessild::platform
