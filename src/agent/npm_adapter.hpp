// ACP adapters that npm installs under ~/.tessild/adapters, one directory
// per package version, started through the launcher npm writes there.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/task.hpp"
#include "base/kinded_error.hpp"
#include "config/config.hpp"

namespace tessild::agent {

struct NpmAdapterSpec {
  std::string_view package;  // with its exact version
  std::string_view bin;      // the launcher's name
  std::string_view program;  // the agent's own program, looked up on PATH
  std::string_view env_var;  // tells the adapter where that program is
  bool unwrap_shim;          // the program path goes through unwrap_npm_cmd_shim
};

inline constexpr NpmAdapterSpec kCodexAdapter{"@agentclientprotocol/codex-acp@1.8.0", "codex-acp",
                                              "codex", "CODEX_PATH", false};
inline constexpr NpmAdapterSpec kClaudeCodeAdapter{"@agentclientprotocol/claude-agent-acp@0.73.0",
                                                   "claude-agent-acp", "claude",
                                                   "CLAUDE_CODE_EXECUTABLE", true};

// One adapter at its place on this machine.
struct NpmAdapter {
  std::filesystem::path prefix;  // adapters root / package
  std::filesystem::path bin;     // adapters root / npm_adapter_bin_path
  std::string_view package;
  bool operator==(const NpmAdapter&) const = default;
};

// package / "node_modules" / ".bin" / bin; the '/' of a scoped package makes
// two components.
std::filesystem::path npm_adapter_bin_path(const NpmAdapterSpec& spec);

// The adapter's launcher exists (links followed).
bool is_installed(const NpmAdapter& adapter);

// "npx -y <package>", or the launcher path (ending in the five components
// of npm_adapter_bin_path) without arguments.
bool is_npm_acp_adapter_command(const NpmAdapterSpec& spec, const config::Harness& harness);

// The launch with `variable` set to the program path's text.
config::Harness npm_adapter_command(config::Harness launch, std::string_view variable,
                                    const std::filesystem::path& program);

// The sorts of NpmInstallError; its code() is the system's error of NotRun.
struct NpmInstallFailure {
  enum class Kind : std::uint8_t {
    NotRun,      // "could not run npm to install {}: {}"
    Failed,      // "npm install {} failed: {}", the last line npm wrote
    NoLauncher,  // "npm install {} produced no {}"
  };
  static constexpr std::string_view type_name = "tessild::agent::NpmInstallError";
};
// Why npm did not install an adapter, in a sentence for the operator.
using NpmInstallError = KindedError<NpmInstallFailure>;

// Installs with npm unless installed already. Abandoning the wait kills
// npm's group.
boost::asio::awaitable<std::expected<void, NpmInstallError>> install_npm_adapter(
    NpmAdapter adapter);

// install_npm_adapter as a task of its own, for a caller that polls
// is_finished; aborting the task (or dropping its handle) kills npm.
using NpmInstallTask = async::Task<std::expected<void, NpmInstallError>>;
NpmInstallTask npm_install_task(const boost::asio::any_io_executor& executor, NpmAdapter adapter);

}  // namespace tessild::agent
