#include "platform/shutdown_signal.hpp"

#include <fcntl.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/signal_set.hpp>

#include "base/async/oneshot.hpp"
#include "platform/fd_io.hpp"
#include "platform/process.hpp"

namespace tessild::platform {
namespace {

// Whoever comes first, a signal or the reader thread, spends the sender.
class Firing {
 public:
  explicit Firing(async::OneshotSender<std::monostate> sender) : sender_(std::move(sender)) {}
  void fire() {
    std::optional<async::OneshotSender<std::monostate>> sender;
    {
      std::lock_guard lock(mutex_);
      sender.swap(sender_);
    }
    if (sender) (void)sender->send({});
  }

 private:
  std::mutex mutex_;
  std::optional<async::OneshotSender<std::monostate>> sender_;
};

void read_until_end(int input_fd, int wake_fd, Firing& firing) {
  std::array<char, 256> chunk{};
  for (;;) {
    std::array<pollfd, 2> fds{{{input_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;  // the owner is going away
    if (fds[0].revents & POLLNVAL) break;
    if (fds[0].revents == 0) continue;
    auto got = read_some(input_fd, chunk);
    if (got && *got > 0) continue;
    if (!got && (got.error() == std::errc::resource_unavailable_try_again ||
                 got.error() == std::errc::operation_would_block))
      continue;
    break;
  }
  firing.fire();
}

}  // namespace

struct ShutdownSignal::State {
  boost::asio::any_io_executor executor;
  int input_fd;
  std::once_flag armed;
  std::shared_ptr<Firing> firing;
  async::OneshotReceiver<std::monostate> fired;
  std::optional<boost::asio::signal_set> signals;
  UniqueFd wake_read, wake_write;
  std::thread reader;

  State(boost::asio::any_io_executor ex, int fd,
        std::pair<async::OneshotSender<std::monostate>, async::OneshotReceiver<std::monostate>> ch)
      : executor(std::move(ex)),
        input_fd(fd),
        firing(std::make_shared<Firing>(std::move(ch.first))),
        fired(std::move(ch.second)) {}
};

ShutdownSignal::ShutdownSignal(boost::asio::any_io_executor executor, int input_fd)
    : state_(std::make_unique<State>(std::move(executor), input_fd,
                                     async::make_oneshot<std::monostate>())) {}

ShutdownSignal::~ShutdownSignal() {
  if (state_->signals) {
    boost::system::error_code ignored;
    state_->signals->cancel(ignored);
    state_->signals->clear(ignored);
  }
  if (state_->reader.joinable()) {
    (void)write_all(state_->wake_write.get(), "x");
    state_->reader.join();
  }
}

void ShutdownSignal::arm() {
  State& s = *state_;
  std::call_once(s.armed, [&s] {
    s.signals.emplace(s.executor);
    boost::system::error_code ec;
    // SIGHUP too: closing the terminal or the SSH session that runs the
    // program must stop it in good order, not by the default action.
    for (int number : {SIGINT, SIGTERM, SIGHUP})
      if (!ec) s.signals->add(number, ec);
    if (ec) {
      s.firing->fire();
      return;
    }
    s.signals->async_wait([firing = s.firing](const boost::system::error_code& error, int) {
      if (!error) firing->fire();
    });

    std::array<int, 2> pipe_fds{};
    if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
      // Without a way to wake the reader it could never be joined; input
      // cannot be watched, so stop rather than run unstoppable.
      s.firing->fire();
      return;
    }
    s.wake_read = UniqueFd(pipe_fds[0]);
    s.wake_write = UniqueFd(pipe_fds[1]);
    try {
      s.reader = std::thread([&s] { read_until_end(s.input_fd, s.wake_read.get(), *s.firing); });
    } catch (const std::system_error&) {
      s.firing->fire();
    }
  });
}

boost::asio::awaitable<void> ShutdownSignal::wait() {
  arm();
  co_await state_->fired.ready();
}

async::Branch<std::monostate> ShutdownSignal::branch() {
  arm();
  // A check, not a wait: losing to a periodic tick then costs nothing.
  return async::checked_branch<std::monostate>([] { return std::monostate{}; },
                                               state_->fired.readiness());
}

}  // namespace tessild::platform
