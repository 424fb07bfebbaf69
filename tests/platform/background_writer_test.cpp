#include "platform/background_writer.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <thread>

#include "support/stalled_pipe.hpp"

namespace tessild::platform {
namespace {

using Full = BackgroundWriter::Full;
using test_support::StalledPipe;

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

// With nothing held there is nothing to drain: the note comes at once, and
// what follows is taken again.
TEST(BackgroundWriter, ATextLargerThanTheBoundAloneIsNotedAtOnce) {
  StalledPipe pipe;
  BackgroundWriter writer(pipe.write_end.get(),
                          {.bound = 100, .full = Full::Drop, .dropped_note = dropped_note});
  EXPECT_FALSE(writer.push(std::string(101, 'a')));
  ASSERT_TRUE(writer.push("after"));
  EXPECT_EQ(pipe.read_until("after"), "<dropped 1>after");
}

// Another writer of the same pipe (the other stream, when an embedder
// merges them) writes between two of the writer's writes: each write holds
// whole lines, so no line is broken. The pipe is left full but for room at
// the end of its last page, where a pipe puts what fits there: a write that
// does not stop at a line end would leave half a line before the other's.
TEST(BackgroundWriter, LeavesWholeLinesBetweenItsWrites) {
  StalledPipe pipe;
  ::fcntl(pipe.write_end.get(), F_SETFL, ::fcntl(pipe.write_end.get(), F_GETFL) | O_NONBLOCK);
  std::array<char, 4096> page{};
  ASSERT_EQ(::read(pipe.read_end.get(), page.data(), page.size()), 4096);
  pipe.filled -= 4096;
  ASSERT_EQ(::write(pipe.write_end.get(), page.data(), 100), 100);  // last page: 3,996 free
  pipe.filled += 100;
  int queued = 0;
  ASSERT_EQ(::ioctl(pipe.read_end.get(), FIONREAD, &queued), 0);

  BackgroundWriter writer(pipe.write_end.get(), {.bound = 1 << 20, .full = Full::Drop});
  // 20 lines of 301 bytes in one text, which do not end on a page's end.
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += std::string(300, 'a') + "\n";
  ASSERT_TRUE(writer.push(lines));
  // Its first write has come when the pipe holds more.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int now = queued; now == queued;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::ioctl(pipe.read_end.get(), FIONREAD, &now), 0);
  }
  ASSERT_EQ(::write(pipe.write_end.get(), "b\n", 2), 2);

  std::string got;
  while (std::count(got.begin(), got.end(), '\n') < 21) {
    const std::string some = pipe.read_some(65536);
    ASSERT_FALSE(some.empty());
    got += some;
  }
  std::istringstream in(got);
  for (std::string line; std::getline(in, line);)
    EXPECT_TRUE(line == "b" || line == std::string(300, 'a')) << line.size();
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
