// ACP adapters that npm installs under ~/.tessild/adapters, one directory
// per package version, started through the launcher npm writes there.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/task.hpp"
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

// Installs with npm unless installed already. The failure is one of
// "could not run npm to install {}: {}", "npm install {} failed: {}" and
// "npm install {} produced no {}". Abandoning the wait kills npm's group.
boost::asio::awaitable<std::expected<void, std::string>> install_npm_adapter(NpmAdapter adapter);

// install_npm_adapter as a task of its own, for a caller that polls
// is_finished; aborting the task (or dropping its handle) kills npm.
using NpmInstallTask = async::Task<std::expected<void, std::string>>;
NpmInstallTask npm_install_task(const boost::asio::any_io_executor& executor, NpmAdapter adapter);

}  // namespace tessild::agent
