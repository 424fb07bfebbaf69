/*
 * Picks clipboard commands by the display variables that are set and runs them one after another
 * until one succeeds. Each run is a child process whose feeding and exit share one time limit; a
 * failed spawn, a write error, an unsuccessful exit or the limit comes back as false, and the next
 * command is tried. The terminal sequence is built separately and only returned, so sending it is
 * left to the caller.
 */
#include "platform/clipboard.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/select.hpp"
#include "platform/path_lookup.hpp"
#include "platform/process.hpp"
#include "platform/process_io.hpp"

namespace tessild::platform {

namespace {

namespace asio = boost::asio;

// Keeps an unset variable (nullopt) apart from one set to nothing, and copies the value because
// getenv's pointer may not survive a later change of the environment.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool present(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// Aborts are thrown on, never taken for a result: the limit's select would
// count a returned value as the winner.
void throw_if_aborted(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

// Holds only a reference to the child and a view of the text, so both must outlive the coroutine;
// run_one() keeps the child in its own frame.
asio::awaitable<bool> feed_and_wait(ChildProcess& child, std::string_view text) {
  constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);
  {
    // release() gives the pipe's descriptor to the stream, which becomes its only owner and closes
    // it at the end of this block. Were it still open during wait_exit(), a command that reads to
    // the end of its input would never finish.
    asio::posix::stream_descriptor in(co_await asio::this_coro::executor,
                                      child.take_stdin().release());
    auto [ec, n] = co_await asio::async_write(in, asio::buffer(text), kNothrow);
    throw_if_aborted(ec);
    if (ec) co_return false;
  }  // closed: the command sees the end of its input
  auto status = co_await wait_exit(child);
  co_return status && status->success();
}

asio::awaitable<bool> run_one(const ClipboardCommand& command, std::string_view text,
                              async::Clock& clock, std::chrono::milliseconds limit) {
  SpawnOptions options;
  options.program = command.program;
  options.args = command.args;
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Null;
  options.own_session = true;
  auto child = spawn_process(options);
  if (!child) co_return false;
  // Past the limit the handle kills it. Named first: g++ 12 destroys
  // temporaries inside a co_await twice.
  auto fed = feed_and_wait(*child, text);
  auto limited = async::timeout(clock, limit, std::move(fed));
  auto done = co_await std::move(limited);
  // Past the limit there is no value, which counts as a failure like any other.
  co_return done.value_or(false);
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
    // With WAYLAND_DISPLAY set and DISPLAY empty, only wl-copy is looked for; with both filled,
    // all three are.
    if (!present(c.wayland ? env.wayland_display : env.display)) continue;
    auto found = find_helper_program(
        c.name, env.path ? std::optional<std::string_view>(*env.path) : std::nullopt);
    if (found) out.push_back({*found, c.args});
  }
  return out;
}

// The text and environment are taken by value, so they live in the coroutine's frame and the view
// handed to run_one() stays valid across suspensions.
asio::awaitable<bool> copy_with_clipboard_commands(std::string text, ClipboardEnvironment env,
                                                   async::Clock& clock,
                                                   std::chrono::milliseconds limit) {
  for (const auto& command : clipboard_commands(env)) {
    auto ran = run_one(command, text, clock, limit);
    if (co_await std::move(ran)) co_return true;
  }
  co_return false;
}

std::string osc52_sequence(std::string_view text) {
  // Base64 gives 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a terminating
  // null. For 5 bytes that is 4 * 2 + 1 = 9; the call returns 8, and the resize cuts the null off.
  std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
  int n = ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return "\x1b]52;c;" + encoded + "\x07";
}

}  // namespace tessild::platform
