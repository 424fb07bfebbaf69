/*
 * Tests what the platform layer agrees to open: bounded reads through read_regular_file, the
 * openers AppendFile::open and FileLock::try_lock, and the existence check can_examine. Two tables
 * drive the first two parts, and each run builds its own temporary directory with the files it
 * needs. Pipes, devices and directories must be refused with a fixed error, and without blocking,
 * so the tests check both the error and that the call comes back.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "support/temp_dir.hpp"

namespace tessild::platform {
namespace {

struct ReadCase {
  const char* name;
  std::filesystem::path path;  // relative ones are made in the test's directory
  std::size_t max_bytes;
  std::optional<std::string> content;  // none: the read fails with `error`
  std::error_code error;
};

class ReadRegularFile : public ::testing::TestWithParam<ReadCase> {};

// Whatever the path names, the read ends at once and holds at most one
// byte beyond the bound.
TEST_P(ReadRegularFile, ReadsOnlyBoundedRegularFiles) {
  test_support::TempDir dir;
  std::ofstream(dir / "small", std::ios::binary) << "12345";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "dir");
  // Sparse: a large size costs no disk.
  std::ofstream(dir / "huge").close();
  // The file claims 1 << 40 bytes, 1 TiB, against the 1 MiB bound in its table row, so reading it
  // whole before comparing would be hopeless.
  ASSERT_EQ(::truncate((dir / "huge").c_str(), off_t{1} << 40), 0);

  const ReadCase& c = GetParam();
  auto read = read_regular_file(c.path.is_absolute() ? c.path : dir.path() / c.path, c.max_bytes);
  if (c.content) {
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, *c.content);
  } else {
    ASSERT_FALSE(read);
    // The message is printed as well because two codes can differ in category and not only in
    // number.
    EXPECT_EQ(read.error(), c.error) << read.error().message();
  }
}

const auto not_regular = not_a_regular_file_error();
const auto too_large = std::make_error_code(std::errc::file_too_large);

// "small" holds 5 bytes, so a bound of 5 succeeds and a bound of 4 fails: the bound itself is
// still allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadRegularFile,
    ::testing::Values(ReadCase{"regular", "small", 5, "12345", {}},
                      ReadCase{"one_byte_too_many", "small", 4, std::nullopt, too_large},
                      ReadCase{"sparse_huge", "huge", 1 << 20, std::nullopt, too_large},
                      ReadCase{"fifo_without_writer", "fifo", 100, std::nullopt, not_regular},
                      ReadCase{"endless_device", "/dev/zero", 100, std::nullopt, not_regular},
                      ReadCase{"directory", "dir", 100, std::nullopt,
                               std::make_error_code(std::errc::is_a_directory)},
                      ReadCase{"missing", "absent", 100, std::nullopt,
                               std::make_error_code(std::errc::no_such_file_or_directory)},
                      // Its size reads as 0, yet it holds more than the bound.
                      ReadCase{"size_reported_wrongly", "/proc/self/maps", 8, std::nullopt,
                               too_large}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Every file the program opens for itself goes through open_regular_file;
// the writers must refuse what the reader refuses, and at once: a FIFO
// opened for writing waits for a reader unless told not to.
struct OpenerCase {
  const char* name;
  // Gives a default error_code on success, which is what the row for a new file expects.
  std::function<std::error_code(const std::filesystem::path&)> open;
};

class WritersRefuseWhatIsNotAFile : public ::testing::TestWithParam<OpenerCase> {};

// Each opener meets a FIFO with no reader, a device, a directory and a name that does not exist
// yet. The first three must fail and the last must be created.
TEST_P(WritersRefuseWhatIsNotAFile, AtOnce) {
  test_support::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "dir");
  const struct {
    std::filesystem::path path;
    std::error_code error;
  } targets[] = {{dir / "fifo", not_a_regular_file_error()},
                 {"/dev/null", not_a_regular_file_error()},
                 {dir / "dir", std::make_error_code(std::errc::is_a_directory)},
                 {dir / "new", {}}};
  for (const auto& t : targets) {
    // The open runs on a thread of its own, so one that blocks on the FIFO is noticed after 10
    // seconds instead of hanging the whole program.
    auto opened = std::async(std::launch::async, GetParam().open, t.path);
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // The destructor of a future from std::async waits for its task, so leaving the test with
      // the open still stuck would hang. A reader on the FIFO lets that open finish first.
      UniqueFd reader(::open(t.path.c_str(), O_RDONLY | O_NONBLOCK));  // lets it go on
      FAIL() << t.path << " held the open";
    }
    EXPECT_EQ(opened.get(), t.error) << t.path;
  }
  struct stat st {};
  // "new" did not exist before the loop, so its type and its mode, with no access for group or
  // others, come from the opener under test.
  ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Both adapters drop what they opened on return. For the lock only the code is compared, not
// whether it was held.
INSTANTIATE_TEST_SUITE_P(Openers, WritersRefuseWhatIsNotAFile,
                         ::testing::Values(OpenerCase{"append",
                                                      [](const std::filesystem::path& p) {
                                                        auto f = AppendFile::open(p);
                                                        return f ? std::error_code() : f.error();
                                                      }},
                                           OpenerCase{"lock",
                                                      [](const std::filesystem::path& p) {
                                                        auto l = FileLock::try_lock(p);
                                                        return l ? std::error_code()
                                                                 : l.error().code;
                                                      }}),
                         [](const auto& p) { return std::string(p.param.name); });

// Links are followed: a link counts by what it points at.
TEST(CanExamine, WhatTheLinksLeadTo) {
  test_support::TempDir dir;
  std::ofstream(dir / "file").close();
  std::filesystem::create_directory(dir / "dir");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("file", dir / "to_file");
  std::filesystem::create_symlink("missing", dir / "dangling");
  for (const char* name : {"file", "dir", "fifo", "to_file"})
    EXPECT_TRUE(can_examine(dir / name)) << name;
  // "dangling" exists as a link but its target does not, and "file/below" asks for an entry
  // beneath a regular file.
  for (const char* name : {"missing", "dangling", "file/below"})
    EXPECT_FALSE(can_examine(dir / name)) << name;
}

}  // namespace
}  // namespace tessild::platform
