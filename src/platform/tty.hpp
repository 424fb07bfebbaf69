// Terminal devices: checks, size, output, raw mode, and putting the mode
// back on every way out of the program.
//
// While a RawMode is held, every signal whose default action ends the
// process (crashes, SIGQUIT, SIGUSR1, SIGXCPU, the real-time ones and the
// rest) and std::terminate first write the prepared leave sequence and put
// the saved mode back, then let the process die as it would have. Otherwise
// the shell is left raw on the alternate screen. A stop signal (SIGTSTP,
// SIGTTIN, SIGTTOU) gives the terminal back the same way before the process
// stops, and takes it again, with the resume sequence, once it is continued
// in the foreground.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tessild::platform {

struct TtySize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  bool operator==(const TtySize&) const = default;
};

bool is_terminal(int fd);
// Both descriptors name the same open file or device.
bool same_file(int a, int b);
std::expected<TtySize, std::error_code> tty_size(int fd);

// The mode of the terminal on in_fd, saved while the program holds it raw.
// At most one is held at a time.
class RawMode {
 public:
  // Saves the mode and switches to raw: no ICANON, ECHO, ISIG, IEXTEN, IXON,
  // ICRNL, OPOST; VMIN 1, VTIME 0. `leave` (at most 63 bytes) is written to
  // out_fd whenever the mode is put back, `resume` (as long) whenever it is
  // taken again after a stop.
  static std::expected<RawMode, std::error_code> enter(int in_fd, int out_fd, std::string leave,
                                                       std::string resume = {});

  RawMode(RawMode&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  RawMode& operator=(RawMode&&) = delete;
  RawMode(const RawMode&) = delete;
  ~RawMode() { (void)restore(); }

  // Writes the leave sequence and puts the saved mode back; later calls do
  // nothing. The first failure is returned, but both steps are tried.
  std::expected<void, std::error_code> restore();

 private:
  RawMode() = default;
  bool held_ = false;
};

// How many times the process was continued after a stop (SIGCONT) while a
// RawMode was held: a screen drawn before may be gone.
std::uint64_t tty_continued_count();

// Signals as bytes on a pipe, so that a poll loop takes them in turn with
// its input. SIGWINCH and the quit signals (SIGINT, SIGTERM, SIGHUP) are
// caught while it exists; a second quit signal means the program did not
// stop in time: the terminal is put back and the signal ends the process.
// SIGCONT shows too while a RawMode is held, once the terminal is taken
// again.
class SignalPipe {
 public:
  static std::expected<SignalPipe, std::error_code> open();
  SignalPipe(SignalPipe&& other) noexcept;
  SignalPipe& operator=(SignalPipe&&) = delete;
  ~SignalPipe();

  int fd() const { return read_fd_; }
  // The signals that arrived since the last call, in order.
  std::vector<int> take();

 private:
  SignalPipe() = default;
  int read_fd_ = -1;
};

// What waiting on an input descriptor and a signal pipe found.
struct InputWait {
  bool input = false;    // readable (data, end or error: a read tells)
  bool signals = false;  // the signal pipe has bytes
  bool closed = false;   // the input descriptor is invalid
};
// Waits until either is ready; nothing when timeout_ms (-1: no limit) ran out.
std::expected<std::optional<InputWait>, std::error_code> wait_input(int input_fd, int signal_fd,
                                                                    int timeout_ms);

}  // namespace tessild::platform
