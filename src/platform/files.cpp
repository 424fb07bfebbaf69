#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/process.hpp"

namespace tessild::platform {
namespace {

std::function<void()>& before_rename_hook() {
  static std::function<void()> hook;
  return hook;
}

std::error_code last_error() {
  return {errno, std::generic_category()};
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

std::error_code not_a_regular_file_error() {
  static const FileErrorCategory category;
  return {1, category};
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer (and of a
  // terminal line from waiting for a carrier); what was opened is then
  // judged on the descriptor, so nothing can be swapped in between.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (auto refused = refusal_for(st.st_mode)) return std::unexpected(refused);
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
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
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

namespace testing {
void set_before_rename_hook(std::function<void()> hook) {
  before_rename_hook() = std::move(hook);
}
}  // namespace testing

}  // namespace tessild::platform
