// What to start as an agent, and the started child before its streams are
// served.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/acp/error.hpp"
#include "agent/line_sink.hpp"
#include "platform/process.hpp"

namespace tessild::agent {

struct AgentProcessSpec {
  // A bare name is looked up on PATH at spawn time.
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  // Set on top of this process's environment; ascending by name.
  std::map<std::string, std::string> env;
  // Shown every line by the protocol run when present.
  std::optional<LineSink> line_observer;
};

AgentProcessSpec new_agent_process_spec(std::string program, std::vector<std::string> args,
                                        std::filesystem::path working_dir);

// Every entry replaces an earlier entry of the same name.
AgentProcessSpec add_agent_process_env(AgentProcessSpec spec,
                                       const std::map<std::string, std::string>& env);

// A started agent: the leader of its own process group, which dies with it.
// Releasing the record kills the whole group.
struct SpawnedAgentProcess {
  platform::ChildProcess child;
  // Standard-output bytes read and not yet delivered as lines.
  std::string pending_stdout;
  platform::UniqueFd stdin_pipe;
  platform::UniqueFd stdout_pipe;
  platform::UniqueFd stderr_pipe;
};

// Fails with the internal error "Failed to spawn process: {}" when the
// program cannot be started.
std::expected<SpawnedAgentProcess, acp::Error> spawn_agent_process(const AgentProcessSpec& spec);

// Kills every process of the agent's group; a leader that had not ended yet
// reports exit code 1. Failures are ignored.
void kill_agent_process(platform::ChildProcess& child);

}  // namespace tessild::agent
