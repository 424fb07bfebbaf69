// The ACP agent built on the ACP TypeScript SDK (tests/fakes/sdk_agent),
// whose npm packages scripts/setup installs. A test that uses it fails,
// rather than skips, when node or the packages are missing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/path_lookup.hpp"

namespace tessild::test_support {

struct SdkAgent {
  std::filesystem::path node;
  std::filesystem::path script;
};

#ifdef TESSILD_SDK_AGENT_SOURCE
// The peer, or why it cannot run.
inline std::optional<SdkAgent> find_sdk_agent(std::string& why_not) {
  auto node = platform::find_helper_program("node");
  if (!node) {
    why_not = "node is not installed: run scripts/setup";
    return std::nullopt;
  }
  const std::filesystem::path dir = TESSILD_SDK_AGENT_SOURCE;
  if (!std::filesystem::exists(dir / "node_modules/@agentclientprotocol/sdk/package.json")) {
    why_not = "the ACP SDK peer's packages are not installed: run scripts/setup";
    return std::nullopt;
  }
  return SdkAgent{*node, dir / "agent.mjs"};
}
#endif

}  // namespace tessild::test_support
