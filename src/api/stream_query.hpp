// The query of the agent-trigger event stream: the subscription (which event
// kinds, for which agents) and the text that carries it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/harness.hpp"
#include "records/stream_filter.hpp"

namespace tessild::api::stream {

using records::StreamFilter;

// One filter: both agent-trigger kinds, new first, for exactly these agents.
std::vector<StreamFilter> build_stream_filters(std::span<const std::string> agent_ids);

// Compact JSON: {"events":[...],"ids":[...]}, "ids" only when present.
std::string write_stream_filter(const StreamFilter& filter);
// "[" the filters joined by "," "]".
std::string write_stream_filters(std::span<const StreamFilter> filters);

// application/x-www-form-urlencoded: A-Z a-z 0-9 and *-._ stay, a blank
// becomes "+", every other byte "%XX" in upper case.
std::string form_encode(std::string_view text);

// "?scope=...&filters=...", in that order.
std::string stream_query(records::HarnessScope scope, std::string_view filters_json);

}  // namespace tessild::api::stream
