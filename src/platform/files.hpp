// File steps for the files that matter: reading a regular file of bounded
// size, creating a private directory, replacing a private file atomically.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tessild::platform {

// The error a read gives for a path that names something other than a
// regular file or a directory (a FIFO, a device, a socket).
std::error_code not_a_regular_file_error();

// The whole content of a regular file of at most `max_bytes`. Nothing that
// could block is opened as a file: a FIFO or a device fails with
// not_a_regular_file_error, a directory with is_a_directory, and a file
// that holds more than `max_bytes` (also one whose size the system reports
// wrongly) with file_too_large, after reading at most one byte more.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes);

// Creates the directory and every missing ancestor with mode 0700 (only the
// owner may enter); an existing directory is left as it is.
std::expected<void, std::error_code> create_private_dir(const std::filesystem::path& path);

// Replaces the file's content: a temporary file in the same directory,
// written and flushed to disk, then renamed onto the target (a symlink is
// followed to its target). A new file gets mode 0600; an existing file keeps
// its mode unless group or others may use it, then it becomes 0600. The
// directory is not created. On failure the old file is untouched.
std::expected<void, std::error_code> write_private_file_atomically(
    const std::filesystem::path& path, std::string_view content);

namespace testing {
// Called after the temporary file is complete and before the rename, so a
// test can stand in for a crash at that moment.
void set_before_rename_hook(std::function<void()> hook);
}  // namespace testing

}  // namespace tessild::platform
