#include "tui/term/decoder.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"

namespace tessild::tui::term {
namespace {

constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCtrlC = 0x03;
constexpr char32_t kReplacement = 0xFFFD;

// A parameter above this is no key's.
constexpr std::uint32_t kMaxParameter = 0x10FFFF;
constexpr std::size_t kMaxParameters = 8;
constexpr std::size_t kMaxSubParameters = 4;

// One parameter of a sequence: its sub-parameters (split by ':'), each
// absent or a number.
struct Parameter {
  std::array<std::optional<std::uint32_t>, kMaxSubParameters> sub{};
  std::size_t count = 0;
  std::optional<std::uint32_t> value() const { return sub[0]; }
};

struct Parameters {
  std::array<Parameter, kMaxParameters> list{};
  std::size_t count = 0;
  bool valid = true;
};

// Parameter bytes: digits split by ';' and ':'; no private marker, no
// intermediate byte. Anything else is no key.
Parameters parse_parameters(const unsigned char* bytes, std::size_t size) {
  Parameters p;
  if (size == 0) return p;
  p.count = 1;
  p.list[0].count = 1;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char b = bytes[i];
    Parameter& cur = p.list[p.count - 1];
    if (text::is_ascii_digit(static_cast<char>(b))) {
      auto& v = cur.sub[cur.count - 1];
      const std::uint32_t next = v.value_or(0) * 10 + (b - '0');
      if (next > kMaxParameter) {
        p.valid = false;
        return p;
      }
      v = next;
    } else if (b == ';') {
      if (p.count == kMaxParameters) {
        p.valid = false;
        return p;
      }
      ++p.count;
      p.list[p.count - 1].count = 1;
    } else if (b == ':') {
      if (cur.count == kMaxSubParameters) {
        p.valid = false;
        return p;
      }
      ++cur.count;
    } else {
      p.valid = false;
      return p;
    }
  }
  return p;
}

// The xterm modifier parameter (1 + Shift 1, Alt 2, Control 4, Meta 8,
// Super 16, Hyper 32; the lock states 64 and 128 are no modifiers) and the
// event kind of its sub-parameter. Nothing for a modifier no key of the
// panel can carry: such a key does nothing.
std::optional<KeyEvent> with_modifiers(KeyCode code, const Parameter* mods) {
  KeyEvent e{code};
  if (!mods || !mods->value()) return e;
  const std::uint32_t m = *mods->value();
  if (m == 0 || m > 256) return std::nullopt;
  const std::uint32_t bits = (m - 1) & ~std::uint32_t{64 | 128};
  if (bits & ~std::uint32_t{7}) return std::nullopt;
  e.shift = bits & 1;
  e.alt = bits & 2;
  e.ctrl = bits & 4;
  if (mods->count > 1 && mods->sub[1]) {
    switch (*mods->sub[1]) {
      case 1:
        break;
      case 2:
        e.kind = KeyKind::Repeat;
        break;
      case 3:
        e.kind = KeyKind::Release;
        break;
      default:
        return std::nullopt;
    }
  }
  return e;
}

// A key named by the character code of CSI u and of xterm's
// modifyOtherKeys form.
std::optional<KeyCode> key_of_code(std::uint32_t code) {
  switch (code) {
    case 8:
    case 127:
      return Key::Backspace;
    case 9:
      return Key::Tab;
    case 13:
      return Key::Enter;
    case 27:
      return Key::Esc;
    default:
      break;
  }
  const auto c = static_cast<char32_t>(code);
  if (text::is_control(c) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
  // The private-use plane's keys (keypad, media, lone modifiers) are none
  // of the panel's.
  if (c >= 0xE000 && c <= 0xF8FF) return std::nullopt;
  return KeyCode::character(c);
}

// CSI n ~ as the VT220 and xterm number them. 1 and 4 are Find and Select
// there, but the terminals that send them (tmux, screen, PuTTY, the Linux
// console) mean Home and End; 7 and 8 are rxvt's.
std::optional<KeyCode> key_of_tilde(std::uint32_t n) {
  switch (n) {
    case 1:
    case 7:
      return Key::Home;
    case 2:
      return Key::Insert;
    case 3:
      return Key::Delete;
    case 4:
    case 8:
      return Key::End;
    case 5:
      return Key::PageUp;
    case 6:
      return Key::PageDown;
    default:
      break;
  }
  // F1-F20, skipping the gaps of the VT220's numbering.
  static constexpr std::uint8_t kFunctionAt[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                                 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (std::size_t i = 0; i < std::size(kFunctionAt); ++i)
    if (n == kFunctionAt[i]) return KeyCode::function(static_cast<std::uint8_t>(i + 1));
  return std::nullopt;
}

// The final byte of CSI and SS3 keys: arrows, Home, End, F1-F4, BackTab.
std::optional<KeyCode> key_of_final(unsigned char final) {
  switch (final) {
    case 'A':
      return Key::Up;
    case 'B':
      return Key::Down;
    case 'C':
      return Key::Right;
    case 'D':
      return Key::Left;
    case 'H':
      return Key::Home;
    case 'F':
      return Key::End;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return KeyCode::function(static_cast<std::uint8_t>(final - 'P' + 1));
    default:
      return std::nullopt;
  }
}

KeyEvent plain(char32_t c, bool alt = false) {
  // The terminal sends the letter itself; Shift is what typed it.
  return KeyEvent{KeyCode::character(c), text::is_upper_case(c), false, alt};
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, time_point now, std::vector<Event>& out) {
  expire(now, out);
  if (bytes.empty()) return;
  // Only the first byte of a read can come after a pause.
  bool after_pause = now - last_ >= kEscWait;
  last_ = now;
  while (!bytes.empty()) {
    if (in_paste()) {
      bytes.remove_prefix(paste(bytes, std::exchange(after_pause, false), out));
      continue;
    }
    after_pause = false;
    byte(static_cast<unsigned char>(bytes.front()), out);
    bytes.remove_prefix(1);
  }
  flush_run(out);
  if (in_paste() && !std::exchange(announced_, true))
    out.emplace_back(PasteNotice{PasteNotice::State::Receiving});
}

std::optional<KeyDecoder::time_point> KeyDecoder::deadline() const {
  switch (state_) {
    case State::Ground:
    case State::PasteHead:
    case State::PasteTail:
      return std::nullopt;
    case State::Paste:
    case State::PasteDropped:
      if (marker_ == 1 && lone_esc_) return last_ + kEscWait;
      return std::nullopt;
    default:
      return last_ + kEscWait;
  }
}

void KeyDecoder::expire(time_point now, std::vector<Event>& out) {
  const auto due = deadline();
  if (!due || now < *due) return;
  settle(out);
  flush_run(out);
}

void KeyDecoder::byte(unsigned char b, std::vector<Event>& out) {
  switch (state_) {
    case State::Ground:
      ground(b, out);
      return;
    case State::Utf8:
      utf8(b, out);
      return;
    case State::Escape:
      escape(b, out);
      return;
    case State::Csi:
    case State::Ss3:
      sequence(b, out);
      return;
    case State::String:
    case State::StringEscape:
      string(b, out);
      return;
    case State::Mouse:
      if (--mouse_left_ == 0) state_ = State::Ground;
      return;
    case State::PasteHead:
      paste_head(b, out);
      return;
    case State::PasteTail:
      paste_tail(b, out);
      return;
    case State::Paste:
    case State::PasteDropped:
      return;  // taken by paste()
  }
}

void KeyDecoder::ground(unsigned char b, std::vector<Event>& out) {
  if (b == kEsc) {
    state_ = State::Escape;
  } else if (b < 0x20 || b == 0x7f) {
    control(b, false, out);
  } else if (b < 0x80) {
    character(b, false, out);
  } else if (b < 0xa0) {
    c1(b);
  } else if (b >= 0xc2 && b <= 0xf4) {
    start_utf8(b, false);
  } else {
    character(kReplacement, false, out);
  }
}

void KeyDecoder::escape(unsigned char b, std::vector<Event>& out) {
  state_ = State::Ground;
  switch (b) {
    case '[':
      begin(State::Csi, "CSI", 2);
      break;
    case 'O':
      begin(State::Ss3, "SS3", 2);
      break;
    case ']':
      begin(State::String, "OSC", 2);
      break;
    case 'P':
      begin(State::String, "DCS", 2);
      break;
    case '_':
      begin(State::String, "APC", 2);
      break;
    case '^':
      begin(State::String, "PM", 2);
      break;
    case 'X':
      begin(State::String, "SOS", 2);
      break;
    case kEsc:
      // Esc pressed twice: the first alone, the second may start more.
      key(KeyEvent{Key::Esc}, out);
      state_ = State::Escape;
      break;
    default:
      if (b < 0x20 || b == 0x7f) {
        control(b, true, out);
      } else if (b < 0x80) {
        character(b, true, out);
      } else if (b >= 0xc2 && b <= 0xf4) {
        start_utf8(b, true);
      } else {
        key(KeyEvent{Key::Esc}, out);
        ground(b, out);
      }
      return;
  }
  if (state_ != State::Ground) {
    seven_bit_ = true;
    intro_ = b;
  }
}

void KeyDecoder::c1(unsigned char b) {
  switch (b) {
    case 0x9b:
      begin(State::Csi, "CSI", 1);
      break;
    case 0x8f:
      begin(State::Ss3, "SS3", 1);
      break;
    case 0x9d:
      begin(State::String, "OSC", 1);
      break;
    case 0x90:
      begin(State::String, "DCS", 1);
      break;
    case 0x9f:
      begin(State::String, "APC", 1);
      break;
    case 0x9e:
      begin(State::String, "PM", 1);
      break;
    case 0x98:
      begin(State::String, "SOS", 1);
      break;
    default:
      return;  // no key: a stray ST or another control of the terminal's
  }
  seven_bit_ = false;
}

void KeyDecoder::begin(State state, std::string_view kind, std::size_t intro) {
  state_ = state;
  kind_ = kind;
  length_ = intro;
  held_size_ = 0;
  fresh_ = true;
  console_ = false;
}

void KeyDecoder::drop(Dropped::Why why) {
  dropped_.push_back(Dropped{why, kind_, length_});
}

void KeyDecoder::sequence(unsigned char b, std::vector<Event>& out) {
  if (b < 0x20 || b > 0x7e) {
    // A control, or a byte no sequence holds, cuts it short: it is a key of
    // its own (Esc, Ctrl+C, Enter), so that typing gets out of a stuck one.
    settle(out);
    byte(b, out);
    return;
  }
  ++length_;
  if (state_ == State::Csi && b == '[' && std::exchange(fresh_, false)) {
    // The Linux console's F1-F5, ESC [ [ A to E: the letter is the final.
    console_ = true;
    return;
  }
  fresh_ = false;
  const bool parameter = b < 0x40 && (state_ == State::Csi || b >= 0x30);
  if (parameter) {
    if (held_size_ < held_.size()) held_[held_size_++] = b;
    return;
  }
  const State was = std::exchange(state_, State::Ground);
  if (length_ > kMaxSequence) {
    drop(Dropped::Why::TooLong);
    return;
  }
  if (was == State::Csi && console_) {
    if (held_size_ == 0 && b >= 'A' && b <= 'E')
      key(KeyEvent{KeyCode::function(static_cast<std::uint8_t>(b - 'A' + 1))}, out);
  } else if (was == State::Csi) {
    finish_csi(b, out);
  } else {
    finish_ss3(b, out);
  }
}

void KeyDecoder::string(unsigned char b, std::vector<Event>& out) {
  if (state_ == State::StringEscape) {
    if (b == '\\') {
      ++length_;
      state_ = State::Ground;
      if (length_ > kMaxSequence) drop(Dropped::Why::TooLong);
      return;
    }
    // Esc and something else: the string was cut short there, and the Esc
    // begins anew.
    drop(Dropped::Why::CutShort);
    state_ = State::Escape;
    escape(b, out);
    return;
  }
  if (b == kBel) {
    ++length_;
    state_ = State::Ground;
    if (length_ > kMaxSequence) drop(Dropped::Why::TooLong);
    return;
  }
  if (b == kEsc) {
    ++length_;
    state_ = State::StringEscape;
    return;
  }
  if (b < 0x20) {
    settle(out);
    byte(b, out);
    return;
  }
  ++length_;
}

void KeyDecoder::start_utf8(unsigned char b, bool alt) {
  state_ = State::Utf8;
  utf8_alt_ = alt;
  utf8_lo_ = 0x80;
  utf8_hi_ = 0xBF;
  if (b <= 0xdf) {
    utf8_left_ = 1;
    code_point_ = b & 0x1f;
  } else if (b <= 0xef) {
    utf8_left_ = 2;
    code_point_ = b & 0x0f;
    if (b == 0xe0) utf8_lo_ = 0xA0;
    if (b == 0xed) utf8_hi_ = 0x9F;  // no encoded surrogates
  } else {
    utf8_left_ = 3;
    code_point_ = b & 0x07;
    if (b == 0xf0) utf8_lo_ = 0x90;
    if (b == 0xf4) utf8_hi_ = 0x8F;
  }
}

void KeyDecoder::utf8(unsigned char b, std::vector<Event>& out) {
  if (b < utf8_lo_ || b > utf8_hi_) {
    // The sequence so far is one replaced character; the byte starts anew.
    state_ = State::Ground;
    character(kReplacement, utf8_alt_, out);
    ground(b, out);
    return;
  }
  utf8_lo_ = 0x80;
  utf8_hi_ = 0xBF;
  code_point_ = (code_point_ << 6) | (b & 0x3f);
  if (--utf8_left_ > 0) return;
  state_ = State::Ground;
  if (code_point_ >= 0x80 && code_point_ <= 0x9f) {
    c1(static_cast<unsigned char>(code_point_));
    if (state_ != State::Ground) length_ = 2;
    return;
  }
  character(code_point_, utf8_alt_, out);
}

std::size_t KeyDecoder::paste(std::string_view bytes, bool after_pause, std::vector<Event>& out) {
  std::size_t used = 0;
  while (used < bytes.size() && in_paste()) {
    const auto b = static_cast<unsigned char>(bytes[used]);
    const bool first = after_pause && used == 0;
    if (marker_ > 0) {
      lone_esc_ = false;
      if (paste_marker(b, out)) {
        ++used;
        continue;
      }
      // Not a marker after all: what was held of it is text, and the byte
      // is looked at anew.
      paste_text((end_marker_ ? kPasteEnd : kPasteStart).substr(0, std::exchange(marker_, 0)), out);
      continue;
    }
    if (b == kCtrlC && first) {
      ++used;
      drop_paste(out);
      control(kCtrlC, false, out);
      break;
    }
    if (b == kEsc) {
      ++used;
      marker_ = 1;
      end_marker_ = false;
      lone_esc_ = first;
      continue;
    }
    const std::string_view rest = bytes.substr(used);
    const std::size_t at = rest.find('\x1b');
    paste_text(rest.substr(0, at), out);
    if (at == std::string_view::npos) return bytes.size();
    used += at;
  }
  return used;
}

bool KeyDecoder::marker_goes_on(unsigned char b) {
  // The two markers differ in one byte: there, it says which this is.
  const auto at_start = static_cast<unsigned char>(kPasteStart[marker_]);
  const auto at_end = static_cast<unsigned char>(kPasteEnd[marker_]);
  if (at_start != at_end && b == at_end) {
    end_marker_ = true;
  } else if (b != at_start) {
    return false;
  }
  ++marker_;
  return true;
}

bool KeyDecoder::paste_marker(unsigned char b, std::vector<Event>& out) {
  if (!marker_goes_on(b)) return false;
  if (marker_ < kPasteStart.size()) return true;
  marker_ = 0;
  if (!end_marker_) {
    ++paste_depth_;
    paste_text(kPasteStart, out);
  } else if (paste_depth_ > 0) {
    --paste_depth_;
    paste_text(kPasteEnd, out);
  } else {
    end_paste(out);
  }
  return true;
}

void KeyDecoder::paste_text(std::string_view part, std::vector<Event>& out) {
  paste_bytes_ += part.size();
  if (state_ != State::Paste) return;
  const std::size_t room = kMaxPaste - paste_.size();
  if (part.size() <= room) {
    paste_.append(part);
    return;
  }
  // Full: what fits, to a character's end, is the paste; the rest of it is
  // dropped. The character the bound cuts may have begun in an earlier
  // read.
  paste_.append(part.substr(0, room));
  const auto first_left_out = static_cast<unsigned char>(part[room]);
  if ((first_left_out & 0xC0) == 0x80 && !paste_.empty())
    paste_.resize(text::boundary_before(paste_, paste_.size() - 1));
  kind_ = "paste";
  length_ = paste_bytes_;
  drop(Dropped::Why::PasteTooLong);
  flush_run(out);
  out.emplace_back(Paste{std::exchange(paste_, {})});
  state_ = State::PasteDropped;
}

void KeyDecoder::after_cut_marker(std::size_t held) {
  // What the wait took: the Esc, then its '[' and the parameters held.
  marker_ = 1;
  end_marker_ = false;
  bool goes_on = held == 0 || marker_goes_on('[');
  for (std::size_t i = 0; goes_on && i + 1 < held; ++i) goes_on = marker_goes_on(held_[i]);
  if (!goes_on) {
    marker_ = 0;
    end_marker_ = false;
    return;
  }
  head_from_ = marker_;
  state_ = State::PasteHead;
}

void KeyDecoder::paste_head(unsigned char b, std::vector<Event>& out) {
  if (!marker_goes_on(b)) {
    // No marker: what was taken for more of one is keys, as is the byte.
    const std::string_view marker = end_marker_ ? kPasteEnd : kPasteStart;
    const std::string_view held = marker.substr(head_from_, marker_ - head_from_);
    marker_ = 0;
    end_marker_ = false;
    state_ = State::Ground;
    for (char c : held) ground(static_cast<unsigned char>(c), out);
    ground(b, out);
    return;
  }
  if (marker_ < kPasteStart.size()) return;
  const bool start = !end_marker_;
  marker_ = 0;
  end_marker_ = false;
  state_ = State::Ground;
  if (start) {
    flush_run(out);
    reset_paste();
    state_ = State::Paste;
  }
}

void KeyDecoder::paste_tail(unsigned char b, std::vector<Event>& out) {
  if (!marker_goes_on(b)) {
    // The Esc was the operator's; what looked like more of it is dropped.
    reset_paste();
    ground(b, out);
    return;
  }
  if (marker_ < kPasteStart.size()) return;
  marker_ = 0;
  if (end_marker_ && paste_depth_ == 0) {
    reset_paste();
    return;
  }
  // A marker inside the paste: it goes on, dropped.
  paste_depth_ = end_marker_ ? paste_depth_ - 1 : paste_depth_ + 1;
  end_marker_ = false;
  state_ = State::PasteDropped;
}

void KeyDecoder::end_paste(std::vector<Event>& out) {
  if (state_ == State::Paste) {
    flush_run(out);
    out.emplace_back(Paste{std::exchange(paste_, {})});
  }
  if (announced_) out.emplace_back(PasteNotice{PasteNotice::State::Ended});
  reset_paste();
}

void KeyDecoder::drop_paste(std::vector<Event>& out) {
  if (state_ == State::Paste) {
    kind_ = "paste";
    length_ = paste_bytes_;
    drop(Dropped::Why::CutShort);
    out.emplace_back(PasteNotice{PasteNotice::State::Dropped});
  } else {
    // Its text went out at the bound; only the rest is cut short.
    out.emplace_back(PasteNotice{PasteNotice::State::Ended});
  }
  reset_paste();
}

void KeyDecoder::reset_paste() {
  paste_.clear();
  paste_bytes_ = 0;
  paste_depth_ = 0;
  marker_ = 0;
  end_marker_ = false;
  lone_esc_ = false;
  announced_ = false;
  state_ = State::Ground;
}

void KeyDecoder::settle(std::vector<Event>& out) {
  const State was = state_;
  state_ = State::Ground;
  switch (was) {
    case State::Ground:
    case State::Mouse:
      return;
    case State::Utf8:
      character(kReplacement, utf8_alt_, out);
      return;
    case State::Escape:
      key(KeyEvent{Key::Esc}, out);
      after_cut_marker(0);
      return;
    case State::Csi:
    case State::Ss3:
    case State::String:
      // The introducer alone was Alt with its character.
      if (seven_bit_ && length_ == 2) {
        character(intro_, true, out);
        if (was == State::Csi) after_cut_marker(1);
        return;
      }
      drop(Dropped::Why::CutShort);
      if (was == State::Csi && seven_bit_ && !console_ && length_ == 2 + held_size_)
        after_cut_marker(1 + held_size_);
      return;
    case State::StringEscape:
      drop(Dropped::Why::CutShort);
      key(KeyEvent{Key::Esc}, out);
      return;
    case State::PasteHead:
    case State::PasteTail:
      state_ = was;  // it has no deadline
      return;
    case State::Paste:
    case State::PasteDropped: {
      // Only a lone Esc has a deadline inside a paste; it may yet be the
      // first byte of a marker.
      state_ = was;
      const std::size_t depth = paste_depth_;
      drop_paste(out);
      state_ = State::PasteTail;
      paste_depth_ = depth;
      marker_ = 1;
      return;
    }
  }
}

void KeyDecoder::key(KeyEvent key, std::vector<Event>& out) {
  flush_run(out);
  out.emplace_back(key);
}

void KeyDecoder::character(char32_t c, bool alt, std::vector<Event>& out) {
  if (alt || text::is_control(c)) {
    key(plain(c, alt), out);
    return;
  }
  if (run_chars_ == 0) run_first_ = c;
  text::append_utf8(run_, c);
  ++run_chars_;
}

void KeyDecoder::control(unsigned char b, bool alt, std::vector<Event>& out) {
  KeyEvent e;
  e.alt = alt;
  switch (b) {
    case 0x08:
    case 0x7f:
      e.code = Key::Backspace;
      break;
    case 0x09:
      e.code = Key::Tab;
      break;
    case 0x0d:
      e.code = Key::Enter;
      break;
    case 0x00:
      e.code = KeyCode::character(U' ');
      e.ctrl = true;
      break;
    default:
      // Ctrl with a letter (Ctrl+J for a line feed), or with \ ] ^ _.
      e.code = KeyCode::character(b <= 0x1a ? U'a' + (b - 1) : static_cast<char32_t>(b + 0x40));
      e.ctrl = true;
      break;
  }
  key(e, out);
}

void KeyDecoder::flush_run(std::vector<Event>& out) {
  if (run_chars_ == 0) return;
  if (run_chars_ == 1) {
    out.emplace_back(plain(run_first_));
    run_.clear();
  } else {
    out.emplace_back(Typed{std::exchange(run_, {})});
  }
  run_chars_ = 0;
}

void KeyDecoder::finish_csi(unsigned char final, std::vector<Event>& out) {
  const std::size_t size = std::min(held_size_, held_.size());
  if (final == 'M' && size == 0) {
    // An X10 mouse report: three raw bytes follow.
    state_ = State::Mouse;
    mouse_left_ = 3;
    return;
  }
  // A private marker or an intermediate byte makes a report, never a key.
  const Parameters p = parse_parameters(held_.data(), size);
  if (!p.valid) return;
  auto param = [&](std::size_t i) -> const Parameter* {
    return i < p.count ? &p.list[i] : nullptr;
  };
  auto value = [&](std::size_t i) { return i < p.count ? p.list[i].value() : std::nullopt; };
  std::optional<KeyEvent> e;
  if (final == '~') {
    const auto n = value(0);
    if (!n || p.list[0].count > 1) return;
    if (*n == 200 && p.count == 1) {
      flush_run(out);
      reset_paste();
      state_ = State::Paste;
      return;
    }
    if (*n == 27) {
      // xterm's modifyOtherKeys: 27 ; modifiers ; character.
      const auto code = value(2);
      if (p.count != 3 || !code) return;
      if (auto k = key_of_code(*code)) e = with_modifiers(*k, param(1));
    } else if (p.count <= 2) {
      if (auto k = key_of_tilde(*n)) e = with_modifiers(*k, param(1));
    }
  } else if (final == 'u') {
    // CSI character ; modifiers u; further parameters carry text.
    const auto code = value(0);
    if (!code || p.count > 3) return;
    if (auto k = key_of_code(*code)) e = with_modifiers(*k, param(1));
  } else if (final == 'Z') {
    if (p.count > 2 || (value(0) && *value(0) != 1)) return;
    e = with_modifiers(Key::BackTab, param(1));
    if (e) e->shift = true;
  } else if (auto k = key_of_final(final)) {
    // CSI 1 ; modifiers X, or CSI X.
    if (p.count > 2 || (value(0) && *value(0) != 1)) return;
    e = with_modifiers(*k, param(1));
  }
  if (!e) return;
  if (e->code.key == Key::Char && e->shift && e->code.ch >= U'a' && e->code.ch <= U'z')
    e->code.ch -= U'a' - U'A';
  if (e->code.key == Key::Char && !e->ctrl && !e->alt && e->kind == KeyKind::Press) {
    // A character key with Shift at most is typed text like any other.
    character(e->code.ch, false, out);
    return;
  }
  if (e->code.key == Key::Tab && e->shift) e->code = Key::BackTab;
  key(*e, out);
}

void KeyDecoder::finish_ss3(unsigned char final, std::vector<Event>& out) {
  const std::size_t size = std::min(held_size_, held_.size());
  const Parameters p = parse_parameters(held_.data(), size);
  if (!p.valid || p.count > 2) return;
  // The modifiers are the last parameter, as in ESC O 5 A or ESC O 1 ; 5 A.
  const Parameter* mods = p.count > 0 ? &p.list[p.count - 1] : nullptr;
  std::optional<KeyCode> k = key_of_final(final);
  // The keypad in application mode: Enter, Tab, = and * + , - . / 0-9.
  if (!k && final == 'M') k = Key::Enter;
  if (!k && final == 'I') k = Key::Tab;
  if (!k && final == 'X') k = KeyCode::character(U'=');
  // rxvt's Ctrl with an arrow: ESC O a to d, no parameters.
  if (!k && final >= 'a' && final <= 'd' && p.count == 0) {
    static constexpr Key kArrows[] = {Key::Up, Key::Down, Key::Right, Key::Left};
    key(KeyEvent{kArrows[final - 'a'], false, true}, out);
    return;
  }
  if (!k && final >= 'j' && final <= 'y') k = KeyCode::character(U'*' + (final - 'j'));
  if (!k) return;
  auto e = with_modifiers(*k, mods);
  if (!e) return;
  if (e->code.key == Key::Char && !e->ctrl && !e->alt) {
    character(e->code.ch, false, out);
    return;
  }
  key(*e, out);
}

}  // namespace tessild::tui::term
