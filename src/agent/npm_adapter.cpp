#include "agent/npm_adapter.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/executable.hpp"
#include "agent/process_spec.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace tessild::agent {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

std::filesystem::path npm_adapter_bin_path(const NpmAdapterSpec& spec) {
  // Linux launchers carry no ".cmd".
  return std::filesystem::path(std::string(spec.package)) / "node_modules" / ".bin" /
         std::string(spec.bin);
}

bool is_installed(const NpmAdapter& adapter) {
  struct stat st {};
  return ::stat(adapter.bin.c_str(), &st) == 0;
}

bool is_npm_acp_adapter_command(const NpmAdapterSpec& spec, const config::Harness& harness) {
  if (harness.command == "npx") {
    return harness.args == std::vector<std::string>{"-y", std::string(spec.package)};
  }
  if (!harness.args.empty()) return false;
  const auto bin_path = npm_adapter_bin_path(spec);
  std::vector<std::filesystem::path> tail(bin_path.begin(), bin_path.end());
  std::vector<std::filesystem::path> command;
  for (const auto& part : std::filesystem::path(harness.command)) {
    if (!part.empty()) command.push_back(part);
  }
  return command.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), command.end() - static_cast<long>(tail.size()));
}

config::Harness npm_adapter_command(config::Harness launch, std::string_view variable,
                                    const std::filesystem::path& program) {
  launch.env.insert_or_assign(std::string(variable), platform::utf8_lossy(program.native()));
  return launch;
}

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

asio::awaitable<std::string> read_to_end(asio::posix::stream_descriptor& pipe) {
  std::string out;
  char buffer[8192];
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), nothrow);
    out.append(buffer, n);
    if (ec) co_return out;
  }
}

asio::awaitable<std::expected<platform::ExitStatus, std::error_code>> wait_exit(
    platform::ChildProcess& child) {
  std::optional<asio::posix::stream_descriptor> watch;
  if (auto fd = platform::duplicate_fd(child.exit_fd())) {
    watch.emplace(co_await asio::this_coro::executor, fd.release());
  }
  for (;;) {
    auto status = child.try_wait();
    if (!status) co_return std::unexpected(status.error());
    if (*status) co_return **status;
    error_code ec;
    if (watch) {
      std::tie(ec) = co_await watch->async_wait(asio::posix::descriptor_base::wait_read, nothrow);
    } else {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      std::tie(ec) = co_await timer.async_wait(nothrow);
    }
    if (ec == asio::error::operation_aborted) co_return std::unexpected(ec);
  }
}

// The last line of the trimmed text, or "no output".
std::string failure_detail(std::string_view stderr_bytes) {
  auto text = platform::utf8_lossy(stderr_bytes);
  constexpr std::string_view space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return "no output";
  auto last = text.find_last_not_of(space);
  std::string_view trimmed(text.data() + first, last - first + 1);
  auto nl = trimmed.rfind('\n');
  auto line = nl == std::string_view::npos ? trimmed : trimmed.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> install_npm_adapter(NpmAdapter adapter) {
  if (is_installed(adapter)) co_return std::expected<void, std::string>{};
  const std::string package(adapter.package);
  platform::SpawnOptions options;
  options.program = resolve_command("npm");
  options.args = {
      "install", "--no-audit", "--no-fund", "--loglevel=error", "--prefix", adapter.prefix.string(),
      package};
  options.stdin_mode = platform::Stdio::Null;
  auto child = platform::spawn_process(options);
  auto could_not_run = [&](const std::error_code& error) {
    return std::unexpected(fmt::format("could not run npm to install {}: {}", package,
                                       platform::os_error_text(error)));
  };
  if (!child) co_return could_not_run(child.error());

  // The child (and npm's whole group) dies when this frame goes.
  auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor out(executor, child->take_stdout().release());
  asio::posix::stream_descriptor err(executor, child->take_stderr().release());
  auto [ignored, stderr_bytes] = co_await (read_to_end(out) && read_to_end(err));
  auto status = co_await wait_exit(*child);
  if (!status) co_return could_not_run(status.error());
  if (!status->success()) {
    co_return std::unexpected(
        fmt::format("npm install {} failed: {}", package, failure_detail(stderr_bytes)));
  }
  if (!is_installed(adapter)) {
    co_return std::unexpected(
        fmt::format("npm install {} produced no {}", package, adapter.bin.string()));
  }
  co_return std::expected<void, std::string>{};
}

NpmInstallTask npm_install_task(const asio::any_io_executor& executor, NpmAdapter adapter) {
  return async::spawn(executor, install_npm_adapter(std::move(adapter)));
}

}  // namespace tessild::agent
