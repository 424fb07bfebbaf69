// One serving process per configuration file: an exclusive lock on the
// configuration file's name with ".lock" appended, beside the file that the
// path names, held for the process's life.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "config/files.hpp"
#include "platform/file_lock.hpp"

namespace tessild::config {

class LockError {
 public:
  enum class Kind { Held, Io };
  static constexpr std::string_view type_name = "tessild::config::LockError";

  // `path`: the configuration path as the caller passed it.
  static LockError held(std::filesystem::path path);
  // `path`: the lock path.
  static LockError io(std::filesystem::path path, IoError source);

  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  const IoError& io_error() const { return io_; }

  std::string what() const;
  std::optional<std::string> cause() const;
  Report report() const;

 private:
  LockError(Kind kind, std::filesystem::path path) : kind_(kind), path_(std::move(path)) {}
  Kind kind_;
  std::filesystem::path path_;
  IoError io_;
};

// Holds the open lock file; dropping it releases the lock. The file stays.
class InstanceLock {
 public:
  explicit InstanceLock(platform::FileLock lock) : lock_(std::move(lock)) {}

 private:
  platform::FileLock lock_;
};

// The configuration path with ".lock" appended to its text, once symlinks
// in its last component are followed: every name that reaches the file
// through a link gives the one lock file beside the real file. (A hard link
// is a name of its own and has its own lock: every save replaces the file,
// so its identity could not be held.)
std::filesystem::path lock_path_for(const std::filesystem::path& config_path);

// Creates the lock file's directory (mode 0700) when missing, then takes the
// lock without waiting or retrying. The holder then removes the temporaries
// that crashed saves of the file left.
std::expected<InstanceLock, LockError> acquire_instance_lock(
    const std::filesystem::path& config_path);

}  // namespace tessild::config
