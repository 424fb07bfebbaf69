// One serving process per configuration file: an exclusive lock on the
// configuration file's name with ".lock" appended, beside the file that the
// path names, held for the process's life and kept while it serves; and
// the check that the file can be saved before something worth saving is
// asked for.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/async/clock.hpp"
#include "base/report.hpp"
#include "config/files.hpp"
#include "platform/file_lock.hpp"

namespace tessild::config {

class LockError {
 public:
  // Lost: the held lock file was deleted or replaced, and another process
  // holds the one the path names now.
  enum class Kind { Held, Io, Lost };
  static constexpr std::string_view type_name = "tessild::config::LockError";

  // `path`: the configuration path as the caller passed it.
  static LockError held(std::filesystem::path path);
  static LockError lost(std::filesystem::path path);
  // `path`: the lock path (the configuration path when none can be built,
  // as for a loop of symlinks).
  static LockError io(std::filesystem::path path, IoError source);

  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  const IoError& io_error() const { return io_; }

  std::string what() const;
  std::optional<std::string> cause() const;
  // The sentence, then its cause after ": " where there is one: for a
  // failure that gets one line.
  std::string line() const;
  Report report() const;

 private:
  LockError(Kind kind, std::filesystem::path path) : kind_(kind), path_(std::move(path)) {}
  Kind kind_;
  std::filesystem::path path_;
  IoError io_;
};

// Holds the open lock file; dropping it releases the lock. The file stays.
// The paths are kept so that the holder can tell when a delete or a
// replace took the lock away from the path.
class InstanceLock {
 public:
  InstanceLock(platform::FileLock lock, std::filesystem::path config_path,
               std::filesystem::path lock_path)
      : lock_(std::move(lock)),
        config_path_(std::move(config_path)),
        lock_path_(std::move(lock_path)) {}

  enum class Kept { Held, Retaken };

  // Looks whether the lock path of what the configuration path names now
  // (links followed afresh) still names the held file. When it names
  // nothing or another file, the lock is taken on what it names now
  // (created when missing), and the old one let go: Retaken. Another
  // process holding that is Lost; a path that cannot be looked at counts as
  // still held.
  std::expected<Kept, LockError> keep();

  const std::filesystem::path& lock_path() const { return lock_path_; }

 private:
  platform::FileLock lock_;
  std::filesystem::path config_path_;
  std::filesystem::path lock_path_;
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
// A symlink loop fails with too_many_symbolic_link_levels under the
// configuration path. The directory is created only on the path as given:
// past a symlink nothing is created but the lock file, in a directory that
// must exist.
std::expected<InstanceLock, LockError> acquire_instance_lock(
    const std::filesystem::path& config_path);

// How often a serving process looks at its lock: a second process that
// took over after the lock file was deleted is noticed this soon.
inline constexpr std::chrono::seconds kLockCheckPeriod{2};

// Keeps the lock while serving: keep() every kLockCheckPeriod, a WARN each
// time the lock had to be taken again. Ends only when the lock is lost or
// cannot be taken again, with why.
boost::asio::awaitable<LockError> watch_instance_lock(InstanceLock& lock, async::Clock& clock);

// Whether the configuration file can be saved now: the lock is still this
// process's (keep(); none is looked at without `lock`) and a file can be
// made in the file's directory. A pairing asks it before it starts, so an
// approval is never lost to a save that fails.
Status check_config_savable(const std::filesystem::path& config_path, InstanceLock* lock);

}  // namespace tessild::config
