/*
 * Turns agent ids into the text of the stream's query: the ids go into one filter, filters are
 * joined into a JSON array, and that array is form-encoded after the scope.
 */
#include "api/stream_query.hpp"

#include "base/text.hpp"
#include "json/codec.hpp"
#include "records/agent_trigger_envelope.hpp"

namespace tessild::api::stream {

std::vector<StreamFilter> build_stream_filters(std::span<const std::string> agent_ids) {
  StreamFilter filter;
  for (auto type : records::kAgentTriggerEventTypes)
    filter.events.emplace_back(records::write_event_type(type));
  // Set even when there are no agents, so the filter then carries an empty "ids" instead of
  // leaving it out.
  filter.ids.emplace(agent_ids.begin(), agent_ids.end());
  return {std::move(filter)};
}

std::string write_stream_filter(const StreamFilter& filter) {
  return json::to_text(filter);
}

std::string write_stream_filters(std::span<const StreamFilter> filters) {
  std::string out = "[";
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (i > 0) out += ',';
    out += write_stream_filter(filters[i]);
  }
  out += ']';
  return out;
}

std::string form_encode(std::string_view text) {
  std::string out;
  // The worst case, every byte as "%XX", so the loop never reallocates.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool kept = text::is_ascii_alphanumeric(static_cast<char>(c)) || c == '*' || c == '-' ||
                c == '.' || c == '_';
    if (kept) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // Works byte by byte: a two-byte UTF-8 character such as C3 A9 becomes "%C3%A9".
      text::append_hex_byte(out, c, text::HexCase::Upper);
    }
  }
  return out;
}

std::string stream_query(records::HarnessScope scope, std::string_view filters_json) {
  return "?scope=" + form_encode(records::write_harness_scope(scope)) +
         "&filters=" + form_encode(filters_json);
}

}  // namespace tessild::api::stream
