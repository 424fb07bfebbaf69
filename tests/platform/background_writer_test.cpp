#include "platform/background_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

namespace tessild::platform {
namespace {

using Full = BackgroundWriter::Full;

// A pipe whose reader has not read: full from the start, so that nothing
// written to it is taken until the test reads.
struct StalledPipe {
  UniqueFd read_end, write_end;
  std::size_t filled = 0;

  StalledPipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
    const int flags = ::fcntl(fds[1], F_GETFL);
    ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    const std::string fill(4096, '.');
    for (ssize_t n; (n = ::write(fds[1], fill.data(), fill.size())) > 0;)
      filled += static_cast<std::size_t>(n);
    ::fcntl(fds[1], F_SETFL, flags);
  }

  // Reads until `text` has come; gives what came after the filler.
  std::string read_until(const std::string& text) {
    std::string got;
    std::array<char, 65536> buf{};
    while (got.find(text) == std::string::npos) {
      const ssize_t n = ::read(read_end.get(), buf.data(), buf.size());
      if (n <= 0) break;
      got.append(buf.data(), static_cast<std::size_t>(n));
      const std::size_t filler = std::min(filled, got.size());
      got.erase(0, filler);
      filled -= filler;
    }
    return got;
  }
};

std::string dropped_note(std::uint64_t n) {
  return "<dropped " + std::to_string(n) + ">";
}

TEST(BackgroundWriter, DropsWhatIsOverTheBoundUntilDrainedThenNotesTheCount) {
  StalledPipe pipe;
  BackgroundWriter writer(pipe.write_end.get(),
                          {.bound = 100, .full = Full::Drop, .dropped_note = dropped_note});
  const std::string ninety(90, 'a'), ten(10, 'b');
  // Up to the bound, all is held while the reader does not read.
  EXPECT_TRUE(writer.push(ninety));
  EXPECT_TRUE(writer.push(ten));
  // One byte over it is dropped, and so is all that follows until the
  // writer has drained, even what would fit.
  EXPECT_FALSE(writer.push("c"));
  EXPECT_FALSE(writer.push(""));
  EXPECT_EQ(writer.dropped(), 2u);

  // The reader reads: what was held, then the note, then what comes next.
  EXPECT_EQ(pipe.read_until("<dropped 2>"), ninety + ten + "<dropped 2>");
  // The note has been written: its count starts again.
  EXPECT_EQ(writer.dropped(), 0u);
  EXPECT_TRUE(writer.push("after"));
  EXPECT_EQ(pipe.read_until("after"), "after");
}

TEST(BackgroundWriter, WaitsForRoomAndLosesNothing) {
  StalledPipe pipe;
  BackgroundWriter writer(pipe.write_end.get(), {.bound = 100, .full = Full::Wait});
  const std::string hundred(100, 'a');
  EXPECT_TRUE(writer.push(hundred));  // at the bound: taken at once
  // One byte over it: the producer waits until the reader has made room.
  std::thread producer([&] { EXPECT_TRUE(writer.push("b")); });
  EXPECT_EQ(pipe.read_until("b"), hundred + "b");
  producer.join();
  // Larger than the bound: taken once nothing else is held.
  const std::string big(250, 'c');
  EXPECT_TRUE(writer.push(big));
  EXPECT_EQ(pipe.read_until(big), big);
}

TEST(BackgroundWriter, FinishingGivesUpWhatAReaderThatNeverReadsDidNotTake) {
  for (const Full full : {Full::Drop, Full::Wait}) {
    StalledPipe pipe;
    BackgroundWriter writer(pipe.write_end.get(), {.bound = 100, .full = full});
    EXPECT_TRUE(writer.push(std::string(100, 'a')));
    std::thread producer;
    if (full == Full::Wait) producer = std::thread([&] { EXPECT_FALSE(writer.push("b")); });
    // Returns although the write never moves; the waiting producer is let go.
    writer.finish(std::chrono::steady_clock::now());
    if (producer.joinable()) producer.join();
    EXPECT_FALSE(writer.push("late"));
  }
}

// The writer's own description does not block; the one it was given, which
// other processes may share, is left as it was.
TEST(BackgroundWriter, LeavesTheGivenDescriptionBlocking) {
  StalledPipe pipe;
  {
    BackgroundWriter writer(pipe.write_end.get(), {.bound = 100, .full = Full::Drop});
    EXPECT_TRUE(writer.push("x"));
  }
  EXPECT_EQ(::fcntl(pipe.write_end.get(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace tessild::platform
