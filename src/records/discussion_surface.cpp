/*
 * Reads and writes surfaces, anchors and marked passages through the generic json functions. An
 * anchor or a passage can be handled alone as well as inside a surface; the descriptions in the
 * header set the rules for both.
 */
#include "records/discussion_surface.hpp"

namespace tessild::records {

json::Read<DiscussionSurface> read_discussion_surface(json::Value&& v) {
  return json::read<DiscussionSurface>(std::move(v));
}
json::Read<CommentAnchor> read_comment_anchor(json::Value&& v) {
  return json::read<CommentAnchor>(std::move(v));
}
json::Read<MarkedPassage> read_marked_passage(json::Value&& v) {
  return json::read<MarkedPassage>(std::move(v));
}

void write_discussion_surface(json::Writer& w, const DiscussionSurface& s) {
  json::write(w, s);
}
void write_comment_anchor(json::Writer& w, const CommentAnchor& a) {
  json::write(w, a);
}
void write_marked_passage(json::Writer& w, const MarkedPassage& p) {
  json::write(w, p);
}

}  // namespace tessild::records
