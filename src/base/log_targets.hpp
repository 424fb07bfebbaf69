// The targets log records are emitted against, one per subsystem. Operators
// filter by them, so their texts never change; each constant is named after
// its text, less the leading name and "outbound".
#pragma once

#include <string_view>

namespace tessild {

inline constexpr std::string_view kDaemonLogTarget = "tessild::daemon";
inline constexpr std::string_view kDispatchLogTarget = "tessild::dispatch";
inline constexpr std::string_view kHarnessLogTarget = "tessild::harness";
inline constexpr std::string_view kRuntimeLogTarget = "tessild::runtime";
inline constexpr std::string_view kTriggerLogTarget = "tessild::trigger";

inline constexpr std::string_view kAcpProcessLogTarget = "tessild::outbound::acp_process";
inline constexpr std::string_view kAcpProcessRunningLogTarget =
    "tessild::outbound::acp_process::running";
inline constexpr std::string_view kAgentSessionLogTarget = "tessild::outbound::agent_session";
inline constexpr std::string_view kStreamLogTarget = "tessild::outbound::stream";
inline constexpr std::string_view kWebsocketLogTarget =
    "agent_runtime_protocol::outbound::websocket";

inline constexpr std::string_view kTuiAppLogTarget = "tessild::tui::app";
inline constexpr std::string_view kTuiInputLogTarget = "tessild::tui::input";

inline constexpr std::string_view kUpdateLogTarget = "tessild::update";
inline constexpr std::string_view kUpdateLogLogTarget = "tessild::update::log";
inline constexpr std::string_view kUpdateVersionsLogTarget = "tessild::update::versions";

}  // namespace tessild
