/*
 * Wraps the platform layer's file calls so that their std::error_code failures reach callers as an
 * IoError, which pairs the code with the text to show.
 */
#include "config/files.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/files.hpp"

namespace tessild::config {
namespace {

template <class T>
std::expected<T, IoError> as_io_result(std::expected<T, std::error_code> r) {
  if (!r) return std::unexpected(IoError::from(r.error()));
  // A void result has no value to move out, so success needs a branch of its own.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path) {
  auto text = platform::read_regular_file(path, kMaxConfigFileBytes);
  // Tested before the general failure so that the message names the limit: kMaxConfigFileBytes is
  // 4 << 20, and shifting it right by 20 gives the 4 in "4 MiB".
  if (!text && text.error() == std::errc::file_too_large)
    return std::unexpected(
        IoError{text.error(), fmt::format("the file is larger than the {} MiB a config may hold",
                                          kMaxConfigFileBytes >> 20)});
  if (!text) return std::unexpected(IoError::from(text.error()));
  if (!text::is_valid_utf8(*text))
    return std::unexpected(IoError{std::make_error_code(std::errc::illegal_byte_sequence),
                                   "stream did not contain valid UTF-8"});
  return std::move(*text);
}

std::expected<void, IoError> create_private_dir(const std::filesystem::path& path) {
  return as_io_result(platform::create_private_dir(path));
}

std::expected<void, IoError> write_private_file_atomically(const std::filesystem::path& path,
                                                           std::string_view content) {
  return as_io_result(platform::write_private_file_atomically(path, content));
}

}  // namespace tessild::config
