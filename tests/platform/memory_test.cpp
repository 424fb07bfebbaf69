#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tessild::platform {
namespace {

std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return 0;
}

// Mappings the kernel lists as marked for huge pages.
std::size_t huge_page_mappings() {
  std::ifstream smaps("/proc/self/smaps");
  std::size_t marked = 0;
  for (std::string line; std::getline(smaps, line);)
    if (line.starts_with("VmFlags:") && line.find(" hg") != std::string::npos) ++marked;
  return marked;
}

// Pieces below the allocator's mmap threshold, each followed by a small
// block that stays: freed, they are holes in the heap that free() itself
// never gives back, and only a trim does.
TEST(ReturnFreeMemory, GivesBackWhatFreedPiecesLeftResident) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
#endif
  constexpr std::size_t kPiece = 64 << 10, kPieces = 1024;  // 64 MiB
  std::vector<std::unique_ptr<char[]>> pieces, pins;
  for (std::size_t i = 0; i < kPieces; ++i) {
    pieces.emplace_back(new char[kPiece]);
    std::fill_n(pieces.back().get(), kPiece, static_cast<char>(i));
    pins.emplace_back(new char[64]);
  }
  pieces.clear();
  const std::size_t before = resident_kib();
  EXPECT_TRUE(return_free_memory(16 << 20));
  const std::size_t after = resident_kib();
  EXPECT_GT(before, after + (32 << 10)) << "resident before and after, in KiB";
  // Little kept free: nothing is done.
  EXPECT_FALSE(return_free_memory(std::size_t{1} << 40));
}

// The room kept for the next large block and the allocator's free memory
// share one bound, and room beyond it leaves the allocator nothing.
TEST(FreeKeptBeside, TheRoomHeldCountsAgainstTheBound) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  struct Case {
    std::size_t room, free;
  };
  for (const Case c : {Case{0, kKeptAfterLargeBytes}, Case{3 * MiB, kKeptAfterLargeBytes - 3 * MiB},
                       Case{kKeptAfterLargeBytes - 1, 1}, Case{kKeptAfterLargeBytes, 0},
                       Case{kKeptAfterLargeBytes + 1, 0}, Case{64 * MiB, 0}})
    EXPECT_EQ(free_kept_beside(c.room), c.free) << c.room;
}

// A large block freed goes back at once, with no trim, however many of its
// size were freed before.
TEST(MapLargeBlocks, AFreedLargeBlockLeavesNothingResident) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
#endif
  map_large_blocks(1 << 20);
  constexpr std::size_t kBlock = 24 << 20;
  for (int i = 0; i < 3; ++i) {
    auto block = std::make_unique<char[]>(kBlock);
    std::fill_n(block.get(), kBlock, static_cast<char>(i + 1));
    const std::size_t held = resident_kib();
    block.reset();
    EXPECT_GT(held, resident_kib() + (20 << 10)) << "pass " << i;
  }
}

// A mark inside the heap would split its mapping and outlive the block; a
// large block has a mapping of its own, which goes with it.
TEST(PreferHugePages, MarksOnlyBlocksWithAMappingOfTheirOwn) {
  map_large_blocks(kLargeBlockBytes);
  const bool offered = std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good();
  struct Case {
    std::size_t bytes;
    bool marked;
  };
  const Case cases[] = {
      {64 << 10, false}, {kLargeBlockBytes / 2, false}, {4 * kLargeBlockBytes, offered}};
  for (const auto& [bytes, marked] : cases) {
    const std::size_t before = huge_page_mappings();
    auto block = std::make_unique<char[]>(bytes);
    prefer_huge_pages(block.get(), bytes);
    EXPECT_EQ(huge_page_mappings() > before, marked) << bytes << " bytes";
  }
}

}  // namespace
}  // namespace tessild::platform
