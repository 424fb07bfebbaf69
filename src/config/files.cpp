#include "config/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/utf8.hpp"

namespace tessild::config {
namespace {

std::function<void()>& before_rename_hook() {
  static std::function<void()> hook;
  return hook;
}

std::unexpected<IoError> errno_failure() {
  return std::unexpected(IoError::from_errno());
}

// Writes all bytes, resuming after short writes and interruptions.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file a save replaces: a symlink is followed, so the link stays a link.
std::filesystem::path resolve_target(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target, ec); ++hops) {
    std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

}  // namespace

IoError IoError::from_errno() {
  return from(std::error_code(errno, std::generic_category()));
}

std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_failure();
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      IoError e = IoError::from_errno();
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!platform::is_valid_utf8(text))
    return std::unexpected(IoError{std::make_error_code(std::errc::illegal_byte_sequence),
                                   "stream did not contain valid UTF-8"});
  return text;
}

std::expected<void, IoError> create_private_dir(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> missing;
  std::filesystem::path p = path;
  std::error_code ec;
  while (!p.empty() && !std::filesystem::exists(p, ec)) {
    missing.push_back(p);
    if (!p.has_relative_path() || p.parent_path() == p) break;
    p = p.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return errno_failure();
  }
  if (!std::filesystem::is_directory(path, ec))
    return std::unexpected(
        IoError::from(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  return {};
}

std::expected<void, IoError> write_private_file_atomically(const std::filesystem::path& path,
                                                           std::string_view content) {
  const std::filesystem::path target = resolve_target(path);
  mode_t mode = 0600;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
    if (mode & (S_IRWXG | S_IRWXO)) mode = 0600;
  }

  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno_failure();

  auto abandon = [&] {
    IoError e = IoError::from_errno();
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(e);
  };
  if (::fchmod(fd, mode) != 0 || !write_all(fd, content) || ::fsync(fd) != 0) return abandon();
  if (::close(fd) != 0) {
    IoError e = IoError::from_errno();
    ::unlink(temp.c_str());
    return std::unexpected(e);
  }
  if (before_rename_hook()) before_rename_hook()();
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    IoError e = IoError::from_errno();
    ::unlink(temp.c_str());
    return std::unexpected(e);
  }
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

namespace testing {
void set_before_rename_hook(std::function<void()> hook) {
  before_rename_hook() = std::move(hook);
}
}  // namespace testing

}  // namespace tessild::config
