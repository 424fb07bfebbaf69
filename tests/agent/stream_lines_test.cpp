/*
 * Checks how the agent's output is cut into lines and how the end of its stderr is kept. A stdout
 * line is framed by one call that gives the line or nothing. Stderr arrives in arbitrary chunks,
 * so a StderrLine carries the unfinished line from one feed to the next, and finishing it hands
 * over what is left. The tail instead collects raw bytes up to a limit and renders them with a
 * header once some were dropped.
 */
#include "agent/stream_lines.hpp"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/log_capture.hpp"

namespace tessild::agent {
namespace {

TEST(FrameStdoutLine, LineEndsAndEmptyLines) {
  struct Case {
    std::string raw;
    std::optional<std::string> line;
  };
  Case cases[] = {
      {"a\r\n", "a"},         {"b\n", "b"},       {"\n", std::nullopt},
      {"\r\n", std::nullopt}, {"", std::nullopt}, {"c", "c"},  // last line without a line feed
      {"c\r", "c"},        // last line ended by a bare carriage return
      {"d\r\r\n", "d\r"},  // only one line end goes
      {"\r", std::nullopt},   {"é…\n", "é…"},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_stdout_line(c.raw), c.line) << c.raw;
}

TEST(FrameStdoutLine, DropsNonUtf8WithAWarning) {
  test_support::ScopedCapture capture;
  EXPECT_EQ(frame_stdout_line("ab\xff\n"), std::nullopt);
  auto records = capture.find(log::Level::Warn, "tessild::outbound::acp_process::running",
                              "dropping a non-UTF-8 line from the agent");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].field("error"));
}

struct Collected {
  std::vector<std::string> lines;
  // The sink holds a pointer to this object, so the object must stay in place while the sink is
  // used.
  LineSink sink() {
    return LineSink([this](std::string_view line, LineDirection direction) {
      EXPECT_EQ(direction, LineDirection::Stderr);
      lines.emplace_back(line);
    });
  }
};

std::vector<std::string> stderr_lines(const std::vector<std::string>& chunks) {
  Collected collected;
  auto sink = collected.sink();
  // One state serves all chunks; that is how "a\r" followed by "\nb\n" gives a and b.
  StderrLine line;
  for (const auto& chunk : chunks) feed_stderr_bytes(line, chunk, sink);
  finish_stderr_line(line, sink);
  return collected.lines;
}

TEST(StderrLines, LineEndsTable) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::vector<std::string> chunks;
    Lines lines;
  };
  // Unlike stdout, stderr keeps empty lines and a bare CR at the end, and a bad byte becomes
  // U+FFFD instead of costing the line.
  Case cases[] = {
      {{"a\rb\n"}, {"a\rb"}},
      {{"a\r\n"}, {"a"}},
      {{"a\r", "\nb\n"}, {"a", "b"}},  // CR LF split across reads
      {{"x\r"}, {"x\r"}},              // the stream ends after the CR
      {{"one\ntwo"}, {"one", "two"}},
      {{"\n\n"}, {"", ""}},
      {{""}, {}},
      {{"bad \xff\n"}, {"bad \xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) EXPECT_EQ(stderr_lines(c.chunks), c.lines) << c.chunks[0];
}

TEST(StderrLines, LongLineIsCutAndTheNextStartsClean) {
  // Of the 70000 bytes the last 4464 are dropped, up to the line feed.
  auto lines = stderr_lines({std::string(70000, 'e') + "\nnext\n"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(65536, 'e') + "… [stderr line truncated]");
  // The ellipsis takes three bytes in UTF-8, the other 24 characters one each.
  EXPECT_EQ(std::string_view(kStderrLineTruncated).size(), 27u);
  EXPECT_EQ(lines[1], "next");
}

TEST(StderrLines, WithoutASinkNothingIsEmitted) {
  StderrLine line;
  feed_stderr_bytes(line, "a\nb\n", LineSink());
  finish_stderr_line(line, LineSink());
  EXPECT_TRUE(line.bytes.empty());
}

TEST(StderrTail, KeepsTheLast64KiB) {
  const std::string header = "[stderr truncated; showing last 65536 bytes]\n";
  struct Case {
    std::vector<std::size_t> chunk_sizes;
    bool truncated;
  };
  // Eight chunks of 8192 make exactly 65536 bytes, which still fit; one byte more brings the
  // header.
  Case cases[] = {
      {{10}, false},
      {{65536}, false},
      {{65536, 1}, true},
      {{70000}, true},
      {{8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192}, false},
      {{8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 1}, true},
      {{1, 65536}, true},
  };
  for (const auto& c : cases) {
    StderrTail tail;
    std::string all;
    // The alphabet runs on across chunks, so a tail that is off by one byte differs from the
    // expected text.
    char next = 'a';
    for (auto size : c.chunk_sizes) {
      std::string chunk;
      for (std::size_t i = 0; i < size; ++i) {
        chunk.push_back(next);
        next = next == 'z' ? 'a' : static_cast<char>(next + 1);
      }
      push_stderr_tail(tail, chunk);
      all += chunk;
    }
    std::string kept = all.size() > 65536 ? all.substr(all.size() - 65536) : all;
    EXPECT_EQ(render_stderr_tail(tail), (c.truncated ? header : "") + kept) << all.size();
  }
}

}  // namespace
}  // namespace tessild::agent
