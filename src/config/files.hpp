// File steps the configuration and its neighbours share: reading a text
// file, creating a private directory, replacing a file atomically.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tessild::config {

// An operating-system error with the text it is shown as. The code is the
// kind: callers ask only whether the file was there.
class IoError {
 public:
  IoError() = default;
  IoError(std::error_code code, std::string message) : code_(code), message_(std::move(message)) {}

  static IoError from(std::error_code code) { return {code, code.message()}; }

  const std::error_code& code() const { return code_; }
  bool not_found() const { return code_ == std::errc::no_such_file_or_directory; }
  const std::string& what() const { return message_; }

 private:
  std::error_code code_;
  std::string message_;
};

// A configuration file is a few hundred bytes; anything near this is no
// configuration, and reading it whole would only cost memory.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{4} << 20;

// The whole file as UTF-8 text. A path that is no regular file (a FIFO, a
// device) or a file larger than kMaxConfigFileBytes fails without waiting
// and without reading it whole; text that is not valid UTF-8 fails with
// "stream did not contain valid UTF-8".
std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path);

// Creates the directory and every missing ancestor with mode 0700 (only the
// owner may enter); an existing directory is left as it is.
std::expected<void, IoError> create_private_dir(const std::filesystem::path& path);

// Replaces the file's content atomically; a new file, or one that others
// could use, gets mode 0600. See platform/files.hpp.
std::expected<void, IoError> write_private_file_atomically(const std::filesystem::path& path,
                                                           std::string_view content);

}  // namespace tessild::config
