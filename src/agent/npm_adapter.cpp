/*
 * Locates, recognises and installs adapters packaged for npm. npm_adapter_bin_path fixes the
 * launcher's relative path, and the matching of a configured command relies on that layout.
 * install_npm_adapter looks for the launcher, runs npm, then looks again, so success means that
 * the launcher can be examined, not merely that npm exited well.
 */
#include "agent/npm_adapter.hpp"

#include <fmt/format.h>

#include "agent/executable.hpp"
#include "agent/process_spec.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/process_io.hpp"

namespace tessild::agent {

namespace asio = boost::asio;

std::filesystem::path npm_adapter_bin_path(const NpmAdapterSpec& spec) {
  // Linux launchers carry no ".cmd".
  return std::filesystem::path(std::string(spec.package)) / "node_modules" / ".bin" /
         std::string(spec.bin);
}

bool is_installed(const NpmAdapter& adapter) {
  return platform::can_examine(adapter.bin);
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
    // A trailing slash yields an empty last component, which would shift the tail out of line.
    if (!part.empty()) command.push_back(part);
  }
  // The size test comes first because a shorter command would put the iterator before begin().
  return command.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), command.end() - static_cast<long>(tail.size()));
}

config::Harness npm_adapter_command(config::Harness launch, std::string_view variable,
                                    const std::filesystem::path& program) {
  // Replaces a value that the launch already has for this variable.
  launch.env.insert_or_assign(std::string(variable), text::utf8_lossy(program.native()));
  return launch;
}

namespace {

// The last line of the trimmed text, or "no output".
std::string failure_detail(std::string_view stderr_bytes) {
  auto text = text::utf8_lossy(stderr_bytes);
  constexpr std::string_view space = " \t\n\r\f\v";
  const std::string_view trimmed = text::trim_ascii(text, space, space);
  if (trimmed.empty()) return "no output";
  auto nl = trimmed.rfind('\n');
  auto line = nl == std::string_view::npos ? trimmed : trimmed.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The view points into the local text, so the result has to be a copy.
  return std::string(line);
}

}  // namespace

asio::awaitable<std::expected<void, NpmInstallError>> install_npm_adapter(NpmAdapter adapter) {
  using Kind = NpmInstallError::Kind;
  // A launcher already in place ends the call before npm is looked up, so a repeated call starts
  // no process.
  if (is_installed(adapter)) co_return std::expected<void, NpmInstallError>{};
  const std::string package(adapter.package);
  platform::SpawnOptions options;
  options.program = resolve_command("npm");
  // With --prefix npm creates node_modules under the adapter's own directory, which is where
  // adapter.bin is expected.
  options.args = {
      "install", "--no-audit", "--no-fund", "--loglevel=error", "--prefix", adapter.prefix.string(),
      package};
  options.stdin_mode = platform::Stdio::Null;
  // The child (and npm's whole group) dies when this frame goes.
  auto run = co_await platform::run_captured(std::move(options));
  if (!run) {
    co_return std::unexpected(
        NpmInstallError(Kind::NotRun,
                        fmt::format("could not run npm to install {}: {}", package,
                                    platform::os_error_text(run.error())),
                        run.error()));
  }
  if (!run->status.success()) {
    co_return std::unexpected(NpmInstallError(
        Kind::Failed, fmt::format("npm install {} failed: {}", package, failure_detail(run->err))));
  }
  if (!is_installed(adapter)) {
    co_return std::unexpected(NpmInstallError(
        Kind::NoLauncher,
        fmt::format("npm install {} produced no {}", package, adapter.bin.string())));
  }
  co_return std::expected<void, NpmInstallError>{};
}

NpmInstallTask npm_install_task(const asio::any_io_executor& executor, NpmAdapter adapter) {
  return async::spawn(executor, install_npm_adapter(std::move(adapter)));
}

}  // namespace tessild::agent
