// Handling one event of the agent-trigger stream: its plan, carried out.
#pragma once

#include <expected>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "records/agent_trigger_envelope.hpp"

namespace tessild::daemon {

struct DispatchContext;

// Plans the envelope's event and carries the plan out, logging every
// outcome in the span `handle_event` {event_id}. The result is only for
// tests: the caller goes on with the next event whatever it is.
struct DispatchError;
boost::asio::awaitable<std::expected<void, DispatchError>> handle_event(DispatchContext& context,
                                                                        records::Event event);

}  // namespace tessild::daemon
