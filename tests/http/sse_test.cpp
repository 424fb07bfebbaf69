#include "http/sse.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tessild::http {
namespace {

// An event copied out of the sink.
struct Event {
  std::string name = "message";
  std::string data;
  std::string id;
  std::optional<std::uint64_t> retry;

  static Event of(const SseEvent& e) {
    return {std::string(e.name), std::string(e.data), std::string(e.id), e.retry};
  }
};

struct Parsed {
  std::vector<Event> events;
  std::string error;
};

Parsed parse(const std::vector<std::string_view>& chunks, std::size_t max = 1 << 20) {
  SseParser parser(max);
  Parsed parsed;
  for (auto chunk : chunks) {
    // Each chunk is a copy that dies after the call, as a body chunk does.
    std::string bytes(chunk);
    auto fed =
        parser.feed(bytes, [&](const SseEvent& e) { parsed.events.push_back(Event::of(e)); });
    bytes.assign(bytes.size(), '#');
    if (!fed) {
      parsed.error = fed.error().what();
      break;
    }
  }
  parser.finish();
  return parsed;
}

Event ev(std::string data, std::string id = "", std::string name = "message",
         std::optional<std::uint64_t> retry = std::nullopt) {
  return {std::move(name), std::move(data), std::move(id), retry};
}

std::string show(const Parsed& p) {
  std::string s = p.error.empty() ? "" : "error: " + p.error + "\n";
  for (const auto& e : p.events)
    s += "[" + e.name + "|" + e.data + "|" + e.id + "|" +
         (e.retry ? std::to_string(*e.retry) : "-") + "]\n";
  return s;
}

struct SseCase {
  const char* what;
  std::string stream;
  std::vector<Event> events;
};

// Each stream whole, split in two at every byte, and fed byte by byte
// gives the same events.
void check(const SseCase& c) {
  Parsed expected{c.events, ""};
  const std::string& s = c.stream;
  EXPECT_EQ(show(parse({s})), show(expected)) << c.what;
  for (std::size_t cut = 1; cut < s.size(); ++cut) {
    std::string_view v = s;
    EXPECT_EQ(show(parse({v.substr(0, cut), v.substr(cut)})), show(expected))
        << c.what << ", split at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < s.size(); ++i) bytes.push_back(std::string_view(s).substr(i, 1));
  EXPECT_EQ(show(parse(bytes)), show(expected)) << c.what << ", byte by byte";
}

TEST(SseParser, EventsAtEverySplit) {
  const std::string e_acute = "\xC3\xA9";
  const std::string replacement = "\xEF\xBF\xBD";
  const SseCase cases[] = {
      {"crlf", "data: a\r\n\r\ndata: b\r\n\r\n", {ev("a"), ev("b")}},
      {"lf", "data: a\n\ndata: b\n\n", {ev("a"), ev("b")}},
      {"cr", "data: a\r\rdata: b\r\r", {ev("a"), ev("b")}},
      {"mixed ends", "data: a\r\n\ndata: b\r\r\n", {ev("a"), ev("b")}},
      {"a mark at the start is dropped",
       "\xEF\xBB\xBF"
       "data: a\n\n",
       {ev("a")}},
      {"a mark later is kept",
       "data: a\n\n\xEF\xBB\xBF"
       "data: b\n\n",
       {ev("a")}},  // its field is named "\uFEFFdata", which is ignored
      {"comments", ":hello\n: there\ndata: a\n:x\n\n", {ev("a")}},
      {"a field without colon has an empty value", "data\n\n", {ev("")}},
      {"no space", "data:x\n\n", {ev("x")}},
      {"one space is lost, not two", "data:  x\n\n", {ev(" x")}},
      {"data lines join with LF", "data: a\ndata:\ndata: b\n\n", {ev("a\n\nb")}},
      {"the next event starts empty", "data: a\ndata: b\n\ndata: c\n\n", {ev("a\nb"), ev("c")}},
      {"event names the event, once",
       "event: ping\ndata: a\n\ndata: b\n\n",
       {ev("a", "", "ping"), ev("b")}},
      {"an id without data dispatches nothing but stays", "id: 7\n\ndata: a\n\n", {ev("a", "7")}},
      {"an id with NUL is ignored",
       std::string("id: 1\n\nid: 2\0x\ndata: a\n\n", 24),
       {ev("a", "1")}},
      {"an empty id clears it", "id: 1\ndata: a\n\nid\ndata: b\n\n", {ev("a", "1"), ev("b")}},
      {"retry only with digits",
       "retry: 12a\ndata: a\n\nretry: 30\ndata: b\n\nretry:\ndata: c\n\n",
       {ev("a"), ev("b", "", "message", 30), ev("c", "", "message", 30)}},
      {"other fields are ignored", "foo: bar\ndata: a\n\n", {ev("a")}},
      {"an unfinished last event is dropped", "data: a\n\ndata: b\n", {ev("a")}},
      {"a character split in the stream stays whole",
       "data: caf" + e_acute + "\n\n",
       {ev("caf" + e_acute)}},
      {"a bad byte is U+FFFD",
       "data: a\xFF"
       "b\n\n",
       {ev("a" + replacement + "b")}},
      {"a cut character before a line end", "data: a\xC3\n\n", {ev("a" + replacement)}},
  };
  for (const auto& c : cases) check(c);
}

// An event whose lines hold exactly `limit` bytes, and three that hold one
// more: in one line, in a line without end, over two lines.
struct SizeCases {
  std::string fits, over, endless, two_lines;
  explicit SizeCases(std::size_t limit)
      : fits("data:" + std::string(limit - 5, 'x') + "\n\n"),
        over("data:" + std::string(limit - 4, 'x') + "\n\n"),
        endless("data:" + std::string(limit - 4, 'x')),
        two_lines("data:" + std::string(limit / 2 - 5, 'x') +
                  "\ndata:" + std::string(limit / 2 - 4, 'x') + "\n\n") {}
};

TEST(SseParser, AnEventMayHoldTheLimitAndNoMore) {
  const std::size_t limit = 64 << 20;
  const SizeCases c(limit);
  for (std::size_t cut : {limit / 2}) {
    SCOPED_TRACE(cut);
    std::string_view f = c.fits;
    auto ok = parse({f.substr(0, cut), f.substr(cut)}, limit);
    ASSERT_EQ(ok.error, "");
    ASSERT_EQ(ok.events.size(), 1u);
    EXPECT_EQ(ok.events[0].data.size(), limit - 5);
    std::string_view bad = c.over;
    auto failed = parse({bad.substr(0, cut), bad.substr(cut)}, limit);
    EXPECT_EQ(failed.error, "an event of the event stream is larger than 64 MiB");
    EXPECT_TRUE(failed.events.empty());
  }
}

TEST(SseParser, TheLimitHoldsAtEverySplit) {
  const std::size_t limit = 256;
  const SizeCases c(limit);
  for (std::size_t cut = 0; cut <= c.fits.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string_view f = c.fits;
    auto ok = parse({f.substr(0, cut), f.substr(cut)}, limit);
    ASSERT_EQ(ok.error, "");
    ASSERT_EQ(ok.events.size(), 1u);
    for (std::string_view bad :
         {std::string_view(c.over), std::string_view(c.endless), std::string_view(c.two_lines)}) {
      auto failed = parse(
          {bad.substr(0, std::min(cut, bad.size())), bad.substr(std::min(cut, bad.size()))}, limit);
      EXPECT_EQ(failed.error, "an event of the event stream is larger than 256 bytes");
      EXPECT_TRUE(failed.events.empty());
    }
  }
}

TEST(SseParser, TheLimitIsPerEventAndCommentsDoNotCount) {
  std::string s;
  for (int i = 0; i < 10; ++i) s += "data: 12345\n\n:" + std::string(20, 'c') + "\n";
  auto p = parse({s}, 16);
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.events.size(), 10u);
}

// A comment far over the limit, in the middle of an event: however the
// chunks cut it, it counts for nothing and the event comes whole.
TEST(SseParser, ACommentOverTheLimitCountsForNothingWhereverItIsCut) {
  const std::string s = "data: 12345\n:" + std::string(100, 'c') + "\r\ndata: 6\n\n";
  const std::string expected = show(Parsed{{ev("12345\n6")}, ""});
  EXPECT_EQ(show(parse({s}, 24)), expected);
  for (std::size_t cut = 1; cut < s.size(); ++cut) {
    std::string_view v = s;
    EXPECT_EQ(show(parse({v.substr(0, cut), v.substr(cut)}, 24)), expected) << "split at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < s.size(); ++i) bytes.push_back(std::string_view(s).substr(i, 1));
  EXPECT_EQ(show(parse(bytes, 24)), expected) << "byte by byte";
}

// A large event's room serves the next event when that one follows at
// once; a trim gives it back unless the event still open fills much of it,
// and that event still comes whole.
TEST(SseParser, ALargeEventsRoomStaysForTheNextUntilTrimmed) {
  const std::string large = "data: " + std::string(std::size_t{8} << 20, 'x') + "\n\n";
  struct Case {
    std::string next;  // what follows it, still open
    std::string data;  // that event's data once it ends
    bool kept;         // whether a trim while it is open keeps the room
  };
  const Case cases[] = {
      {"", "", false},
      {"data: " + std::string(std::size_t{4} << 20, 'y'), std::string(std::size_t{4} << 20, 'y'),
       true},
      {"data: yyy", "yyy", false},
      {"data: y\n", "y", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next.substr(0, 10));
    SseParser parser;
    std::size_t events = 0;
    const std::string stream = large + c.next;
    for (std::size_t at = 0; at < stream.size(); at += 64 << 10) {
      std::string chunk = stream.substr(at, 64 << 10);
      auto fed = parser.feed(chunk, [&](const SseEvent&) { ++events; });
      ASSERT_TRUE(fed) << fed.error().what();
    }
    EXPECT_EQ(events, 1u);
    EXPECT_GE(parser.held_bytes(), std::size_t{8} << 20);
    parser.trim();
    EXPECT_EQ(parser.held_bytes() >= (std::size_t{8} << 20), c.kept);
    auto fed = parser.feed("\n\n", [&](const SseEvent& e) {
      ++events;
      EXPECT_EQ(e.data, c.data);
    });
    ASSERT_TRUE(fed) << fed.error().what();
    EXPECT_EQ(events, c.data.empty() ? 1u : 2u);
    parser.trim();
    EXPECT_LT(parser.held_bytes(), std::size_t{1} << 20);
  }
}

// A trim told to keep some room keeps a large event's room up to exactly
// that, and the next event still comes whole in it.
TEST(SseParser, ATrimKeepsTheRoomItIsToldToKeepAndNoMore) {
  const std::string data(std::size_t{2} << 20, 'x');
  const std::string event = "data: " + data + "\n\n";
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over ? "kept short of the room" : "kept whole");
    SseParser parser;
    std::size_t events = 0;
    auto feed = [&] {
      for (std::size_t at = 0; at < event.size(); at += 64 << 10) {
        auto fed =
            parser.feed(std::string_view(event).substr(at, 64 << 10), [&](const SseEvent& e) {
              ++events;
              EXPECT_TRUE(e.data == data);
            });
        ASSERT_TRUE(fed) << fed.error().what();
      }
    };
    feed();
    const std::size_t room = parser.held_bytes();
    ASSERT_GE(room, data.size());
    // Below the room the data took, which is more than its bytes.
    parser.trim(over ? data.size() : room);
    if (over) {
      EXPECT_LT(parser.held_bytes(), std::size_t{1} << 20);
    } else {
      EXPECT_EQ(parser.held_bytes(), room);
    }
    feed();
    EXPECT_EQ(events, 2u);
    if (!over) {
      EXPECT_EQ(parser.held_bytes(), room);
    }
  }
}

// An event that fits in the kept room, however the chunks cut it, grows
// the buffer to no more than that room, which then stays for the next one;
// one that does not fit leaves nothing behind. A byte that does not decode
// is replaced on either side of the room's end.
TEST(SseParser, AnEventWithinTheKeptRoomGrowsToItAndKeepsIt) {
  const std::size_t kept = std::size_t{8} << 20;
  struct Case {
    std::size_t bytes;  // of 'x', before the tail
    std::string tail;
    std::string decoded;
  };
  // With its line feed, the data as it comes out fills the room or is a
  // byte over it.
  const Case cases[] = {
      {std::size_t{3} << 20, "", ""},     {kept - 4097, "", ""}, {kept - 1, "", ""},
      {kept - 4, "\xFF", "\xEF\xBF\xBD"}, {kept, "", ""},        {kept - 3, "\xFF", "\xEF\xBF\xBD"},
      {kept - 1, "\xFF", "\xEF\xBF\xBD"},
  };
  // The first chunk, then every other: the last takes what is left at once.
  const std::pair<std::size_t, std::size_t> cuts[] = {
      {std::size_t{16} << 10, std::size_t{16} << 10},
      {std::size_t{64} << 10, std::size_t{64} << 10},
      {std::size_t{256} << 10, std::size_t{256} << 10},
      {std::size_t{3} << 20, std::size_t{3} << 20},
      {std::size_t{512} << 10, std::size_t{16} << 20},
  };
  for (const auto& [head, chunk] : cuts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(head) + " " + std::to_string(c.bytes) + " " +
                   std::to_string(c.tail.size()));
      const std::string data = std::string(c.bytes, 'x') + c.tail;
      const std::string expected = std::string(c.bytes, 'x') + c.decoded;
      const std::string event = "data: " + data + "\n\n";
      SseParser parser(SseParser::kDefaultMaxEventBytes, kept);
      std::size_t events = 0;
      std::size_t most = 0;
      for (std::size_t at = 0, cut = head; at < event.size(); at += cut, cut = chunk) {
        auto fed = parser.feed(std::string_view(event).substr(at, cut), [&](const SseEvent& e) {
          ++events;
          EXPECT_TRUE(e.data == expected);
        });
        ASSERT_TRUE(fed) << fed.error().what();
        most = std::max(most, parser.held_bytes());
      }
      ASSERT_EQ(events, 1u);
      parser.trim();
      if (expected.size() < kept) {
        EXPECT_LE(most, kept + 2 * head);
        EXPECT_GE(parser.held_bytes(), expected.size());
      } else {
        EXPECT_LT(parser.held_bytes(), std::size_t{1} << 20);
      }
    }
  }
}

TEST(SseParser, ALongLineDecodedLeavesNoRoomBehind) {
  const std::size_t bytes = std::size_t{8} << 20;
  const std::string bad(bytes, '\xFF');
  std::string replaced;
  for (std::size_t i = 0; i < bytes; ++i) replaced += "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string stream;
    std::size_t chunk;
    bool in_name;
  };
  const Case cases[] = {
      {"a name over many chunks", "event: " + bad + "\ndata: x\n\n", 64 << 10, true},
      {"data in one chunk", "data: " + bad + "\n\n", std::string::npos, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SseParser parser;
    std::size_t events = 0;
    for (std::size_t at = 0; at < c.stream.size(); at += c.chunk) {
      std::string chunk = c.stream.substr(at, c.chunk);
      auto fed = parser.feed(chunk, [&](const SseEvent& e) {
        ++events;
        EXPECT_TRUE((c.in_name ? e.name : e.data) == replaced);
      });
      ASSERT_TRUE(fed) << fed.error().what();
      if (c.chunk == std::string::npos) break;
    }
    EXPECT_EQ(events, 1u);
    // What the event's data keeps for the next event goes by the trim.
    parser.trim();
    EXPECT_LT(parser.held_bytes(), std::size_t{1} << 20);
  }
}

// Long lines put line ends and non-ASCII bytes on both sides of the
// scanner's block and window edges, where the short cases above never reach.
TEST(SseParser, LongLinesAtAnyChunkSize) {
  std::mt19937 rng(25);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::size_t lengths[] = {0, 1, 31, 32, 33, 63, 64, 65, 4095, 4096, 4097, 9000};
  const char* const ends[] = {"\n", "\r", "\r\n"};
  std::string stream;
  std::vector<Event> expected;
  for (int e = 0; e < 24; ++e) {
    std::string data;
    std::string end;
    const std::size_t lines = 1 + pick(3);
    for (std::size_t l = 0; l < lines; ++l) {
      std::string raw;
      std::string text;
      const std::size_t len = lengths[pick(std::size(lengths))];
      while (raw.size() < len) {
        switch (pick(16)) {
          case 0:
            raw += "\xC3\xA9";
            text += "\xC3\xA9";
            break;
          case 1:
            raw += '\xFF';
            text += "\xEF\xBF\xBD";
            break;
          default:
            raw += static_cast<char>('a' + pick(26));
            text += raw.back();
        }
      }
      end = ends[pick(3)];
      stream += (pick(2) ? "data: " : "data:") + raw + end;
      data += (l ? "\n" : "") + text;
    }
    // A CR then LF would be one line end, not a blank line.
    stream += end == "\r" ? "\r\n" : end;
    expected.push_back(ev(data));
  }
  const std::string want = show(Parsed{expected, ""});
  for (std::size_t size :
       {std::size_t{1}, std::size_t{7}, std::size_t{32}, std::size_t{64}, std::size_t{65},
        std::size_t{4096}, std::size_t{4099}, std::size_t{16384}, stream.size()}) {
    std::vector<std::string_view> chunks;
    for (std::size_t i = 0; i < stream.size(); i += size)
      chunks.push_back(std::string_view(stream).substr(i, size));
    EXPECT_EQ(show(parse(chunks)), want) << "chunks of " << size;
  }
}

// A data line that goes on from the last chunk is copied as it is found:
// one byte that is not text, at each offset of the blocks that copy takes,
// and a line end at each offset after it, decode as they would in one chunk.
TEST(SseParser, ALineGoingOnFromTheLastChunkDecodesEveryByteWhereverItSits) {
  for (std::size_t at = 0; at < 130; ++at) {
    for (std::size_t rest : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{150}}) {
      const std::string tail = std::string(at, 'b') + "\xFF" + std::string(rest, 'c');
      const std::string want = show(Parsed{
          {ev("aaaaaaa" + std::string(at, 'b') + "\xEF\xBF\xBD" + std::string(rest, 'c'))}, ""});
      EXPECT_EQ(show(parse({"data: aaaaaaa", tail + "\n\n"})), want)
          << "at " << at << ", " << rest << " after it";
    }
  }
}

TEST(SseParser, EventsComeAsSoonAsTheirBlankLineDoes) {
  SseParser parser;
  std::vector<Event> out;
  auto sink = [&](const SseEvent& e) { out.push_back(Event::of(e)); };
  ASSERT_TRUE(parser.feed("data: a\n", sink));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(parser.feed("\n", sink));
  ASSERT_EQ(out.size(), 1u);
  // A CR at a chunk's end ends the line at once; the LF after it is no blank line.
  ASSERT_TRUE(parser.feed("data: b\r\r", sink));
  EXPECT_EQ(out.size(), 2u);
  ASSERT_TRUE(parser.feed("\ndata: c\n\n", sink));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].data, "c");
}

}  // namespace
}  // namespace tessild::http
