#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace tessild::platform {
namespace {

std::function<void()>& before_rename_hook() {
  static std::function<void()> hook;
  return hook;
}

std::function<std::error_code(const std::filesystem::path&)>& sync_directory_hook() {
  static std::function<std::error_code(const std::filesystem::path&)> hook;
  return hook;
}

class FileErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tessild.file"; }
  std::string message(int) const override { return "not a regular file"; }
};

// Why a path cannot be read as a file, judged by its type.
std::error_code refusal_for(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return std::make_error_code(std::errc::is_a_directory);
  return not_a_regular_file_error();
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

std::error_code not_a_regular_file_error() {
  static const FileErrorCategory category;
  return {1, category};
}

std::expected<UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                           FileAccess access, bool create) {
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (access) {
    case FileAccess::Read:
      flags |= O_RDONLY;
      break;
    case FileAccess::Write:
      flags |= O_WRONLY;
      break;
    case FileAccess::Append:
      flags |= O_WRONLY | O_APPEND;
      break;
  }
  if (create) flags |= O_CREAT;
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end (and
  // of a terminal line from waiting for a carrier); what was opened is then
  // judged on the descriptor, so nothing can be swapped in between.
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), flags, 0600));
  } while (!fd && errno == EINTR);
  if (!fd) {
    const std::error_code failed = last_error();
    // A FIFO without a reader refuses a non-blocking writer this way.
    struct stat st {};
    if (failed == std::errc::no_such_device_or_address && ::stat(path.c_str(), &st) == 0)
      if (auto refused = refusal_for(st.st_mode)) return std::unexpected(refused);
    return std::unexpected(failed);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (auto refused = refusal_for(st.st_mode)) return std::unexpected(refused);
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    return std::unexpected(last_error());
  return fd;
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  auto opened = open_regular_file(path, FileAccess::Read, false);
  if (!opened) return std::unexpected(opened.error());
  UniqueFd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::unexpected(too_large);

  // One read of the size the system reports, and one byte more to see
  // that the file did not grow, ends at once for a file that holds what its
  // size says; a file that reports a wrong size is read on to the bound.
  const auto expected = static_cast<std::size_t>(st.st_size);
  std::string text;
  std::size_t size = 0;
  for (;;) {
    const std::size_t want =
        std::min(size == 0 ? expected + 1 : std::size_t{65536}, max_bytes + 1 - size);
    text.resize(size + want);
    ssize_t n = ::read(fd.get(), text.data() + size, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    size += static_cast<std::size_t>(n);
    if (size > max_bytes) return std::unexpected(too_large);
    if (n == 0 || (size == expected && static_cast<std::size_t>(n) < want)) break;
  }
  text.resize(size);
  return text;
}

std::expected<AppendFile, std::error_code> AppendFile::open(const std::filesystem::path& path) {
  auto fd = open_regular_file(path, FileAccess::Append, true);
  if (!fd) return std::unexpected(fd.error());
  return AppendFile(std::move(*fd));
}

std::expected<std::uint64_t, std::error_code> AppendFile::size() const {
  // The end of the file is its size; asking for it is lighter than fstat.
  const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
  if (end < 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(end);
}

std::expected<void, std::error_code> AppendFile::write_and_close(std::string_view bytes) && {
  std::error_code failure;
  if (auto wrote = write_all(fd_.get(), bytes); !wrote) failure = wrote.error();
  if (::close(fd_.release()) != 0 && !failure) failure = last_error();
  if (failure) return std::unexpected(failure);
  return {};
}

std::expected<void, std::error_code> create_private_dir(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> missing;
  std::filesystem::path p = path;
  std::error_code ec;
  while (!p.empty() && !std::filesystem::exists(p, ec)) {
    missing.push_back(p);
    if (!p.has_relative_path() || p.parent_path() == p) break;
    p = p.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  }
  if (!std::filesystem::is_directory(path, ec))
    return std::unexpected(ec ? ec : std::make_error_code(std::errc::not_a_directory));
  return {};
}

std::expected<void, std::error_code> write_private_file_atomically(
    const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path target = resolve_target(path);
  mode_t mode = 0600;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
    if (mode & (S_IRWXG | S_IRWXO)) mode = 0600;
  }

  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  const std::string name = target.filename().string();
  std::string temp = (dir / ("." + name + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());

  auto abandon = [&](std::error_code error) {
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };
  if (::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), content) || ::fsync(fd.get()) != 0)
    return abandon(last_error());
  if (::close(fd.release()) != 0) return abandon(last_error());
  if (before_rename_hook()) before_rename_hook()();
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(last_error());
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) ::fsync(dir_fd.get());
  return {};
}

std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                    std::string_view bytes, unsigned mode) {
  const auto bits = static_cast<mode_t>(mode);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, bits));
  if (!fd) return std::unexpected(last_error());
  if (!write_all(fd.get(), bytes) || ::fchmod(fd.get(), bits) != 0 || ::fsync(fd.get()) != 0)
    return std::unexpected(last_error());
  // A failed close can be the report of a failed write.
  if (::close(fd.release()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> rename_path(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> sync_directory(const std::filesystem::path& dir) {
  if (sync_directory_hook()) {
    if (auto ec = sync_directory_hook()(dir)) return std::unexpected(ec);
    return {};
  }
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) return std::unexpected(last_error());
  return {};
}

namespace testing {
void set_before_rename_hook(std::function<void()> hook) {
  before_rename_hook() = std::move(hook);
}
void set_sync_directory_hook(std::function<std::error_code(const std::filesystem::path&)> hook) {
  sync_directory_hook() = std::move(hook);
}
}  // namespace testing

}  // namespace tessild::platform
