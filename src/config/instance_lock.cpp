/*
 * Takes, keeps and reports the lock that ties one process to one configuration file.
 * acquire_instance_lock resolves the path's links, locks the file beside the target and hands the
 * caller an InstanceLock. From then on keep() compares the held lock with what the path names, and
 * takes the lock again when they differ. The periodic watch and the check before a save both go
 * through keep_logged, so a retaken lock is logged whichever of them notices it.
 */
#include "config/instance_lock.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/files.hpp"

namespace tessild::config {

LockError LockError::held(std::filesystem::path path) {
  return LockError(Kind::Held, std::move(path));
}

LockError LockError::lost(std::filesystem::path path) {
  return LockError(Kind::Lost, std::move(path));
}

LockError LockError::io(std::filesystem::path path, IoError source) {
  LockError e(Kind::Io, std::move(path));
  e.io_ = std::move(source);
  return e;
}

// Gives only the sentence; for Io the reason comes separately from cause(), and line() and
// report() join the two.
std::string LockError::what() const {
  switch (kind_) {
    case Kind::Held:
      return fmt::format("another tessild is already running with {}", path_.string());
    case Kind::Lost:
      return fmt::format(
          "another tessild took over {} after this one's lock file was deleted or replaced",
          path_.string());
    case Kind::Io:
      break;
  }
  return fmt::format("could not lock {}", path_.string());
}

std::optional<std::string> LockError::cause() const {
  if (kind_ != Kind::Io) return std::nullopt;
  return io_.what();
}

std::string LockError::line() const {
  auto c = cause();
  return c ? what() + ": " + *c : what();
}

// The cause becomes the inner report and the sentence its context; without a cause the sentence
// stands alone. The type name goes with the sentence in both cases.
Report LockError::report() const {
  auto c = cause();
  if (!c) return Report(what(), std::string(type_name));
  return Report(std::move(*c)).context(what(), std::string(type_name));
}

// Appends to the whole name instead of replacing the extension: "tessild.toml" gives
// "tessild.toml.lock".
std::filesystem::path lock_path_for(const std::filesystem::path& config_path) {
  return std::filesystem::path(platform::follow_symlinks(config_path).native() + ".lock");
}

namespace {

// The lock file taken without waiting; `config_path` is what a refusal
// names.
std::expected<platform::FileLock, LockError> lock_file(const std::filesystem::path& config_path,
                                                       const std::filesystem::path& lock_path) {
  // Two failures are told apart here: a lock that another process holds names the configuration
  // file, while a system error names the lock file it happened on.
  auto lock = platform::FileLock::try_lock(lock_path);
  if (lock) return std::move(*lock);
  if (lock.error().held) return std::unexpected(LockError::held(config_path));
  return std::unexpected(LockError::io(lock_path, IoError::from(lock.error().code)));
}

}  // namespace

std::expected<InstanceLock, LockError> acquire_instance_lock(
    const std::filesystem::path& config_path) {
  // The links are resolved here first because a failure, such as a loop, must be reported before
  // any lock path is derived from the result.
  auto target = platform::resolve_symlinks(config_path);
  if (!target) return std::unexpected(LockError::io(config_path, IoError::from(target.error())));
  const std::filesystem::path lock_path = lock_path_for(*target);
  // Past a link lies somebody else's tree: a link that dangles into a
  // missing directory is refused rather than building that directory.
  if (const auto parent = lock_path.parent_path(); !parent.empty() && *target == config_path) {
    if (auto made = create_private_dir(parent); !made)
      return std::unexpected(LockError::io(lock_path, made.error()));
  }
  // The parent directory must be there by now, since the lock file is created in it.
  auto lock = lock_file(config_path, lock_path);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Only the holder saves the file; what a crashed save of an earlier one
  // left beside it (a copy of the token, it may be) goes now.
  (void)platform::remove_stale_temporaries(config_path);
  return InstanceLock(std::move(*lock), config_path, lock_path);
}

std::expected<InstanceLock::Kept, LockError> InstanceLock::keep() {
  // The configuration path afresh: a link pointed elsewhere, or replaced by
  // a file, moves the lock that a start through the path meets.
  auto target = platform::resolve_symlinks(config_path_);
  // When the links cannot be resolved, the path last locked is looked at instead, so a broken link
  // alone does not give up the lock.
  const std::filesystem::path lock_path = target ? lock_path_for(*target) : lock_path_;
  auto named = lock_.is_named_by(lock_path);
  if (!named) return Kept::Held;
  if (*named) {
    lock_path_ = lock_path;
    return Kept::Held;
  }
  // The new lock is taken while the old one is still in lock_. If this fails, neither lock_ nor
  // lock_path_ has changed.
  auto again = lock_file(config_path_, lock_path);
  if (!again) {
    if (again.error().kind() == LockError::Kind::Held)
      return std::unexpected(LockError::lost(config_path_));
    return std::unexpected(std::move(again.error()));
  }
  // The assignment lets go of the old lock file; lock_path_ changes along with it so that
  // lock_path() names the file really held.
  lock_ = std::move(*again);
  lock_path_ = lock_path;
  return Kept::Retaken;
}

namespace {

std::expected<void, LockError> keep_logged(InstanceLock& lock) {
  auto kept = lock.keep();
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (*kept == InstanceLock::Kept::Retaken)
    log::warn(kDaemonLogTarget, "the lock file was deleted or replaced; locked it again",
              {{"path", lock.lock_path().string()}});
  return {};
}

}  // namespace

// Holds both arguments by reference across each sleep, so the lock and the clock must outlive the
// coroutine.
boost::asio::awaitable<LockError> watch_instance_lock(InstanceLock& lock, async::Clock& clock) {
  for (;;) {
    // Sleeping comes first, so the first look happens one period (2 seconds) after the start.
    co_await clock.sleep_for(kLockCheckPeriod);
    if (auto kept = keep_logged(lock); !kept) co_return std::move(kept.error());
  }
}

Status check_config_savable(const std::filesystem::path& config_path, InstanceLock* lock) {
  // The lock is looked at before the directory: a process that has lost the lock must not save,
  // even where the file could be written. A retaken lock counts as success.
  if (lock)
    if (auto kept = keep_logged(*lock); !kept) return std::unexpected(kept.error().report());
  if (auto writable = platform::check_replaceable(config_path); !writable)
    return fail(fmt::format("cannot save the config at {}: {}", config_path.string(),
                            writable.error().message()));
  return {};
}

}  // namespace tessild::config
