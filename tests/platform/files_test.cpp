#include "platform/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include <gtest/gtest.h>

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
  ASSERT_EQ(::truncate((dir / "huge").c_str(), off_t{1} << 40), 0);

  const ReadCase& c = GetParam();
  auto read = read_regular_file(c.path.is_absolute() ? c.path : dir.path() / c.path, c.max_bytes);
  if (c.content) {
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, *c.content);
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error) << read.error().message();
  }
}

const auto not_regular = not_a_regular_file_error();
const auto too_large = std::make_error_code(std::errc::file_too_large);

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
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessild::platform
