#include "cli/service_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include "base/log_targets.hpp"
#include "support/count_of.hpp"
#include "support/stalled_pipe.hpp"

namespace tessild::cli {
namespace {

using test_support::count_of;
using test_support::StalledPipe;

// Every line of one message has the same length: the time is written to
// the microsecond, in fixed width.
TEST(ServiceOutput, HoldsLogLinesUpToItsBoundThenDropsAndCountsThem) {
  StalledPipe out, err;
  const std::string message = "m" + std::string(200, 'x');
  const std::size_t line = log::format_line({std::chrono::system_clock::now(),
                                             log::Level::Info,
                                             std::string(kDaemonLogTarget),
                                             message,
                                             {},
                                             {}})
                               .size() +
                           1;
  const std::size_t fit = kLogHeldBytes / line;
  ServiceOutput output(out.write_end.get(), err.write_end.get(), false);
  // Just below the bound: all held while nobody reads; then one over it.
  for (std::size_t i = 0; i < fit + 1; ++i) log::info(kDaemonLogTarget, message);

  const std::string note = "dropped 1 log records: standard error was not being read\n";
  const std::string got = err.read_until(note);
  EXPECT_EQ(count_of(got, message), fit);
  EXPECT_EQ(count_of(got, "\n"), fit + 1);
  EXPECT_TRUE(got.ends_with(" WARN tessild::daemon: " + note)) << got.substr(got.size() - 200);
}

// The line that says why the mode failed is never one of the dropped: it
// comes after the note of those dropped before it.
TEST(ServiceOutput, TheFailureLineIsWrittenWhileLogLinesAreDropped) {
  StalledPipe out, err;
  ServiceOutput output(out.write_end.get(), err.write_end.get(), false);
  const std::string message(1000, 'x');
  for (std::size_t i = 0; i < kLogHeldBytes / message.size() + 10; ++i)
    log::info(kDaemonLogTarget, message);
  EXPECT_EQ(output.failure("tessild service: ", "it failed"), 1);

  std::string got = err.read_until("standard error was not being read\n");
  log::info(kDaemonLogTarget, "after");
  got += err.read_until("after\n");
  const auto note = got.find(" log records: standard error was not being read\n");
  const auto failure = got.find("\ntessild service: it failed\n");
  const auto after = got.find("tessild::daemon: after\n");
  ASSERT_NE(note, std::string::npos);
  EXPECT_NE(failure, std::string::npos);
  EXPECT_LT(note, failure);
  EXPECT_LT(failure, after);
}

// On one terminal, or one pipe for both streams, the `fatal` event comes
// before the failure line: the line waits for the events, up to the grace.
TEST(ServiceOutput, TheFailureLineWaitsForTheEventsBeforeIt) {
  StalledPipe out, err;
  // Standard error is read.
  for (std::array<char, 4096> buf{}; err.filled > 0;)
    err.filled -= static_cast<std::size_t>(::read(err.read_end.get(), buf.data(), buf.size()));
  ServiceOutput output(out.write_end.get(), err.write_end.get(), false);
  output.event(events::Fatal{"it failed"});
  std::thread failing([&] { EXPECT_EQ(output.failure("tessild service: ", "it failed"), 1); });
  pollfd readable{err.read_end.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&readable, 1, 100), 0);

  const std::string event = service_event_json(events::Fatal{"it failed"}) + "\n";
  EXPECT_EQ(out.read_until(event), event);
  EXPECT_EQ(err.read_until("\n"), "tessild service: it failed\n");
  failing.join();
}

TEST(ServiceOutput, HoldsEventsUpToItsBoundThenWaitsForTheReader) {
  StalledPipe out, err;
  ServiceOutput output(out.write_end.get(), err.write_end.get(), false);
  // One event exactly as large as the bound, line feed included.
  const std::size_t frame = service_event_json(events::Fatal{""}).size() + 1;
  const std::string first(kEventHeldBytes - frame, 'a');
  output.event(events::Fatal{first});
  // The next waits for room, and is written once the reader reads.
  std::thread late([&] { output.event(events::Fatal{"b"}); });
  const std::string last = service_event_json(events::Fatal{"b"}) + "\n";
  EXPECT_EQ(out.read_until(last), service_event_json(events::Fatal{first}) + "\n" + last);
  late.join();
}

}  // namespace
}  // namespace tessild::cli
