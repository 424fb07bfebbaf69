#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/random.hpp"
#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace tessild::platform {
namespace {

std::function<void(SaveStep)>& save_step_hook() {
  static std::function<void(SaveStep)> hook;
  return hook;
}

void reached(SaveStep step) {
  if (save_step_hook()) save_step_hook()(step);
}

bool& unnamed_temporaries_refused() {
  static bool refused = false;
  return refused;
}

// The letters mkostemp draws from, and those of our own names.
constexpr std::string_view kTemporaryLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A save's temporary beside `target` is this and six of the letters.
std::string temporary_prefix(const std::filesystem::path& target) {
  // Appended in place: g++ 12 warns wrongly about `"." + name` at -O3.
  std::string prefix = target.filename().string();
  prefix.insert(0, 1, '.');
  prefix += ".tessild-save-";
  return prefix;
}

// Links the unnamed file open at `fd` as `prefix` and six letters; gives
// the name. rename(2) takes only a name, so the complete file has one for
// the moment before it replaces the target.
std::expected<std::string, std::error_code> name_unnamed_file(int fd,
                                                              const std::filesystem::path& prefix) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix.string();
    for (int i = 0; i < 6; ++i) name += kTemporaryLetters[random_below(kTemporaryLetters.size())];
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return name;
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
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

}  // namespace

bool can_examine(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// The walk of follow_symlinks: where it ended, and why it ended early.
struct LinkWalk {
  std::filesystem::path target;
  std::error_code stopped;
};

LinkWalk walk_symlinks(const std::filesystem::path& path) {
  // The system's own bound on links in one lookup.
  constexpr int kMaxLinks = 40;
  LinkWalk walk{path, {}};
  std::error_code ec;
  for (int hops = 0; std::filesystem::is_symlink(walk.target, ec); ++hops) {
    if (hops == kMaxLinks) {
      walk.stopped = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      break;
    }
    std::filesystem::path next = std::filesystem::read_symlink(walk.target, ec);
    if (ec) {
      walk.stopped = ec;
      break;
    }
    walk.target = next.is_absolute() ? next : walk.target.parent_path() / next;
  }
  return walk;
}

}  // namespace

std::filesystem::path follow_symlinks(const std::filesystem::path& path) {
  return walk_symlinks(path).target;
}

std::expected<std::filesystem::path, std::error_code> resolve_symlinks(
    const std::filesystem::path& path) {
  LinkWalk walk = walk_symlinks(path);
  if (walk.stopped) return std::unexpected(walk.stopped);
  return std::move(walk.target);
}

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
    auto n = read_some(fd.get(), std::span(text.data() + size, want));
    if (!n) return std::unexpected(n.error());
    size += *n;
    if (size > max_bytes) return std::unexpected(too_large);
    if (*n == 0 || (size == expected && *n < want)) break;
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

namespace {

// A save's temporary in `dir`: unnamed when `unnamed` asks for it and the
// system allows, else named `prefix` and six letters.
struct Temporary {
  UniqueFd fd;
  std::string name;  // empty while unnamed
};

std::expected<Temporary, std::error_code> open_temporary(const std::filesystem::path& dir,
                                                         const std::string& prefix, bool unnamed) {
  Temporary temp;
  if (unnamed) temp.fd.reset(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!temp.fd) {
    temp.name = (dir / (prefix + "XXXXXX")).string();
    temp.fd.reset(::mkostemp(temp.name.data(), O_CLOEXEC));
    if (!temp.fd) return std::unexpected(last_error());
  }
  return temp;
}

std::filesystem::path directory_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : ".";
}

}  // namespace

std::expected<void, std::error_code> check_replaceable(const std::filesystem::path& path) {
  auto target = resolve_symlinks(path);
  if (!target) return std::unexpected(target.error());
  auto opened = open_temporary(directory_of(*target), temporary_prefix(*target),
                               !unnamed_temporaries_refused());
  if (!opened) return std::unexpected(opened.error());
  if (!opened->name.empty()) ::unlink(opened->name.c_str());
  return {};
}

std::expected<void, std::error_code> write_private_file_atomically(
    const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path target = follow_symlinks(path);
  mode_t mode = 0600;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
    if (mode & (S_IRWXG | S_IRWXO)) mode = 0600;
  }

  const std::filesystem::path dir = directory_of(target);
  const std::string prefix = temporary_prefix(target);
  // An unnamed file first: a crash while it is written leaves nothing
  // behind. Where the system, the file system or /proc lacks what that
  // needs, a named one, which the next holder of the instance lock removes.
  bool unnamed = !unnamed_temporaries_refused();
  for (;;) {
    auto opened = open_temporary(dir, prefix, unnamed);
    if (!opened) return std::unexpected(opened.error());
    UniqueFd& fd = opened->fd;
    std::string& temp = opened->name;
    unnamed = temp.empty();
    auto abandon = [&](std::error_code error) {
      if (!temp.empty()) ::unlink(temp.c_str());
      return std::unexpected(error);
    };
    reached(SaveStep::Created);
    if (::fchmod(fd.get(), mode) != 0) return abandon(last_error());
    if (auto wrote = write_all(fd.get(), content); !wrote) return abandon(wrote.error());
    if (::fsync(fd.get()) != 0) return abandon(last_error());
    reached(SaveStep::Written);
    if (unnamed) {
      auto named = name_unnamed_file(fd.get(), dir / prefix);
      if (!named) {
        unnamed = false;
        continue;
      }
      temp = std::move(*named);
    }
    if (::close(fd.release()) != 0) return abandon(last_error());
    reached(SaveStep::Named);
    if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(last_error());
    reached(SaveStep::Replaced);
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd) ::fsync(dir_fd.get());
    return {};
  }
}

std::size_t remove_stale_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path target = follow_symlinks(path);
  const std::filesystem::path dir = directory_of(target);
  const std::string prefix = temporary_prefix(target);
  std::error_code ec;
  std::size_t removed = 0;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix) ||
        name.find_first_not_of(kTemporaryLetters, prefix.size()) != std::string::npos)
      continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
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
void set_save_step_hook(std::function<void(SaveStep)> hook) {
  save_step_hook() = std::move(hook);
}
void refuse_unnamed_temporaries(bool refuse) {
  unnamed_temporaries_refused() = refuse;
}
void set_sync_directory_hook(std::function<std::error_code(const std::filesystem::path&)> hook) {
  sync_directory_hook() = std::move(hook);
}
}  // namespace testing

}  // namespace tessild::platform
