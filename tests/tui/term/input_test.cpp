#include "tui/term/input.hpp"

#include <sys/ioctl.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/log_capture.hpp"
#include "tui/term/pty_support.hpp"

// Its own namespace: its helpers share names with the decoder's tests in a
// unity batch.
namespace tessild::tui::term::input_test {
namespace {

namespace asio = boost::asio;

// The next event, nothing at the end of the channel; fails after five
// seconds without either.
std::optional<Event> next_event(async::Receiver<Event>& rx) {
  asio::io_context ctx;
  std::optional<std::optional<Event>> got;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        got = co_await rx.receive();
        ctx.stop();
      },
      asio::detached);
  asio::steady_timer limit(ctx, std::chrono::seconds(5));
  limit.async_wait([&](auto) { ctx.stop(); });
  ctx.run();
  if (!got) ADD_FAILURE() << "no event within five seconds";
  return got ? *got : std::nullopt;
}

// A pump on a raw pty slave, running on its own thread.
struct PumpedPty {
  test::Pty pty;
  std::thread thread;  // before rx: start() sets it
  async::Receiver<Event> rx;

  PumpedPty() : rx(start()) {}
  ~PumpedPty() {
    pty.close_master();
    if (thread.joinable()) thread.join();
  }
  async::Receiver<Event> start() {
    termios raw = pty.mode();
    ::cfmakeraw(&raw);
    ::tcsetattr(pty.slave, TCSANOW, &raw);
    auto pump = InputPump::open(pty.slave, async::real_clock());
    if (!pump) ADD_FAILURE() << pump.error().sentence();
    auto [tx, receiver] = async::make_queue<Event>();
    thread =
        std::thread([p = std::move(*pump), tx = std::move(tx)]() mutable { p.run(std::move(tx)); });
    return std::move(receiver);
  }
  void type(std::string_view bytes) const {
    ASSERT_EQ(::write(pty.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

KeyEvent key(KeyCode code, bool shift = false, bool ctrl = false, bool alt = false) {
  return KeyEvent{code, shift, ctrl, alt};
}

TEST(Keys, BytesFromTheTerminalBecomeKeyEvents) {
  PumpedPty p;
  struct Case {
    std::string bytes;
    KeyEvent key;
  } cases[] = {
      {"\x03", key(KeyCode::character(U'c'), false, true)},
      {"q", key(KeyCode::character(U'q'))},
      {"Q", key(KeyCode::character(U'Q'), true)},
      {"\x1b"
       "1",
       key(KeyCode::character(U'1'), false, false, true)},
      {"\x1b[A", key(Key::Up)},
      {"\x1b[1;5D", key(Key::Left, false, true)},
      {"\x1b[Z", key(Key::BackTab, true)},
      {"\r", key(Key::Enter)},
      {"\t", key(Key::Tab)},
      {"\x7f", key(Key::Backspace)},
      {"\x1b[3~", key(Key::Delete)},
      {"\x1b[H", key(Key::Home)},
      {"\x1bOF", key(Key::End)},
      {"\x1b[1~", key(Key::Home)},  // tmux, screen, PuTTY, the Linux console
      {"\x1b[4~", key(Key::End)},
      {"\x1b[5~", key(Key::PageUp)},
      {"\x1bOP", key(KeyCode::function(1))},
      {"\x17", key(KeyCode::character(U'w'), false, true)},
      {"é", key(KeyCode::character(U'é'))},
      {"中", key(KeyCode::character(U'中'))},
      {"\x1b", key(Key::Esc)},  // alone, after the wait
  };
  for (const auto& c : cases) {
    p.type(c.bytes);
    auto event = next_event(p.rx);
    ASSERT_TRUE(event);
    auto* k = std::get_if<KeyEvent>(&*event);
    ASSERT_TRUE(k) << c.bytes;
    EXPECT_EQ(*k, c.key) << "bytes " << testing::PrintToString(c.bytes);
  }
}

TEST(Keys, APasteArrivesAsKeysInOrder) {
  PumpedPty p;
  p.type("ab\x1b[Dc");
  std::vector<Event> got;
  for (int i = 0; i < 3; ++i) got.push_back(*next_event(p.rx));
  EXPECT_EQ(got, (std::vector<Event>{Typed{"ab"}, key(Key::Left), key(KeyCode::character(U'c'))}));
}

TEST(Keys, AnOverlongSequenceIsDroppedAndLoggedAndWhatFollowsIsRead) {
  test_support::ScopedCapture logs("debug");
  PumpedPty p;
  p.type("\x1b[" + std::string(300, '1') + "mq");
  EXPECT_EQ(next_event(p.rx), Event(key(KeyCode::character(U'q'))));
  const auto records = logs.find(log::Level::Debug, "tessild::tui::input",
                                 "dropped a terminal CSI sequence: too long");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].field("bytes"), "303");
  // A quit signal still gets through after it.
  ::raise(SIGTERM);
  EXPECT_EQ(next_event(p.rx), Event(QuitSignal{}));
}

// SIGINT is the operator's Ctrl+C; SIGTERM and SIGHUP (the terminal gone)
// quit without waiting for what is under way. A pump each: a second quit
// signal ends the process.
TEST(Keys, SignalsBecomeResizeCtrlCAndQuit) {
  const std::pair<int, Event> cases[] = {
      {SIGINT, key(KeyCode::character(U'c'), false, true)},
      {SIGTERM, QuitSignal{}},
      {SIGHUP, QuitSignal{}},
  };
  for (const auto& [signal, event] : cases) {
    PumpedPty p;
    winsize ws{};
    ws.ws_col = 120;
    ws.ws_row = 40;
    ASSERT_EQ(::ioctl(p.pty.master, TIOCSWINSZ, &ws), 0);
    ::raise(SIGWINCH);
    EXPECT_EQ(next_event(p.rx), Event(Resize{120, 40}));
    ::raise(signal);
    EXPECT_EQ(next_event(p.rx), event) << signal;
  }
}

// A loop that takes nothing (a long turn) while the terminal sends on:
// the pump stops reading at its bound and the terminal holds the rest,
// which comes whole and in order once the loop takes events again.
TEST(Keys, ThePumpStopsReadingWhileTheLoopTakesNothing) {
  PumpedPty p;
  const std::size_t total = 3 * kMaxQueuedBytes;
  std::atomic<bool> written = false;
  std::thread writer([&] {
    const std::string chunk(64 << 10, 'x');
    for (std::size_t left = total; left > 0;) {
      const std::size_t n = std::min(left, chunk.size());
      const ssize_t w = ::write(p.pty.master, chunk.data(), n);
      if (w <= 0) return;
      left -= static_cast<std::size_t>(w);
    }
    written = true;
  });
  // Until all is read or the pump has stopped reading.
  for (std::size_t seen = 0, still = 0; !written && still < 100; ++still) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (const std::size_t now = p.rx.queued(); now != seen) seen = now, still = 0;
  }
  std::size_t got = 0;
  auto count = [&](const Event& event) {
    if (const auto* typed = std::get_if<Typed>(&event)) {
      EXPECT_EQ(typed->text.find_first_not_of('x'), std::string::npos);
      got += typed->text.size();
    } else {
      EXPECT_EQ(event, Event(key(KeyCode::character(U'x'))));
      ++got;
    }
  };
  while (auto event = p.rx.try_receive()) count(*event);
  // The bound and the read that crossed it (and the few reads that the
  // drain just now let in), far from all of it.
  EXPECT_FALSE(written);
  EXPECT_GT(got, 0u);
  EXPECT_LE(got, kMaxQueuedBytes + (1 << 20));
  while (got < total) {
    auto event = next_event(p.rx);
    ASSERT_TRUE(event);
    count(*event);
  }
  EXPECT_EQ(got, total);
  writer.join();
  EXPECT_TRUE(written);
}

TEST(Keys, ClosingTheTerminalEndsThePumpAndTheChannel) {
  PumpedPty p;
  p.type("x");
  EXPECT_EQ(next_event(p.rx), Event(key(KeyCode::character(U'x'))));
  p.pty.close_master();
  EXPECT_EQ(next_event(p.rx), std::nullopt);
  p.thread.join();
}

}  // namespace
}  // namespace tessild::tui::term::input_test
