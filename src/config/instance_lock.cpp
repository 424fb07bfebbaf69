#include "config/instance_lock.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"

namespace tessild::config {

LockError LockError::held(std::filesystem::path path) {
  return LockError(Kind::Held, std::move(path));
}

LockError LockError::io(std::filesystem::path path, IoError source) {
  LockError e(Kind::Io, std::move(path));
  e.io_ = std::move(source);
  return e;
}

std::string LockError::what() const {
  if (kind_ == Kind::Held)
    return fmt::format("another tessild is already running with {}", path_.string());
  return fmt::format("could not lock {}", path_.string());
}

std::optional<std::string> LockError::cause() const {
  if (kind_ == Kind::Held) return std::nullopt;
  return io_.what();
}

Report LockError::report() const {
  auto c = cause();
  if (!c) return Report(what(), std::string(type_name));
  return Report(std::move(*c)).context(what(), std::string(type_name));
}

std::filesystem::path lock_path_for(const std::filesystem::path& config_path) {
  return std::filesystem::path(platform::follow_symlinks(config_path).native() + ".lock");
}

std::expected<InstanceLock, LockError> acquire_instance_lock(
    const std::filesystem::path& config_path) {
  const std::filesystem::path lock_path = lock_path_for(config_path);
  if (const auto parent = lock_path.parent_path(); !parent.empty()) {
    if (auto made = create_private_dir(parent); !made)
      return std::unexpected(LockError::io(lock_path, made.error()));
  }
  auto lock = platform::FileLock::try_lock(lock_path);
  if (!lock) {
    if (lock.error().held) return std::unexpected(LockError::held(config_path));
    return std::unexpected(LockError::io(lock_path, IoError::from(lock.error().code)));
  }
  // Only the holder saves the file; what a crashed save of an earlier one
  // left beside it (a copy of the token, it may be) goes now.
  (void)platform::remove_stale_temporaries(config_path);
  return InstanceLock(std::move(*lock));
}

}  // namespace tessild::config
