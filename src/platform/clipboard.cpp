#include "platform/clipboard.hpp"

#include <openssl/evp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/path_lookup.hpp"
#include "platform/process.hpp"

namespace tessild::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool present(const std::optional<std::string>& value) {
  return value && !value->empty();
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until the deadline; false when it ran out.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view text, Clock::time_point deadline) {
  while (!text.empty()) {
    if (!wait_fd(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<ExitStatus> wait_until(ChildProcess& child, Clock::time_point deadline) {
  if (child.exit_fd() >= 0) {
    if (!wait_fd(child.exit_fd(), POLLIN, deadline)) return std::nullopt;
    auto status = child.try_wait();
    return status ? *status : std::nullopt;
  }
  for (;;) {
    auto status = child.try_wait();
    if (!status) return std::nullopt;
    if (*status) return *status;
    if (Clock::now() >= deadline) return std::nullopt;
    ::usleep(5000);
  }
}

bool run_one(const ClipboardCommand& command, std::string_view text,
             std::chrono::milliseconds limit) {
  SpawnOptions options;
  options.program = command.program;
  options.args = command.args;
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Null;
  options.own_session = true;
  auto child = spawn_process(options);
  if (!child) return false;
  const auto deadline = Clock::now() + limit;
  {
    UniqueFd in = child->take_stdin();
    if (!write_all(in.get(), text, deadline)) return false;  // the handle kills it
  }
  auto status = wait_until(*child, deadline);
  return status && status->success();
}

}  // namespace

ClipboardEnvironment ClipboardEnvironment::from_process() {
  return {env_value("WAYLAND_DISPLAY"), env_value("DISPLAY"), env_value("PATH")};
}

std::vector<ClipboardCommand> clipboard_commands(const ClipboardEnvironment& env) {
  struct Candidate {
    bool wayland;
    std::string_view name;
    std::vector<std::string> args;
  };
  const Candidate candidates[] = {
      {true, "wl-copy", {}},
      {false, "xclip", {"-selection", "clipboard"}},
      {false, "xsel", {"--clipboard", "--input"}},
  };
  std::vector<ClipboardCommand> out;
  for (const auto& c : candidates) {
    if (!present(c.wayland ? env.wayland_display : env.display)) continue;
    auto found = find_helper_program(
        c.name, env.path ? std::optional<std::string_view>(*env.path) : std::nullopt);
    if (found) out.push_back({*found, c.args});
  }
  return out;
}

bool copy_with_clipboard_commands(std::string_view text, const ClipboardEnvironment& env,
                                  std::chrono::milliseconds limit) {
  for (const auto& command : clipboard_commands(env)) {
    if (run_one(command, text, limit)) return true;
  }
  return false;
}

std::string osc52_sequence(std::string_view text) {
  std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
  int n = ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return "\x1b]52;c;" + encoded + "\x07";
}

}  // namespace tessild::platform
