/*
 * Draws the Overview and Sessions tabs from the last dashboard and holds the time arithmetic
 * behind their ages. draw_overview puts the harness details beside the list of bound agents;
 * draw_sessions builds a table of the sessions that fit. When there is nothing to list, the
 * credentials decide whether the text speaks of pairing or of the next step. whole_seconds_between
 * is the base of time_ago here and of the pairing countdown in the overlays.
 */
#include "tui/draw/overview.hpp"

#include <fmt/format.h>

#include "tui/draw/palette.hpp"

namespace tessild::tui::draw {

// Gives the signed distance cut towards zero, so that a span and its reverse have the same size:
// from 10.9 s to 12.1 s is 1, and the other way round is -1.
std::int64_t whole_seconds_between(const json::Timestamp& from, const json::Timestamp& to) {
  constexpr std::int64_t kNanos = 1'000'000'000;
  // Both parts fit: seconds of years 0000-9999 and nanos below 2e9.
  std::int64_t seconds = to.unix_seconds() - from.unix_seconds();
  std::int64_t nanos = std::int64_t{to.nanos()} - std::int64_t{from.nanos()};
  // Nanos may reach beyond one second, so whole seconds in their difference are carried over
  // first: 1.5e9 adds 1 and leaves 0.5e9.
  seconds += nanos / kNanos;
  nanos %= kNanos;
  // When the two parts differ in sign, the seconds overstate the span by one. From 10.9 to 12.1
  // they are 2 with -0.8e9 nanos, which makes 1. The step can bring the seconds to 0 but not
  // below, so the next line does not undo it.
  if (seconds > 0 && nanos < 0) --seconds;
  if (seconds < 0 && nanos > 0) ++seconds;
  return seconds;
}

// Uses the largest unit that fits and rounds down: 3599 seconds are "59m ago" and 90000 are "1d
// ago". A moment in the future, as with clocks that disagree, counts as "0s ago".
std::string time_ago(const json::Timestamp& moment, const json::Timestamp& now) {
  std::int64_t s = std::max<std::int64_t>(whole_seconds_between(moment, now), 0);
  if (s < 60) return fmt::format("{}s ago", s);
  if (s < 3'600) return fmt::format("{}m ago", s / 60);
  if (s < 86'400) return fmt::format("{}h ago", s / 3'600);
  return fmt::format("{}d ago", s / 86'400);
}

// Adds no extra blank after a long label, unlike settings_label_line: a label has to stay below 16
// characters to keep a gap before its value. The longest one used here has 14.
term::Line panel_label_line(std::string_view label, term::Span value) {
  return term::Line{term::Span(pad_right(label, 16), muted()), std::move(value)};
}

}  // namespace tessild::tui::draw

namespace tessild::tui::draw {
namespace {

using term::Line;
using term::Span;

// The first test guards the second: without a held core there is nothing to ask, and the answer is
// false.
bool core_runs(const App& app) {
  return app.daemon() && app.daemon()->is_running();
}

// The order of the cases matters. A record is shown even when the credentials are gone. Without
// one, missing credentials mean unpaired, and only after that does dashboard_answered separate
// "still waiting" from "the service does not know us".
term::Text harness_lines(const App& app) {
  const auto& harness = app.dashboard.harness;
  if (!harness && !app.credentials())
    return {Line("This daemon is not paired yet.", bold()), Line(),
            Line{Span("Press "), Span("p", accent().bold()), Span(" to pair it with "),
                 Span(app.config().tessil.web_url, muted())}};
  if (!harness && !app.dashboard_answered)
    return {Line("Asking the service about this harness...", muted())};
  // Reached only with credentials and an answered refresh; tested any earlier, it would call a
  // harness removed while the first answer was still on its way.
  if (!harness)
    return {Line("Credentials on disk, but the server does not know this harness.", warning()),
            Line("It was likely removed. Press p to pair again.")};
  term::Text lines;
  lines.push_back(panel_label_line("Name", Span(harness->name, bold())));
  lines.push_back(panel_label_line("Scope", harness->shared_team_ids.empty()
                                                ? Span("private", warning())
                                                : Span("team", accent())));
  lines.push_back(panel_label_line("Id", Span(harness->id.to_string(), muted())));
  lines.push_back(panel_label_line(
      "Last connected",
      Span(harness->last_connected_at ? time_ago(*harness->last_connected_at, app.env.utc_now())
                                      : "never")));
  lines.push_back(panel_label_line("Registered by", Span(harness->created_by)));
  const bool runs = core_runs(app);
  // The process row appears only while the core runs, so "not running" here speaks of the agent
  // child, not of a stopped daemon.
  if (runs) {
    if (app.harness_process)
      lines.push_back(panel_label_line(
          "Harness proc",
          Span(fmt::format("{} · pid {}", app.harness_process->name, app.harness_process->pid))));
    else
      lines.push_back(panel_label_line(
          "Harness proc", Span("not running - check connection and Logs", muted().italic())));
  }
  lines.emplace_back();
  lines.emplace_back(runs ? "Serving from this window; the dot turns green when this machine "
                            "connects."
                          : "The daemon is not running; check the Logs tab for why.",
                     muted());
  return lines;
}

term::List agent_list(const App& app) {
  const auto& agents = app.dashboard.agents;
  term::List list{.block = titled_block(fmt::format("Bound agents ({})", agents.size()))};
  if (agents.empty()) {
    list.items.emplace_back(app.credentials()
                                ? "No agents bound yet - create one in Settings → Agents."
                                : "Agents appear here once paired.",
                            muted());
    return list;
  }
  list.items.reserve(agents.size());
  for (const auto& a : agents)
    list.items.push_back(Line{Span("@" + a.handle, accent().bold()), Span("  "), Span(a.name)});
  return list;
}

// Compares the whole status exactly; a value not listed here gets the warning colour rather than
// being hidden.
term::Style status_style(std::string_view status) {
  if (status == "event") return good();
  if (status == "no_messages") return muted();
  if (status == "disconnected") return error();
  return warning();
}

}  // namespace

void draw_overview(term::Frame& frame, const App& app, const term::Rect& area) {
  using C = term::Constraint;
  auto parts =
      term::split(area, term::Direction::Horizontal, {C::percentage(55), C::percentage(45)});
  frame.render(
      term::Paragraph{.text = harness_lines(app), .block = titled_block("Harness"), .wrap = true},
      parts[0]);
  frame.render(agent_list(app), parts[1]);
}

void draw_sessions(term::Frame& frame, const App& app, const term::Rect& area) {
  const auto& sessions = app.dashboard.sessions;
  if (sessions.empty()) {
    frame.render(term::Paragraph{.text = {Line(app.credentials()
                                                   ? "No sessions yet - @mention a bound agent "
                                                     "in a channel."
                                                   : "Sessions appear here once paired.",
                                               muted())},
                                 .block = titled_block("Sessions")},
                 area);
    return;
  }
  using C = term::Constraint;
  // The title counts all sessions, including those that do not fit below.
  term::Table table{.header = term::Row{.cells = {Line("Agent"), Line("Session"), Line("Status"),
                                                  Line("Model"), Line("Owner"), Line("Updated")},
                                        .style = muted().bold()},
                    .widths = {C::length(14), C::min(18), C::length(14), C::length(12), C::min(16),
                               C::length(10)},
                    .column_spacing = 2,
                    .block = titled_block(fmt::format("Sessions ({})", sessions.size()))};
  // Only the rows that fit are built: the list can be long and this runs
  // every tick.
  const std::size_t fit = table.block->inner(area).height;
  // One inner line goes to the header: an inner height of 8 shows at most 7 sessions. The test for
  // 0 keeps the unsigned subtraction from wrapping, which would let the whole list through.
  const std::size_t shown = std::min(sessions.size(), fit > 0 ? fit - 1 : 0);
  table.rows.reserve(shown);
  // Read once, so that the ages in all rows are measured from the same moment.
  const auto now = app.env.utc_now();
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& s = sessions[i];
    table.rows.push_back(
        term::Row{.cells = {Line("@" + s.bot_handle, accent()), Line(s.name),
                            Line(s.status, status_style(s.status)), Line(s.model),
                            Line(s.owner_id, muted()), Line(time_ago(s.modified_at, now))}});
  }
  frame.render(table, area);
}

}  // namespace tessild::tui::draw
