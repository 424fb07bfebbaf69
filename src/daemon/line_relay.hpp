// The per-line steps between the runtime link and the agent: messages from
// the gateway annotated and written as lines for the agent's input, the
// agent's output lines read and queued for the gateway, and the line sink
// that logs every line and feeds the prompt tracker.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "agent/acp/message.hpp"
#include "agent/line_sink.hpp"
#include "agent/running_process.hpp"
#include "agent/runtime_note.hpp"
#include "base/async/clock.hpp"
#include "base/async/queue.hpp"
#include "daemon/prompt_tracker.hpp"
#include "runtime/backlog.hpp"
#include "runtime/messages.hpp"

namespace tessild::daemon {

using Outgoing = async::Sender<runtime::FromRuntimeMessage>;

// Remembers a "session/new" and puts the runtime note in front of a known
// session's first "session/prompt"; any other message passes untouched.
agent::acp::Message annotate_outgoing_request(agent::SessionContextTracker& sessions,
                                              agent::acp::Message message);
// The same on a message the caller keeps: one that passes untouched is
// not moved at all.
void annotate_outgoing_request_in_place(agent::SessionContextTracker& sessions,
                                        agent::acp::Message& message);

// The message as one compact line, or nothing (logged) when it holds text
// that is not UTF-8.
std::optional<std::string> encode_acp_line(const agent::acp::Message& message);
// The same written over `line`, whose storage it reuses; false, with
// `line` empty and its storage given back, where the other gives nothing.
bool encode_acp_line(const agent::acp::Message& message, std::string& line);

// The most a line buffer kept between messages holds on to: one huge
// message must not pin its storage for the rest of the run.
inline constexpr std::size_t kKeptLineBytes = std::size_t{64} << 10;
// Gives the buffer's storage back when it is past kKeptLineBytes.
void keep_line_buffer(std::string& line);

// Reads one agent line and queues it for the gateway, charged to the
// link's backlog when there is one. A line that is no JSON-RPC message is
// logged and dropped. True only when the link's outgoing queue is closed.
bool relay_agent_line(std::string_view line, const Outgoing& outgoing,
                      agent::SessionContextTracker& sessions,
                      runtime::LinkBacklog* backlog = nullptr);

// Relays what is left of the agent's output until it ends, taking none
// while the backlog is full.
boost::asio::awaitable<void> pump_agent_output(agent::RunningAgentProcess& process,
                                               const Outgoing& outgoing,
                                               agent::SessionContextTracker& sessions,
                                               runtime::LinkBacklog* backlog = nullptr);

// What is left of the output of an agent that has exited, relayed within
// `limit`. Should the backlog still be full then, what was read of the
// agent is not left behind for want of room: reading stops and those lines
// are queued past the bound, which they exceed by at most the output's
// own queue. True when the output stayed open past `limit`.
boost::asio::awaitable<bool> drain_agent_output(agent::RunningAgentProcess& process,
                                                const Outgoing& outgoing,
                                                agent::SessionContextTracker& sessions,
                                                runtime::LinkBacklog* backlog, async::Clock& clock,
                                                std::chrono::milliseconds limit);

// The line sink of a bridge run: TRACE "acp line", then the tracker, then
// the extra observer when there is one.
agent::LineSink log_acp_line(std::shared_ptr<PromptTracker> tracker,
                             std::optional<agent::LineSink> observer = std::nullopt);

// The line as the TRACE record shows it: the values of every MCP server's
// headers and environment replaced by "<redacted>". Lines that do not
// mention "mcpServers", or are not JSON, come back as they are.
std::string redact_acp_line(std::string_view line);

}  // namespace tessild::daemon
