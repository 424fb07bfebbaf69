// The terminal's input bytes as events: keys as xterm and its kin encode
// them (C0 controls, Alt as a leading Esc, CSI and SS3 sequences with the
// xterm modifier parameter, CSI u), UTF-8 text, bracketed pastes, and the
// sequences that are no key (OSC, DCS, APC, PM, SOS, reports), which are
// skipped. Pure: it is fed bytes with the time they came and never reads,
// writes or waits, so every byte is decided in a bounded number of steps.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/clock.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui::term {

inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";

class KeyDecoder {
 public:
  using time_point = async::Clock::time_point;

  // The longest escape sequence decoded, introducer and final byte
  // included. A key report is a few dozen bytes at most; a longer sequence
  // is consumed to its end and dropped.
  static constexpr std::size_t kMaxSequence = 256;
  // A lone Esc, or a sequence cut short, is taken as it is once this passed
  // without a byte: a terminal writes a key's sequence in one go.
  static constexpr std::chrono::milliseconds kEscWait{50};
  // A paste ends at its end marker alone, however long the gaps in it: a
  // stalled link must not turn the rest of it into keys. Markers inside it
  // are counted, so that pasted text holding a whole bracketed paste stays
  // one paste. The operator's way out of a paste that never ends is a key
  // of their own, told from pasted bytes by coming after a pause of
  // kEscWait: Ctrl+C drops the paste and quits; a lone Esc, with nothing
  // after it for kEscWait, drops the paste and is no key. A terminal writes
  // a paste in one go, so a pasted Esc or Ctrl+C has text right before it.
  // A link that stalls right after the Esc of a marker looks the same; the
  // paste stays dropped, but the rest of that marker, however late, is no
  // key, and the paste goes on being no keys up to its end should the
  // marker be one inside it. Any other byte first: the Esc was the
  // operator's. Likewise outside a paste: an Esc or a sequence taken as it
  // is by the wait that was the start of a paste's start marker opens the
  // paste once the rest of the marker comes, however late, so that no text
  // of it is keys; any other byte first, and what was held is keys again.
  // A paste ends once it holds this much (more than any input of the panel
  // takes); the rest of it, up to its end marker, is dropped.
  static constexpr std::size_t kMaxPaste = std::size_t{4} << 20;

  // A sequence that was dropped, for the log.
  struct Dropped {
    enum class Why : std::uint8_t { TooLong, CutShort, PasteTooLong };
    Why why;
    std::string_view kind;  // "CSI", "SS3", "OSC", "DCS", "APC", "PM", "SOS", "paste"
    std::size_t bytes;      // taken so far
    bool operator==(const Dropped&) const = default;
  };

  // Decodes bytes that came at `now`, appending the events they complete.
  // What an earlier deadline settles comes first.
  void feed(std::string_view bytes, time_point now, std::vector<Event>& out);
  // When the bytes held must be settled if nothing more comes: a lone Esc,
  // a sequence or character cut short. An open paste has none, unless an
  // Esc that may end it is pending.
  std::optional<time_point> deadline() const;
  // Settles what is held once `now` reached the deadline.
  void expire(time_point now, std::vector<Event>& out);
  // Inside a paste, whose bytes are no keys.
  bool in_paste() const { return state_ == State::Paste || state_ == State::PasteDropped; }
  // The sequences dropped since the last call.
  std::vector<Dropped> take_dropped() { return std::exchange(dropped_, {}); }

 private:
  enum class State : std::uint8_t {
    Ground,
    Utf8,
    Escape,
    Csi,
    Ss3,
    String,
    StringEscape,
    Mouse,
    Paste,
    PasteDropped,
    // An Esc or a sequence taken by the wait, which may yet go on as a
    // paste's marker.
    PasteHead,
    // A paste dropped by a lone Esc, which may yet go on as a marker.
    PasteTail,
  };

  void byte(unsigned char b, std::vector<Event>& out);
  void ground(unsigned char b, std::vector<Event>& out);
  void escape(unsigned char b, std::vector<Event>& out);
  void c1(unsigned char b);
  void sequence(unsigned char b, std::vector<Event>& out);
  void string(unsigned char b, std::vector<Event>& out);
  void start_utf8(unsigned char b, bool alt);
  void utf8(unsigned char b, std::vector<Event>& out);
  std::size_t paste(std::string_view bytes, bool after_pause, std::vector<Event>& out);
  void paste_text(std::string_view part, std::vector<Event>& out);
  bool marker_goes_on(unsigned char b);
  bool paste_marker(unsigned char b, std::vector<Event>& out);
  void paste_head(unsigned char b, std::vector<Event>& out);
  void paste_tail(unsigned char b, std::vector<Event>& out);
  void after_cut_marker(std::size_t held);
  void end_paste(std::vector<Event>& out);
  void drop_paste(std::vector<Event>& out);
  void reset_paste();
  void settle(std::vector<Event>& out);
  void begin(State state, std::string_view kind, std::size_t intro);
  void drop(Dropped::Why why);

  void key(KeyEvent key, std::vector<Event>& out);
  void character(char32_t c, bool alt, std::vector<Event>& out);
  void control(unsigned char b, bool alt, std::vector<Event>& out);
  void flush_run(std::vector<Event>& out);
  void finish_csi(unsigned char final, std::vector<Event>& out);
  void finish_ss3(unsigned char final, std::vector<Event>& out);

  State state_ = State::Ground;
  time_point last_{};
  // The sequence under way: its kind, length so far and held bytes
  // (parameters and intermediates).
  std::string_view kind_;
  std::size_t length_ = 0;
  bool seven_bit_ = false;
  unsigned char intro_ = 0;
  std::array<unsigned char, kMaxSequence> held_{};
  std::size_t held_size_ = 0;
  // Nothing after the introducer yet; the Linux console's ESC [ [ form.
  bool fresh_ = false;
  bool console_ = false;
  std::size_t mouse_left_ = 0;
  // A character under way.
  char32_t code_point_ = 0;
  std::size_t utf8_left_ = 0;
  unsigned char utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
  bool utf8_alt_ = false;
  // The paste under way: its text, its size with what was dropped, how
  // many start markers inside it are open, and how much of a marker was
  // seen (past its common stem, whether it is the end marker).
  std::string paste_;
  std::size_t paste_bytes_ = 0;
  std::size_t paste_depth_ = 0;
  std::size_t marker_ = 0;
  bool end_marker_ = false;
  // How much of the marker the wait had taken, when outside a paste.
  std::size_t head_from_ = 0;
  // The Esc held came after a pause: alone, it ends the paste.
  bool lone_esc_ = false;
  // The status line was told that the paste is coming.
  bool announced_ = false;
  // Plain characters not yet given out, and how many.
  std::string run_;
  char32_t run_first_ = 0;
  std::size_t run_chars_ = 0;
  std::vector<Dropped> dropped_;
};

}  // namespace tessild::tui::term
