/*
 * Ties three GitHub records to the generic JSON reader and writer, each following its own
 * json_description.
 */
#include "records/github.hpp"

namespace tessild::records {

json::Read<GithubDelivery> read_github_delivery(json::Value&& v) {
  return json::read<GithubDelivery>(std::move(v));
}
void write_github_delivery(json::Writer& w, const GithubDelivery& d) {
  json::write(w, d);
}

json::Read<PullRequestChange> read_pull_request_change(json::Value&& v) {
  return json::read<PullRequestChange>(std::move(v));
}
void write_pull_request_change(json::Writer& w, const PullRequestChange& p) {
  json::write(w, p);
}

json::Read<GithubWatch> read_github_watch(json::Value&& v) {
  return json::read<GithubWatch>(std::move(v));
}
// A watch whose three lists are empty is written with include_bots as its only member.
void write_github_watch(json::Writer& w, const GithubWatch& g) {
  json::write(w, g);
}

}  // namespace tessild::records
