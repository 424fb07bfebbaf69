// File steps for the files that matter: reading a regular file of bounded
// size, creating a private directory, replacing a private file atomically,
// appending to a private file, writing a new file, renaming and flushing a
// directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/process.hpp"

namespace tessild::platform {

// The error a read gives for a path that names something other than a
// regular file or a directory (a FIFO, a device, a socket).
std::error_code not_a_regular_file_error();

enum class FileAccess : std::uint8_t { Read, Write, Append };

// Opens a file the program keeps for itself without waiting on whatever the
// path names: the open cannot block (a FIFO without its other end, a line
// without carrier), and anything but a regular file is refused, a directory
// with is_a_directory and the rest with not_a_regular_file_error. With
// `create` a missing file is made with mode 0600. The descriptor blocks as
// usual once returned.
std::expected<UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                           FileAccess access, bool create);

// The whole content of a regular file of at most `max_bytes`. Nothing that
// could block is opened as a file: a FIFO or a device fails with
// not_a_regular_file_error, a directory with is_a_directory, and a file
// that holds more than `max_bytes` (also one whose size the system reports
// wrongly) with file_too_large, after reading at most one byte more.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes);

// The path with its last component's symlinks followed, link after link
// (a relative target is taken from the link's directory), up to the first
// name that is no symlink, whether it exists or not. The directories on the
// way are left as written: whatever names them, the entries beside the file
// are the same. A loop or an unreadable link stops the walk where it is.
std::filesystem::path follow_symlinks(const std::filesystem::path& path);

// follow_symlinks, where a loop (more than 40 links) is the error
// too_many_symbolic_link_levels and an unreadable link its read's error.
std::expected<std::filesystem::path, std::error_code> resolve_symlinks(
    const std::filesystem::path& path);

// Whether write_private_file_atomically could replace the file now, as far
// as its directory goes: a save's temporary is made beside the target
// (links followed) and dropped at once. The file itself is not touched.
std::expected<void, std::error_code> check_replaceable(const std::filesystem::path& path);

// Whether the system can tell what the path names, links followed: a file
// or a directory of any kind counts; a missing name, a dangling link or a
// directory on the way that may not be searched does not.
bool can_examine(const std::filesystem::path& path);

// Creates the directory and every missing ancestor with mode 0700 (only the
// owner may enter); an existing directory is left as it is.
std::expected<void, std::error_code> create_private_dir(const std::filesystem::path& path);

// Replaces the file's content: a temporary file in the same directory,
// written and flushed to disk, then renamed onto the target (a symlink is
// followed to its target). A new file gets mode 0600; an existing file keeps
// its mode unless group or others may use it, then it becomes 0600. The
// directory is not created. On failure the old file is untouched.
//
// The temporary is unnamed while it is written and gets its name, beside
// the target, only for the rename; where the system offers no unnamed
// files it is named from the start. A crash can thus leave one behind,
// for remove_stale_temporaries.
std::expected<void, std::error_code> write_private_file_atomically(
    const std::filesystem::path& path, std::string_view content);

// Removes what crashed saves of the file left: the temporaries of
// write_private_file_atomically beside the target (regular files of this
// user, with their exact form of name). Only the one process that owns the
// file may call it, or it removes a save in progress. Gives how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);

// A file opened for appending, created with mode 0600 when missing. Every
// write lands at the file's end, whoever else appends meanwhile.
class AppendFile {
 public:
  // Refuses what open_regular_file refuses.
  static std::expected<AppendFile, std::error_code> open(const std::filesystem::path& path);

  // The bytes the file holds now.
  std::expected<std::uint64_t, std::error_code> size() const;

  // Writes all of `bytes` (in one write where the system allows, so that
  // two writers never interleave within it) and closes the file. A failed
  // close is a failed write: it can be the report of one.
  std::expected<void, std::error_code> write_and_close(std::string_view bytes) &&;

 private:
  explicit AppendFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Creates the file (it must not exist; a link in its place is not
// followed), writes all of `bytes`, sets `mode` whatever the umask, flushes
// it to disk and closes it. A failure leaves what was written in place.
std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                    std::string_view bytes, unsigned mode);

// rename(2): replaces an empty directory or a file at `to` in one step.
std::expected<void, std::error_code> rename_path(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

// Flushes the directory's entries to disk, so a rename inside it survives
// a crash.
std::expected<void, std::error_code> sync_directory(const std::filesystem::path& dir);

// The moments of write_private_file_atomically: the temporary is open,
// complete on disk, named beside the target, renamed onto it.
enum class SaveStep : std::uint8_t { Created, Written, Named, Replaced };

namespace testing {
// Called at each step of a save, so a test can stand in for a crash there.
void set_save_step_hook(std::function<void(SaveStep)> hook);
// Saves as a system without unnamed files would.
void refuse_unnamed_temporaries(bool refuse);
// When set, sync_directory gives what it returns instead of flushing; an
// empty hook restores the real call.
void set_sync_directory_hook(std::function<std::error_code(const std::filesystem::path&)> hook);
}  // namespace testing

}  // namespace tessild::platform
