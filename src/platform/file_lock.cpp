/*
 * Takes an flock on a descriptor that the object then owns, so the lock lasts until that
 * descriptor is closed. A move hands it over and leaves -1 behind, which assignment and
 * destruction skip.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tessild::platform {

std::expected<FileLock, FileLock::Failure> FileLock::try_lock(const std::filesystem::path& path) {
  auto opened = open_regular_file(path, FileAccess::Write, true);
  if (!opened) return std::unexpected(Failure{false, opened.error()});
  // No object owns the descriptor from here until FileLock takes it, so a way out in between must
  // close it.
  const int fd = opened->release();

  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(Failure{err == EWOULDBLOCK, {err, std::generic_category()}});
  }
  return FileLock(fd);
}

std::expected<bool, std::error_code> FileLock::is_named_by(
    const std::filesystem::path& path) const {
  struct stat held {};
  if (::fstat(fd_, &held) != 0) return std::unexpected(last_error());
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(last_error());
  }
  // Inode numbers are unique only within one device, so both must match.
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tessild::platform
