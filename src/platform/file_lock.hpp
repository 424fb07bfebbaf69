// An exclusive, non-blocking lock on a file, held while the object lives.
// Linux form: flock on a close-on-exec descriptor. Locks belong to the open
// file, so a second lock of the same path fails in this process as well.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace tessild::platform {

class FileLock {
 public:
  struct Failure {
    bool held = false;  // another open file holds the lock
    std::error_code code;
  };

  // Opens the file for writing, creating it with mode 0600 when missing and
  // never truncating it (anything but a regular file is refused, without
  // waiting on it, as open_regular_file does), and takes the lock without
  // waiting. Nothing is ever
  // written to the file.
  static std::expected<FileLock, Failure> try_lock(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  int native_handle() const { return fd_; }

  // Whether the path (links followed) names the very file this lock holds:
  // false once that file was deleted or another was put in its place. The
  // error is the system's when it cannot tell (a directory on the way that
  // may not be searched).
  std::expected<bool, std::error_code> is_named_by(const std::filesystem::path& path) const;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tessild::platform
