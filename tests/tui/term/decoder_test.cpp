/*
 * Drives the terminal key decoder with raw bytes under a manual clock and checks the events and
 * drop records that come out. Bytes go in through feed together with a time; what the decoder
 * holds back as undecided has a deadline, and expire or a later feed settles it. The helpers at
 * the top run a whole input this way and bring the results to a form that does not depend on how
 * the reads were cut. The tests go from single keys over the length and time limits of sequences
 * to bracketed pastes, whose rules rest on the pauses between reads.
 */
#include "tui/term/decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"

namespace tessild::tui::term {
namespace {

using namespace std::chrono_literals;
using Dropped = KeyDecoder::Dropped;
using Why = Dropped::Why;

// The flags come in the order shift, ctrl, alt, so ch(U'c', false, true) is Ctrl+C. The event kind
// stays at its default; the one release case in the key table builds its KeyEvent directly.
KeyEvent key(KeyCode code, bool shift = false, bool ctrl = false, bool alt = false) {
  return KeyEvent{code, shift, ctrl, alt};
}
KeyEvent ch(char32_t c, bool shift = false, bool ctrl = false, bool alt = false) {
  return key(KeyCode::character(c), shift, ctrl, alt);
}

// Typed runs as the keys they stand for, so that cuts of the same bytes
// compare equal.
std::vector<Event> as_keys(const std::vector<Event>& events) {
  std::vector<Event> out;
  for (const auto& e : events) {
    const auto* typed = std::get_if<Typed>(&e);
    if (!typed) {
      out.push_back(e);
      continue;
    }
    // next_char_lossy moves pos past the character it read, which is what ends this loop.
    for (std::size_t pos = 0; pos < typed->text.size();) {
      const char32_t c = text::next_char_lossy(typed->text, pos);
      // Upper case carries shift, as the decoder reports it for a single Q, so a run "Qa" compares
      // equal to the two keys read one at a time.
      out.push_back(ch(c, text::is_upper_case(c)));
    }
  }
  return out;
}

struct Decoded {
  std::vector<Event> events;
  std::vector<Dropped> dropped;
};

// The bytes in reads of `cut` bytes (0: all in one) at one moment, then
// everything held settled once the deadline passed.
Decoded decode(std::string_view bytes, std::size_t cut = 0) {
  async::ManualClock clock;
  KeyDecoder d;
  Decoded out;
  // One more than the size makes a single read, and it keeps the loop's step above zero for empty
  // input as well.
  if (cut == 0) cut = bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += cut)
    d.feed(bytes.substr(at, cut), clock.now(), out.events);
  // Settled at the deadline itself, the earliest moment that counts as having waited long enough.
  // With nothing held there is no deadline and nothing to settle.
  if (auto due = d.deadline()) d.expire(*due, out.events);
  EXPECT_FALSE(d.deadline()) << "held after its deadline";
  out.dropped = d.take_dropped();
  return out;
}

// Whole, byte by byte and in reads of 7 bytes: the same keys.
std::vector<Event> keys_of(std::string_view bytes) {
  // The whole read is the reference. Its events are compared as keys because "ab" in one read is
  // one Typed event, while byte by byte it may come as two keys.
  const auto whole = decode(bytes);
  EXPECT_EQ(as_keys(decode(bytes, 1).events), as_keys(whole.events)) << "byte by byte";
  EXPECT_EQ(as_keys(decode(bytes, 7).events), as_keys(whole.events)) << "in reads of 7";
  return as_keys(whole.events);
}

// The modifier parameter is one more than a sum of 1 for shift, 2 for alt and 4 for ctrl: 5 gives
// 4, so ctrl, and 8 gives 7, so all three. 65 gives 64, Caps Lock, which is ignored, while 9 gives
// 8 and makes the report no key. An empty want means that the bytes are swallowed rather than
// leaking out as typed characters.
TEST(KeyDecoder, BytesBecomeTheKeysTheyEncode) {
  // A byte after a sequence shows where the sequence ended: in "\x1b[M !!x" the three bytes after
  // M belong to the report, so x is the first key.
  struct Case {
    std::string bytes;
    std::vector<Event> want;
  } cases[] = {
      {"\x03", {ch(U'c', false, true)}},
      {"q", {ch(U'q')}},
      {"Q", {ch(U'Q', true)}},
      {" ", {ch(U' ')}},
      {std::string("\0", 1), {ch(U' ', false, true)}},
      {"\x1b"
       "1",
       {ch(U'1', false, false, true)}},
      {"\x1bP", {ch(U'P', true, false, true)}},  // alone: Alt+P, no string
      {"\x1b[", {ch(U'[', false, false, true)}},
      {"\x1b\r", {key(Key::Enter, false, false, true)}},
      {"\x1b\x1b", {key(Key::Esc), key(Key::Esc)}},
      {"\x1b", {key(Key::Esc)}},
      {"\x1b[A", {key(Key::Up)}},
      {"\x9b"
       "A",
       {key(Key::Up)}},  // the one-byte C1 introducer
      {"\xc2\x9b"
       "B",
       {key(Key::Down)}},  // and its UTF-8 form
      {"\x1b[1;5D", {key(Key::Left, false, true)}},
      {"\x1b[1;3C", {key(Key::Right, false, false, true)}},
      {"\x1b[1;2A", {key(Key::Up, true)}},
      {"\x1b[1;8A", {key(Key::Up, true, true, true)}},
      {"\x1b[1;9A", {}},               // Meta: a modifier no key carries
      {"\x1b[1;65A", {key(Key::Up)}},  // Caps Lock is no modifier
      {"\x1b[1;5:3A", {KeyEvent{Key::Up, false, true, false, KeyKind::Release}}},
      {"\x1b[2A", {}},
      {"\x1b[Z", {key(Key::BackTab, true)}},
      {"\r", {key(Key::Enter)}},
      {"\n", {ch(U'j', false, true)}},
      {"\t", {key(Key::Tab)}},
      {"\x7f", {key(Key::Backspace)}},
      {"\x08", {key(Key::Backspace)}},
      {"\x1b\x7f", {key(Key::Backspace, false, false, true)}},
      {"\x1b[3~", {key(Key::Delete)}},
      {"\x1b[3;5~", {key(Key::Delete, false, true)}},
      {"\x1b[H", {key(Key::Home)}},
      {"\x1bOF", {key(Key::End)}},
      {"\x1bO5D", {key(Key::Left, false, true)}},
      // rxvt's Ctrl with an arrow.
      {"\x1bOd\x1bOc\x1bOa\x1bOb",
       {key(Key::Left, false, true), key(Key::Right, false, true), key(Key::Up, false, true),
        key(Key::Down, false, true)}},
      {"\x1bOM", {key(Key::Enter)}},
      {"\x1bOp\x1bOk", {ch(U'0'), ch(U'+')}},
      {"\x1b[1~", {key(Key::Home)}},  // tmux, screen, PuTTY, the Linux console
      {"\x1b[4~", {key(Key::End)}},
      {"\x1b[5~", {key(Key::PageUp)}},
      {"\x1b[6~", {key(Key::PageDown)}},
      {"\x1b[2~", {key(Key::Insert)}},
      {"\x1bOP", {key(KeyCode::function(1))}},
      {"\x1b[1;2S", {key(KeyCode::function(4), true)}},
      {"\x1b[15~", {key(KeyCode::function(5))}},
      {"\x1b[24~", {key(KeyCode::function(12))}},
      {"\x1b[34~", {key(KeyCode::function(20))}},
      {"\x1b[16~", {}},
      {"\x1b[[A", {key(KeyCode::function(1))}},  // the Linux console
      {"\x1b[[E", {key(KeyCode::function(5))}},
      {"\x1b[[F", {}},
      {"\x1b[[1A", {}},
      {"\x1b[99u", {ch(U'c')}},
      {"\x1b[99;5u", {ch(U'c', false, true)}},
      {"\x1b[97;2u", {ch(U'A', true)}},
      {"\x1b[9;2u", {key(Key::BackTab, true)}},
      {"\x1b[27;3;112~", {ch(U'p', false, false, true)}},
      {"\x1b[27;5;13~", {key(Key::Enter, false, true)}},
      {"\x1b[;u", {}},
      {"\x1b[57399u", {}},  // the keypad's private-use code
      {"\x1b[1114112u", {}},
      {"\x1b[99999999999999999999A", {}},
      {"\x1b[ C", {}},
      {"\x9b A", {}},
      {"\x1b[?1A", {}},
      {"\x1b[<0;10;5M", {}},  // a mouse report
      {"\x1b[M !!x", {ch(U'x')}},
      {"\x1b[I\x1b[O", {}},  // focus reports
      {"\x1b]11;rgb:0000/0000/0000\x07z", {ch(U'z')}},
      {"\x1bP1$r0m\x1b\\z", {ch(U'z')}},
      {"\x1b_Gi=1;OK\x1b\\z", {ch(U'z')}},
      {"\x17", {ch(U'w', false, true)}},
      {"\x1c", {ch(U'\\', false, true)}},
      {"é", {ch(U'é')}},
      {"中", {ch(U'中')}},
      {"\x1b\xc3\xa9", {ch(U'é', false, false, true)}},
      {"\xff", {ch(0xFFFD)}},
      {"\xe4\xb8", {ch(0xFFFD)}},                              // cut short
      {"\xe4\xb8z", {ch(0xFFFD), ch(U'z')}},                   // and another byte after it
      {"\xed\xa0\xbf", {ch(0xFFFD), ch(0xFFFD), ch(0xFFFD)}},  // an encoded surrogate
      {"\x1b[1;5", {}},                                        // cut short
      // A control cuts a sequence short and is the key it is.
      {"\x1b]0;title\x03", {ch(U'c', false, true)}},
      {"\x1b[1;\r", {key(Key::Enter)}},
      {"\x1b[1\x1b[B", {key(Key::Down)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(keys_of(c.bytes), c.want);
  }
}

// A run needs two characters; a single one stays a key event. Another key in between ends the run,
// so "a\rb c" gives a, Enter and then one run.
TEST(KeyDecoder, TypedCharactersInARowAreOneEvent) {
  struct Case {
    std::string bytes;
    std::vector<Event> want;
  } cases[] = {
      {"a", {ch(U'a')}},
      {"ab", {Typed{"ab"}}},
      {"ab\x1b[Dc", {Typed{"ab"}, key(Key::Left), ch(U'c')}},
      {"Yes, 名前!", {Typed{"Yes, 名前!"}}},
      {"a\rb c", {ch(U'a'), key(Key::Enter), Typed{"b c"}}},
      {"x\x1bqy", {ch(U'x'), ch(U'q', false, false, true), ch(U'y')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    // Compared without as_keys, which would hide the difference between a run and single keys.
    EXPECT_EQ(decode(c.bytes).events, c.want);
  }
}

// A key after a sequence of each length; only those longer than the bound
// are dropped, and the key is read as usual in every case.
TEST(KeyDecoder, EverySequenceEndsAndTheNextKeyIsRead) {
  // kind is the name the drop record must carry; the one-byte and the two-byte CSI introducer
  // share it.
  struct Form {
    const char* name;
    std::string start, end;
    std::string_view kind;
  } forms[] = {
      {"CSI", "\x1b[", "m", "CSI"},
      {"C1 CSI", "\x9b", "m", "CSI"},
      {"OSC with BEL", "\x1b]", "\x07", "OSC"},
      {"OSC with ST", "\x1b]", "\x1b\\", "OSC"},
      {"DCS", "\x1bP", "\x1b\\", "DCS"},
      {"APC", "\x1b_", "\x1b\\", "APC"},
      {"PM", "\x1b^", "\x07", "PM"},
  };
  const std::vector<Event> q{ch(U'q')};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    // Starts at the bare introducer and terminator, 3 bytes for ESC [ m, and goes up byte by byte,
    // so that being off by one at the bound would show.
    for (std::size_t length = f.start.size() + f.end.size(); length <= 4096; ++length) {
      std::string seq = f.start + std::string(length - f.start.size() - f.end.size(), '1') + f.end;
      const auto got = decode(seq + "q");
      ASSERT_EQ(got.events, q) << length << " bytes";
      // The recorded size is that of the whole sequence, introducer and terminator included.
      // Exactly kMaxSequence bytes still pass without a record.
      const auto want = length > KeyDecoder::kMaxSequence
                            ? std::vector<Dropped>{{Why::TooLong, f.kind, length}}
                            : std::vector<Dropped>{};
      ASSERT_EQ(got.dropped, want) << length << " bytes";
    }
  }
}

TEST(KeyDecoder, AKeyReportIsDecodedUpToTheBound) {
  // ESC [ 0…0 1 ; 5 A: Ctrl+Up however many zeros lead, while it fits.
  for (std::size_t length = 6; length <= 4096; ++length) {
    // ESC [ 1;5A without padding is 6 bytes, so length - 6 zeros bring it to the wanted length;
    // 0001 still reads as 1.
    const std::string seq = "\x1b[" + std::string(length - 6, '0') + "1;5A";
    const auto got = decode(seq + "q");
    // Past the bound the report is given up as a whole, yet the q after it must still arrive.
    const std::vector<Event> want = length <= KeyDecoder::kMaxSequence
                                        ? std::vector<Event>{key(Key::Up, false, true), ch(U'q')}
                                        : std::vector<Event>{ch(U'q')};
    ASSERT_EQ(got.events, want) << length << " bytes";
  }
}

// The wait runs out exactly kEscWait after the feed: one millisecond earlier the bytes are still
// held, and at the deadline they go as one drop record and no keys.
TEST(KeyDecoder, AnUnterminatedSequenceIsDroppedAfterTheWait) {
  struct Form {
    std::string start;
    std::string_view kind;
  } forms[] = {{"\x1b[", "CSI"}, {"\x1bO", "SS3"}, {"\x1b]", "OSC"}, {"\x1bP", "DCS"},
               {"\x1b_", "APC"}, {"\x1b^", "PM"},  {"\x1bX", "SOS"}, {"\x9b", "CSI"},
               {"\x9d", "OSC"},  {"\x90", "DCS"},  {"\x9f", "APC"}};
  for (const auto& f : forms) {
    // From a single byte of content to thousands: a sequence that lacks its end is recorded as
    // CutShort at each of these sizes.
    for (std::size_t content : {1u, 254u, 255u, 300u, 4096u}) {
      SCOPED_TRACE(testing::PrintToString(f.start) + " + " + std::to_string(content));
      async::ManualClock clock;
      KeyDecoder d;
      std::vector<Event> events;
      d.feed(f.start + std::string(content, '1'), clock.now(), events);
      clock.advance(KeyDecoder::kEscWait - 1ms);
      d.expire(clock.now(), events);
      EXPECT_TRUE(d.deadline());
      clock.advance(1ms);
      d.expire(clock.now(), events);
      EXPECT_FALSE(d.deadline());
      // The size counts the introducer too: ESC [ with 254 bytes of content is 256.
      EXPECT_EQ(d.take_dropped(),
                (std::vector<Dropped>{{Why::CutShort, f.kind, f.start.size() + content}}));
      d.feed("q", clock.now(), events);
      // The list holds nothing but this q, so none of the content came out as keys and the decoder
      // is back to plain reading.
      EXPECT_EQ(events, std::vector<Event>{ch(U'q')});
    }
  }
}

// Crosses 44 middles (16 intermediates in two forms, 4 markers in three) with 63 final bytes and 2
// introducers, 5544 sequences in total. The decoder must find the end even of sequences it has no
// meaning for, or the q would be swallowed or part of the sequence typed.
TEST(KeyDecoder, EveryIntermediateAndPrivateMarkerWithEveryFinalIsNoKey) {
  std::vector<std::string> middles;
  for (char i = 0x20; i <= 0x2f; ++i) {
    middles.push_back(std::string(1, i));
    middles.push_back(std::string("1;5") + i);
  }
  for (char p : {'<', '=', '>', '?'}) {
    middles.push_back(std::string(1, p));
    middles.push_back(std::string(1, p) + "1;5");
    middles.push_back(std::string(1, p) + "1 ");
  }
  for (const auto& start : {std::string("\x1b["), std::string("\x9b")}) {
    for (const auto& middle : middles) {
      // The loop can end because 0x7f, the value after the last final byte, still fits a signed
      // char.
      for (char final = 0x40; final <= 0x7e; ++final) {
        const std::string seq = start + middle + final;
        // With a middle, the final M takes no bytes after it, unlike the bare ESC [ M in the key
        // table.
        ASSERT_EQ(decode(seq + "q").events, std::vector<Event>{ch(U'q')})
            << testing::PrintToString(seq);
      }
    }
  }
}

TEST(KeyDecoder, ALoneEscIsAKeyOnceTheWaitPassed) {
  async::ManualClock clock;
  KeyDecoder d;
  std::vector<Event> events;
  d.feed("\x1b", clock.now(), events);
  // The wait counts from the read that brought the Esc.
  EXPECT_EQ(d.deadline(), clock.now() + KeyDecoder::kEscWait);
  clock.advance(KeyDecoder::kEscWait - 1ms);
  d.expire(clock.now(), events);
  EXPECT_TRUE(events.empty());
  // More after the wait: Esc first, then a key of its own.
  clock.advance(1ms);
  // expire is not called at this moment: feed itself must settle the overdue Esc before it looks
  // at the new bytes, or ESC [ A would read as the Up key.
  d.feed("[A", clock.now(), events);
  EXPECT_EQ(events, (std::vector<Event>{key(Key::Esc), Typed{"[A"}}));
}

// Bytes that came after a gap.
struct Read {
  // Waited before the bytes are fed; cutting a read into pieces later does not add to it.
  std::chrono::milliseconds gap;
  std::string bytes;
};

struct PasteCase {
  const char* name;
  std::vector<Read> reads;
  std::vector<Event> want;
};

// The notices of a paste depend on the reads; they have a test of their
// own.
std::vector<Event> without_notices(const std::vector<Event>& events) {
  std::vector<Event> out;
  // as_keys comes first because cutting the reads splits typed runs as well; the expected lists go
  // through the same function.
  for (const auto& e : as_keys(events))
    if (!std::holds_alternative<PasteNotice>(e)) out.push_back(e);
  return out;
}

// Markers nest: a start marker inside a paste calls for one more end marker, and the inner ones
// stay in the text. With three starts in a row, the first two ends are text and the third closes
// the paste. The way out of an unfinished paste is Ctrl+C or Esc, but just after a pause of
// kEscWait, and the Esc must then stay alone for another kEscWait. Such a Ctrl+C is also reported
// as a key, while the Esc is not.
TEST(KeyDecoder, APasteIsTheTextBetweenItsMarkersHoweverLongTheGaps) {
  // Several cases come in pairs around this value: after wait - 1ms the bytes still count as one
  // stream, after wait there was a pause.
  constexpr auto wait = KeyDecoder::kEscWait;
  const PasteCase cases[] = {
      {"a paste between keys",
       {{0ms, "a\x1b[200~x\ny\x1b[201~b"}},
       {ch(U'a'), Paste{"x\ny"}, ch(U'b')}},
      {"an empty paste", {{0ms, "\x1b[200~\x1b[201~"}}, {Paste{""}}},
      {"the start marker cut",
       {{0ms, "a\x1b[2"}, {0ms, "00~xy\x1b[201~"}},
       {ch(U'a'), Paste{"xy"}}},
      {"a paste over many reads",
       {{0ms, "\x1b[200~ab"}, {0ms, "cd"}, {0ms, "e\x1b[201~"}},
       {Paste{"abcde"}}},
      {"an escape inside a paste is text",
       {{0ms, "\x1b[200~\x1b[A\x1b\x1b[20\x1b[2\x1b[201~"}},
       {Paste{"\x1b[A\x1b\x1b[20\x1b[2"}}},
      {"two pastes", {{0ms, "\x1b[200~a\x1b[201~\x1b[200~b\x1b[201~"}}, {Paste{"a"}, Paste{"b"}}},
      // A stall inside the start marker: what came before the wait is
      // taken as it is, but what follows of the marker still opens the
      // paste, so none of its text is keys.
      {"the start marker cut after its Esc by just less than the wait",
       {{0ms, "a\x1b"}, {wait - 1ms, "[200~d y\x1b[201~q"}},
       {ch(U'a'), Paste{"d y"}, ch(U'q')}},
      {"the start marker cut after its Esc by the wait",
       {{0ms, "a\x1b"}, {wait, "[200~d y\x1b[201~q"}},
       {ch(U'a'), key(Key::Esc), Paste{"d y"}, ch(U'q')}},
      {"the start marker cut after Esc [ by the wait",
       {{0ms, "\x1b["}, {wait, "200~d\x1b[201~"}},
       {ch(U'[', false, false, true), Paste{"d"}}},
      {"the start marker in pieces an hour apart",
       {{0ms, "\x1b[2"}, {1h, "0"}, {1h, "0~d y"}, {1h, "\x1b[201~q"}},
       {Paste{"d y"}, ch(U'q')}},
      {"a key after a cut start marker: what was held is keys",
       {{0ms, "\x1b"}, {wait, "[20x"}},
       {key(Key::Esc), Typed{"[20x"}}},
      {"an end marker cut after its Esc outside a paste is nothing",
       {{0ms, "\x1b"}, {wait, "[2"}, {1h, "01~1"}},
       {key(Key::Esc), ch(U'1')}},
      {"an end marker alone is nothing", {{0ms, "\x1b[201~z"}}, {ch(U'z')}},
      {"a stalled link",
       {{0ms, "\x1b[200~see the log\r"}, {800ms, "ready yes\x1b[201~q"}},
       {Paste{"see the log\rready yes"}, ch(U'q')}},
      {"a gap of an hour", {{0ms, "\x1b[200~ab"}, {3600s, "c\x1b[201~"}}, {Paste{"abc"}}},
      {"the end marker cut by a gap",
       {{0ms, "\x1b[200~xy\x1b[20"}, {3600s, "1~z"}},
       {Paste{"xy"}, ch(U'z')}},
      {"a paste inside a paste",
       {{0ms, "\x1b[200~A \x1b[200~B \x1b[201~ready yes\x1b[201~q"}},
       {Paste{"A \x1b[200~B \x1b[201~ready yes"}, ch(U'q')}},
      {"two levels, cut by gaps",
       {{0ms, "\x1b[200~\x1b[200~\x1b[200~a\x1b[201~"}, {1s, "\x1b[201~"}, {1s, "b\x1b[201~c"}},
       {Paste{"\x1b[200~\x1b[200~a\x1b[201~\x1b[201~b"}, ch(U'c')}},
      {"a start marker left open keeps the paste",
       {{0ms, "\x1b[200~a\x1b[200~b\x1b[201~"}, {1s, "dy"}},
       {}},
      {"a pasted Ctrl+C is text", {{0ms, "\x1b[200~a\x03b\x1b[201~"}}, {Paste{"a\x03b"}}},
      {"Ctrl+C just before the pause is text",
       {{0ms, "\x1b[200~abc"}, {wait - 1ms, "\x03q\x1b[201~"}},
       {Paste{"abc\x03q"}}},
      {"Ctrl+C after the pause drops the paste and quits",
       {{0ms, "\x1b[200~abc"}, {wait, "\x03q"}},
       {ch(U'c', false, true), ch(U'q')}},
      {"Esc just before the pause is text",
       {{0ms, "\x1b[200~abc"}, {wait - 1ms, "\x1b"}, {1s, "q\x1b[201~"}},
       {Paste{"abc\x1bq"}}},
      {"a lone Esc after the pause drops the paste",
       {{0ms, "\x1b[200~abc"}, {wait, "\x1b"}, {wait, "q"}},
       {ch(U'q')}},
      {"an Esc after the pause with more just before the wait is text",
       {{0ms, "\x1b[200~abc"}, {wait, "\x1b"}, {wait - 1ms, "q\x1b[201~"}},
       {Paste{"abc\x1bq"}}},
      {"the end marker cut after its Esc by less than the wait",
       {{0ms, "\x1b[200~abc"}, {wait, "\x1b"}, {wait - 1ms, "[201~"}},
       {Paste{"abc"}}},
      // No pause is told from the operator's Esc: past the wait the paste
      // is dropped, and what is left of the marker is no key, however late.
      {"the end marker cut after its Esc by the wait",
       {{0ms, "\x1b[200~abc"}, {wait, "\x1b"}, {wait, "[201~q"}},
       {ch(U'q')}},
      {"the rest of the end marker in pieces an hour apart",
       {{0ms, "\x1b[200~abc"}, {wait, "\x1b"}, {1h, "[2"}, {1h, "01"}, {1h, "~"}, {1h, "1"}},
       {ch(U'1')}},
      {"a key after the Esc ends what is taken for the marker",
       {{0ms, "\x1b[200~abc"}, {wait, "\x1b"}, {wait, "[2x"}, {1s, "01~"}},
       {ch(U'x'), Typed{"01~"}}},
      {"a marker inside it cut after its Esc: the rest stays no keys",
       {{0ms, "\x1b[200~a\x1b[200~b"}, {wait, "\x1b"}, {wait, "[201~d y"}, {1s, "\x1b[201~q"}},
       {ch(U'q')}},
      {"a start marker cut after its Esc: the rest stays no keys",
       {{0ms, "\x1b[200~a"}, {wait, "\x1b"}, {wait, "[200~d\x1b[201~y"}, {1s, "\x1b[201~q"}},
       {ch(U'q')}},
      // The key reports of kitty and of modifyOtherKeys are text inside a
      // paste, also after a pause: only a terminal's bytes of its own are
      // the operator's way out.
      {"Ctrl+C and Esc as key reports are text",
       {{0ms, "\x1b[200~a\x1b[99;5u\x1b[27u\x1b[27;5;99~"},
        {wait, "\x1b[99;5u"},
        {wait, "\x1b[27;5;99~\x1b[201~"}},
       {Paste{"a\x1b[99;5u\x1b[27u\x1b[27;5;99~\x1b[99;5u\x1b[27;5;99~"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, byte by byte and in threes, so that markers are split at many places. The clock
    // stands still between the pieces, so cutting a read does not turn into a pause.
    for (std::size_t cut : {0u, 1u, 3u}) {
      async::ManualClock clock;
      KeyDecoder d;
      std::vector<Event> got;
      for (const auto& r : c.reads) {
        // expire is not called after a gap, so feed has to settle on its own what became overdue
        // in the meantime.
        clock.advance(r.gap);
        const std::size_t n = cut == 0 ? r.bytes.size() : cut;
        for (std::size_t at = 0; at < r.bytes.size(); at += n)
          d.feed(std::string_view(r.bytes).substr(at, n), clock.now(), got);
      }
      // Settles what is still held at the end, such as a lone Esc. An open paste gives no event,
      // which is why the case with a start marker left open wants an empty list.
      if (auto due = d.deadline()) d.expire(*due, got);
      EXPECT_EQ(without_notices(got), without_notices(c.want)) << "reads of " << cut;
    }
  }
}

// Notices tell of a paste that spans reads; one that begins and ends within a single read gives
// just its text. The reads are fed uncut here and compared with the notices in place.
TEST(KeyDecoder, APasteStillComingIsAnnouncedAndSoIsItsEnd) {
  using State = PasteNotice::State;
  // In the last case Esc drops a paste two markers deep. The late [201~ closes the inner one, c
  // belongs to the outer one and brings Receiving again, and the final end marker gives Ended
  // without a Paste, since the text was dropped.
  const PasteCase cases[] = {
      {"in one read", {{0ms, "\x1b[200~abc\x1b[201~"}}, {Paste{"abc"}}},
      {"over reads",
       {{0ms, "\x1b[200~ab"}, {1s, "c"}, {1s, "\x1b[201~"}},
       {PasteNotice{State::Receiving}, Paste{"abc"}, PasteNotice{State::Ended}}},
      {"dropped by Esc",
       {{0ms, "\x1b[200~ab"}, {1s, "\x1b"}, {1s, "q"}},
       {PasteNotice{State::Receiving}, PasteNotice{State::Dropped}, ch(U'q')}},
      {"dropped by Ctrl+C",
       {{0ms, "\x1b[200~ab"}, {1s, "\x03"}},
       {PasteNotice{State::Receiving}, PasteNotice{State::Dropped}, ch(U'c', false, true)}},
      {"dropped by Esc, then going on after a marker inside it",
       {{0ms, "\x1b[200~a\x1b[200~b"}, {1s, "\x1b"}, {1s, "[201~c"}, {1s, "\x1b[201~"}},
       {PasteNotice{State::Receiving}, PasteNotice{State::Dropped}, PasteNotice{State::Receiving},
        PasteNotice{State::Ended}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    async::ManualClock clock;
    KeyDecoder d;
    std::vector<Event> got;
    for (const auto& r : c.reads) {
      clock.advance(r.gap);
      d.feed(r.bytes, clock.now(), got);
    }
    EXPECT_EQ(got, c.want);
  }
  // A paste dropped is logged as cut short, with its size.
  async::ManualClock clock;
  KeyDecoder d;
  std::vector<Event> got;
  d.feed("\x1b[200~abcd", clock.now(), got);
  clock.advance(1s);
  d.feed("\x1b", clock.now(), got);
  // The Esc came after a pause, so it is held with a wait of its own, counted from its arrival and
  // not from the start of the paste.
  EXPECT_EQ(d.deadline(), clock.now() + KeyDecoder::kEscWait);
  d.expire(*d.deadline(), got);
  EXPECT_FALSE(d.in_paste());
  // Four bytes for abcd; neither the start marker nor the Esc is counted.
  const std::vector<Dropped> want = {Dropped{Why::CutShort, "paste", 4}};
  EXPECT_EQ(d.take_dropped(), want);
}

TEST(KeyDecoder, APasteEndsAtItsBoundAndTheRestOfItIsDropped) {
  // One below the bound, at it, one above and far above, to pin the bound to the byte.
  for (std::size_t size : {KeyDecoder::kMaxPaste - 1, KeyDecoder::kMaxPaste,
                           KeyDecoder::kMaxPaste + 1, 3 * KeyDecoder::kMaxPaste}) {
    SCOPED_TRACE(size);
    async::ManualClock clock;
    KeyDecoder d;
    std::vector<Event> events;
    d.feed(kPasteStart, clock.now(), events);
    const std::string chunk(64 << 10, 'x');
    // Three bytes are kept back for the "yes" sent after the gap, so the paste comes to size bytes
    // in total. With size one above the bound, kMaxPaste - 2 bytes come first, y and e fill the
    // paste and s is dropped.
    for (std::size_t left = size - 3; left > 0;) {
      const std::size_t n = std::min(left, chunk.size());
      d.feed(std::string_view(chunk).substr(0, n), clock.now(), events);
      left -= n;
    }
    // The last bytes after a gap: past the bound, the rest is dropped up to
    // the end marker, however long the gaps.
    clock.advance(1h);
    d.feed("yes", clock.now(), events);
    d.feed(std::string(kPasteEnd) + "q", clock.now(), events);
    events = without_notices(events);
    // Exactly two events: the paste, and the q read as a key again after the end marker. Bytes
    // past the bound must not turn into keys, nor may the late "yes".
    ASSERT_EQ(events.size(), 2u);
    const auto* paste = std::get_if<Paste>(&events[0]);
    ASSERT_TRUE(paste);
    // A paste that is too long is shortened to the bound, not thrown away.
    EXPECT_EQ(paste->text.size(), std::min(size, KeyDecoder::kMaxPaste));
    EXPECT_EQ(events[1], Event(ch(U'q')));
    const auto dropped = d.take_dropped();
    if (size > KeyDecoder::kMaxPaste) {
      // One record, however many chunks were lost.
      ASSERT_EQ(dropped.size(), 1u);
      EXPECT_EQ(dropped[0].why, Why::PasteTooLong);
    } else {
      EXPECT_TRUE(dropped.empty());
    }
  }
}

TEST(KeyDecoder, APasteCutAtItsBoundKeepsWholeCharacters) {
  // One byte short of the bound, so just the first of the three UTF-8 bytes of 中 would fit. The
  // character is left out whole and the paste stays at kMaxPaste - 1 bytes.
  const std::string fill(KeyDecoder::kMaxPaste - 1, 'x');
  const std::string bytes = std::string(kPasteStart) + fill + "中" + std::string(kPasteEnd);
  // In one read, and in two split at each byte of the character the bound
  // cuts, so that its first bytes fill the paste in the first read.
  for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(split);
    async::ManualClock clock;
    KeyDecoder d;
    std::vector<Event> events;
    // A split of 1 ends the first read after the first byte of 中, a split of 3 after its last. For
    // 0 the first read takes everything and the second is empty, which must add no event.
    const std::size_t at = split == 0 ? bytes.size() : kPasteStart.size() + fill.size() + split;
    d.feed(std::string_view(bytes).substr(0, at), clock.now(), events);
    d.feed(std::string_view(bytes).substr(at), clock.now(), events);
    events = without_notices(events);
    ASSERT_EQ(events.size(), 1u);
    // Compared as a bool, so a failure does not print two texts as long as the bound.
    EXPECT_TRUE(std::get<Paste>(events[0]).text == fill) << "a cut character";
  }
}

}  // namespace
}  // namespace tessild::tui::term
