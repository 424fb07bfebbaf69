// File steps the configuration and its neighbours share: reading a text
// file, creating a private directory, replacing a file atomically.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tessild::config {

// An operating-system error with the text it is shown as.
struct IoError {
  std::error_code code;
  std::string message;

  static IoError from(std::error_code code) { return {code, code.message()}; }
  static IoError from_errno();
  bool not_found() const { return code == std::errc::no_such_file_or_directory; }
};

// The whole file as UTF-8 text; text that is not valid UTF-8 fails with
// "stream did not contain valid UTF-8".
std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path);

// Creates the directory and every missing ancestor with mode 0700 (only the
// owner may enter); an existing directory is left as it is.
std::expected<void, IoError> create_private_dir(const std::filesystem::path& path);

// Replaces the file's content: a temporary file in the same directory,
// written and flushed to disk, then renamed onto the target (a symlink is
// followed to its target). A new file gets mode 0600; an existing file keeps
// its mode unless group or others may use it, then it becomes 0600. The
// directory is not created. On failure the old file is untouched.
std::expected<void, IoError> write_private_file_atomically(const std::filesystem::path& path,
                                                           std::string_view content);

namespace testing {
// Called after the temporary file is complete and before the rename, so a
// test can stand in for a crash at that moment.
void set_before_rename_hook(std::function<void()> hook);
}  // namespace testing

}  // namespace tessild::config
