// The request to stop a headless run: SIGINT (Ctrl-C), SIGTERM (how
// supervisors and `kill` stop a program), SIGHUP (the terminal or session
// went away), or the end of standard input, which an embedding application
// closes to stop the program.
#pragma once

#include <memory>
#include <variant>

#include <unistd.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"

namespace tessild::platform {

// Nothing is watched until the first wait; from then on the signal is
// watched until destruction, and every wait after it came completes at
// once. Input is read in small chunks and thrown away; its end, a read
// error or a descriptor that is not open counts as the signal. When the
// signal handlers cannot be installed, the first wait completes at once.
class ShutdownSignal {
 public:
  explicit ShutdownSignal(boost::asio::any_io_executor executor, int input_fd = STDIN_FILENO);
  // Stops watching and joins the input reader, even while input is open.
  ~ShutdownSignal();
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  boost::asio::awaitable<void> wait();
  // The same wait as a branch of a select.
  async::Branch<std::monostate> branch();

 private:
  struct State;
  void arm();
  std::unique_ptr<State> state_;
};

}  // namespace tessild::platform
