// Reading and writing a descriptor: every whole write and retried read in
// the program goes through here. Both are async-signal-safe, so the crash
// paths may use them too.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

namespace tessild::platform {

// Writes all of bytes, retrying after EINTR and partial writes; a write
// that takes nothing is an error, not a reason to loop.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);
// One read of at most buf.size() bytes, retried after EINTR; 0 at the end.
std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buf);

// The bytes of a record that goes through a pipe whole.
template <class T>
std::span<char> bytes_of(T& record) {
  return {reinterpret_cast<char*>(&record), sizeof record};
}

}  // namespace tessild::platform
