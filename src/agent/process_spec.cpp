/*
 * Turns the description of an agent command into a running child. Callers build a spec, lay
 * environment entries over it and pass it to spawn_agent_process, which hands back the process and
 * its three pipes in one owning record.
 */
#include "agent/process_spec.hpp"

#include <fmt/format.h>

#include "agent/executable.hpp"
#include "platform/os_error.hpp"

namespace tessild::agent {

// The environment additions and the line observer start out empty.
AgentProcessSpec new_agent_process_spec(std::string program, std::vector<std::string> args,
                                        std::filesystem::path working_dir) {
  return AgentProcessSpec{std::move(program), std::move(args), std::move(working_dir), {}, {}};
}

AgentProcessSpec add_agent_process_env(AgentProcessSpec spec,
                                       const std::map<std::string, std::string>& env) {
  for (const auto& [name, value] : env) spec.env.insert_or_assign(name, value);
  return spec;
}

std::expected<SpawnedAgentProcess, acp::Error> spawn_agent_process(const AgentProcessSpec& spec) {
  platform::SpawnOptions options;
  options.program = resolve_command(spec.program);
  options.args = spec.args;
  options.working_dir = spec.working_dir;
  options.env = spec.env;
  auto child = platform::spawn_process(options);
  if (!child) {
    return std::unexpected(acp::Error::internal(
        fmt::format("Failed to spawn process: {}", platform::os_error_text(child.error()))));
  }
  SpawnedAgentProcess spawned;
  // The pipes are taken before the move two lines down, which leaves *child moved from.
  spawned.stdin_pipe = child->take_stdin();
  spawned.stdout_pipe = child->take_stdout();
  spawned.stderr_pipe = child->take_stderr();
  spawned.child = std::move(*child);
  // Releasing `spawned` on these paths kills the child.
  if (!spawned.stdin_pipe) return std::unexpected(acp::Error::internal("Failed to open stdin"));
  if (!spawned.stdout_pipe) return std::unexpected(acp::Error::internal("Failed to open stdout"));
  if (!spawned.stderr_pipe) return std::unexpected(acp::Error::internal("Failed to open stderr"));
  return spawned;
}

void kill_agent_process(platform::ChildProcess& child) {
  // The record stays with the caller, who still has to release it for the leader to be reaped.
  child.kill_all();
}

}  // namespace tessild::agent
