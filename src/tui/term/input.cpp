#include "tui/term/input.hpp"

#include <signal.h>
#include <termkey.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/text.hpp"
#include "platform/fd_io.hpp"
#include "tui/term/paste.hpp"

namespace tessild::tui::term {
namespace {

std::optional<KeyCode> key_of_sym(TermKeySym sym) {
  switch (sym) {
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL:
      return Key::Backspace;
    case TERMKEY_SYM_TAB:
      return Key::Tab;
    case TERMKEY_SYM_ENTER:
    case TERMKEY_SYM_KPENTER:
      return Key::Enter;
    case TERMKEY_SYM_ESCAPE:
      return Key::Esc;
    case TERMKEY_SYM_SPACE:
      return KeyCode::character(U' ');
    case TERMKEY_SYM_UP:
      return Key::Up;
    case TERMKEY_SYM_DOWN:
      return Key::Down;
    case TERMKEY_SYM_LEFT:
      return Key::Left;
    case TERMKEY_SYM_RIGHT:
      return Key::Right;
    // ESC [1~ and ESC [4~ are the VT220's Find and Select, but the
    // terminals that send them (tmux, screen, PuTTY, the Linux console)
    // mean Home and End.
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND:
      return Key::Home;
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT:
      return Key::End;
    case TERMKEY_SYM_PAGEUP:
      return Key::PageUp;
    case TERMKEY_SYM_PAGEDOWN:
      return Key::PageDown;
    case TERMKEY_SYM_INSERT:
      return Key::Insert;
    case TERMKEY_SYM_DELETE:
      return Key::Delete;
    default:
      return std::nullopt;
  }
}

std::optional<KeyEvent> translate(const TermKeyKey& k) {
  KeyEvent e;
  e.shift = k.modifiers & TERMKEY_KEYMOD_SHIFT;
  e.alt = k.modifiers & TERMKEY_KEYMOD_ALT;
  e.ctrl = k.modifiers & TERMKEY_KEYMOD_CTRL;
  switch (k.type) {
    case TERMKEY_TYPE_UNICODE: {
      auto c = static_cast<char32_t>(k.code.codepoint);
      e.code = KeyCode::character(c);
      // The terminal sends the letter itself; Shift is what typed it.
      if (text::is_upper_case(c)) e.shift = true;
      return e;
    }
    case TERMKEY_TYPE_KEYSYM: {
      auto code = key_of_sym(k.code.sym);
      if (!code) return std::nullopt;
      e.code = *code;
      if (e.code.key == Key::Tab && e.shift) e.code = Key::BackTab;
      return e;
    }
    case TERMKEY_TYPE_FUNCTION:
      if (k.code.number < 1 || k.code.number > 255) return std::nullopt;
      e.code = KeyCode::function(static_cast<std::uint8_t>(k.code.number));
      return e;
    default:
      return std::nullopt;  // mouse, position and mode reports, strings
  }
}

}  // namespace

KeyDecoder::KeyDecoder() {
  // Abstract: the decoder reads nothing and writes nothing (no keypad mode
  // strings) to the terminal; the pump feeds it.
  constexpr int flags = TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CONVERTKP;
  const char* term = std::getenv("TERM");
  tk_ = termkey_new_abstract(term && *term ? term : "xterm", flags);
  if (!tk_) tk_ = termkey_new_abstract("xterm", flags);
  if (!tk_) std::abort();  // only without memory
  termkey_set_waittime(tk_, kEscWaitMs);
}

KeyDecoder::~KeyDecoder() {
  termkey_destroy(tk_);
}

std::size_t KeyDecoder::push(std::string_view bytes) {
  return termkey_push_bytes(tk_, bytes.data(), bytes.size());
}

std::optional<KeyEvent> KeyDecoder::next() {
  for (;;) {
    TermKeyKey key;
    TermKeyResult r = termkey_getkey(tk_, &key);
    waiting_ = r == TERMKEY_RES_AGAIN;
    if (r != TERMKEY_RES_KEY) return std::nullopt;
    if (auto e = translate(key)) return e;
  }
}

std::optional<KeyEvent> KeyDecoder::force() {
  waiting_ = false;
  for (;;) {
    TermKeyKey key;
    if (termkey_getkey_force(tk_, &key) != TERMKEY_RES_KEY) return std::nullopt;
    if (auto e = translate(key)) return e;
  }
}

Result<InputPump> InputPump::open(int fd) {
  auto signals = platform::SignalPipe::open();
  if (!signals) return failf("could not catch terminal signals: {}", signals.error().message());
  return InputPump(fd, std::move(*signals));
}

void InputPump::run(async::Sender<Event> sender) {
  KeyDecoder decoder;
  PasteSplitter pastes;
  auto send = [&](Event e) { return sender.send(std::move(e)).has_value(); };
  auto drain = [&] {
    bool any = false;
    while (auto key = decoder.next()) {
      any = true;
      if (!send(*key)) return std::optional<bool>();
    }
    return std::optional<bool>(any);
  };
  // False once the receiver is gone.
  auto decode = [&](std::string_view pending) {
    while (!pending.empty()) {
      std::size_t taken = decoder.push(pending);
      pending.remove_prefix(taken);
      auto drained = drain();
      if (!drained) return false;
      // A full decoder that holds no whole key: take what it has as it is.
      if (taken == 0 && !*drained) {
        if (auto key = decoder.force(); key && !send(*key)) return false;
      }
    }
    return true;
  };
  auto force = [&] {
    if (auto key = decoder.force(); key && !send(*key)) return false;
    return drain().has_value();
  };
  char buf[4096];
  for (;;) {
    const bool undecided = decoder.waiting() || pastes.holding();
    auto ready = platform::wait_input(fd_, signals_.fd(), undecided ? KeyDecoder::kEscWaitMs : -1);
    if (!ready) return;
    if (!*ready) {
      // Nothing more came: what is held is keys, taken as they are.
      if (!decode(pastes.flush()) || !force()) return;
      continue;
    }
    if ((*ready)->signals) {
      for (int sig : signals_.take()) {
        if (sig == SIGWINCH || sig == SIGCONT) {
          if (auto size = platform::tty_size(fd_); size && !send(Resize{size->columns, size->rows}))
            return;
        } else if (!send(KeyEvent{KeyCode::character(U'c'), false, true})) {
          return;
        }
      }
    }
    if ((*ready)->closed) return;
    if (!(*ready)->input) continue;
    auto n = platform::read_some(fd_, buf);
    if (!n || *n == 0) return;
    for (auto& piece : pastes.feed(std::string_view(buf, *n))) {
      if (!piece.paste) {
        if (!decode(piece.bytes)) return;
        continue;
      }
      // Keys typed before the paste come first.
      if (decoder.waiting() && !force()) return;
      if (!send(Paste{std::move(piece.bytes)})) return;
    }
  }
}

bool take_waiting(async::Receiver<Event>& events, std::vector<Event>& batch) {
  while (batch.size() < kMaxBatch) {
    auto more = events.try_receive();
    if (!more) return more.error() == async::TryRecvError::Closed;
    batch.push_back(std::move(*more));
  }
  return false;
}

Result<InputPump> open_terminal_input_pump() {
  return InputPump::open(STDIN_FILENO);
}

void terminal_input_pump(InputPump pump, async::Sender<Event> sender) {
  pump.run(std::move(sender));
}

}  // namespace tessild::tui::term
