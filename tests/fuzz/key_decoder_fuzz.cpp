// Fuzz target of the terminal key decoder: the first byte picks where the
// rest is cut into reads. The keys must be the same for the whole input in
// one read; no paste may pass the decoder's bound; once the deadline has
// passed nothing is held but an open paste; inside one, a key is text; a
// lone Esc after a pause ends it, and the rest of an end marker after that
// Esc is no key; and outside one, a key typed after that is read as that
// key, whatever came before. The same input in reads with gaps between
// them keeps all but the first.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "tui/term/decoder.hpp"

namespace {

namespace term = tessild::tui::term;
using term::Event;
using term::KeyDecoder;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Typed runs as the keys they stand for: a cut may split a run. The
// notices of a paste still coming depend on the cuts.
void add(std::vector<Event>& out, Event e) {
  if (std::holds_alternative<term::PasteNotice>(e)) return;
  const auto* typed = std::get_if<term::Typed>(&e);
  if (!typed) {
    if (const auto* paste = std::get_if<term::Paste>(&e);
        paste && paste->text.size() > KeyDecoder::kMaxPaste)
      fail("a paste passed the bound");
    out.push_back(std::move(e));
    return;
  }
  if (typed->text.size() < 2) fail("a typed run of less than two characters");
  for (std::size_t pos = 0; pos < typed->text.size();) {
    const char32_t c = tessild::text::next_char_lossy(typed->text, pos);
    out.push_back(term::KeyEvent{term::KeyCode::character(c), tessild::text::is_upper_case(c)});
  }
}

// With `gaps`, the reads come after gaps of none, just below the Esc wait,
// the wait itself or an hour, as the seed picks: the keys then differ, but
// the rest holds.
std::vector<Event> decode(std::string_view bytes, unsigned cut_seed, bool gaps = false) {
  KeyDecoder d;
  KeyDecoder::time_point now{};
  std::vector<Event> raw, out;
  for (std::size_t at = 0, k = 0; at < bytes.size(); ++k) {
    const std::size_t n = cut_seed == 0 ? bytes.size() : 1 + (cut_seed * (k + 1) * 7919) % 16;
    if (gaps) {
      static constexpr KeyDecoder::time_point::duration kGaps[] = {
          {},
          KeyDecoder::kEscWait - std::chrono::milliseconds(1),
          KeyDecoder::kEscWait,
          std::chrono::hours(1)};
      now += kGaps[(cut_seed * (k + 1) * 104729) % 4];
      if (d.deadline() && now >= *d.deadline()) d.expire(now, raw);
    }
    d.feed(bytes.substr(at, n), now, raw);
    at += n;
  }
  if (auto due = d.deadline()) d.expire(*due, raw);
  if (d.deadline()) fail("bytes held after the deadline");
  auto later = now + std::chrono::hours(1);
  std::vector<Event> after;
  if (d.in_paste()) {
    d.feed("q", now, after);
    for (const auto& e : after)
      if (!std::holds_alternative<term::Paste>(e)) fail("a key inside a paste was no text");
    after.clear();
    d.feed("\x1b", later, after);
    const auto due = d.deadline();
    if (!due) fail("a lone Esc inside a paste has no deadline");
    d.expire(*due, after);
    if (d.in_paste()) fail("a lone Esc did not end a paste");
    for (const auto& e : after)
      if (!std::holds_alternative<term::PasteNotice>(e)) fail("a lone Esc ending a paste acted");
    after.clear();
    // The rest of an end marker after that Esc, however late, is no key.
    later += std::chrono::hours(1);
    d.feed(term::kPasteEnd.substr(1), later, after);
    if (d.in_paste()) {
      // It ended a paste inside the paste: the rest of that one is dropped
      // by a lone Esc again.
      later += std::chrono::hours(1);
      d.feed("\x1b", later, after);
      if (const auto again = d.deadline()) d.expire(*again, after);
      if (d.in_paste()) fail("a lone Esc did not end a paste");
    }
    for (const auto& e : after)
      if (!std::holds_alternative<term::PasteNotice>(e)) fail("the rest of an end marker acted");
    after.clear();
    later += std::chrono::hours(1);
  }
  // What follows is read as usual. After gaps, bytes held as the rest of a
  // marker the wait cut may come first, as the keys they were.
  d.feed("q", later, after);
  const Event q = term::KeyEvent{term::KeyCode::character(U'q')};
  if (!gaps && (after.size() != 1 || after[0] != q))
    fail("a key after the input was not read as itself");
  std::vector<Event> keys;
  for (auto& e : after) add(keys, std::move(e));
  if (keys.empty() || keys.back() != q) fail("a key after the input was not read as itself");
  for (auto& e : raw) add(out, std::move(e));
  (void)d.take_dropped();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (decode(bytes, 0) != decode(bytes, data[0])) fail("cutting the reads changed the keys");
  (void)decode(bytes, data[0], true);
  return 0;
}
