/*
 * Reads and writes the three call records through the generic json functions. No function here
 * adds a check, so the descriptions in the header decide which members must be present and which
 * are left out.
 */
#include "records/call_snapshot.hpp"

namespace tessild::records {

json::Read<CallStartedSnapshot> read_call_started_snapshot(json::Value&& v) {
  return json::read<CallStartedSnapshot>(std::move(v));
}
void write_call_started_snapshot(json::Writer& w, const CallStartedSnapshot& c) {
  json::write(w, c);
}

json::Read<CallSnapshot> read_call_snapshot(json::Value&& v) {
  return json::read<CallSnapshot>(std::move(v));
}
void write_call_snapshot(json::Writer& w, const CallSnapshot& c) {
  json::write(w, c);
}

json::Read<TranscriptLine> read_transcript_line(json::Value&& v) {
  return json::read<TranscriptLine>(std::move(v));
}
void write_transcript_line(json::Writer& w, const TranscriptLine& l) {
  json::write(w, l);
}

}  // namespace tessild::records
