/*
 * Paints one whole frame of the control panel from an App it only reads. draw_app fills the
 * background, splits the screen into four stacked rows, draws them from top to bottom and then
 * lays the current mode's popup over the result. The tab picks the body, the mode picks the popup
 * and the key hints, and the dashboard record, the credentials and the held core together give the
 * header its connection text. No state is kept between frames, so what changes in the App shows at
 * the next draw.
 */
#include "tui/draw/app_screen.hpp"

#include <array>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "tui/draw/config_logs.hpp"
#include "tui/draw/overlays.hpp"
#include "tui/draw/overview.hpp"
#include "tui/draw/palette.hpp"
#include "tui/term/widgets.hpp"

namespace tessild::tui::draw {
namespace {

using term::Line;
using term::Span;

// The texts are plain pointers without ownership; connection_state fills them from string
// literals, which outlive the frame.
struct ConnectionState {
  const char* dot;
  term::Rgb colour;
  const char* text;
};

// Goes from the service's word to the local one. Without a harness record only the credentials
// tell "not paired" from "unreachable". With a record, its connected flag wins, and the core's own
// flag is asked only when the service says offline, so a disagreement between the two shows up in
// red.
ConnectionState connection_state(const App& app) {
  const auto& harness = app.dashboard.harness;
  if (!harness) {
    if (!app.credentials()) return {"○", palette::kMuted, "not paired"};
    return {"○", palette::kWarning, "paired, unreachable"};
  }
  if (harness->connected) return {"●", palette::kGood, "connected"};
  // The runtime flag is asked only of a core that is held.
  if (app.daemon() && app.daemon()->runtime_connected())
    return {"●", palette::kError, "machine connected, service reports offline"};
  return {"●", palette::kWarning, "paired, machine not dialed in"};
}

using Hint = std::pair<std::string_view, std::string_view>;

// Returns a view, not a copy, which is why the tables are static: a span over local arrays would
// dangle once the function returned.
std::span<const Hint> mode_hints(const App& app) {
  static constexpr Hint kConfig[] = {{"↑↓", "select"},
                                     {"enter", "edit/toggle"},
                                     {"o", "web settings"},
                                     {"←→/hl", "tabs"},
                                     {"q", "quit"}};
  static constexpr Hint kOther[] = {
      {"p", "pair"}, {"d", "remove harness"}, {"r", "refresh"}, {"←→/hl", "tabs"}, {"q", "quit"}};
  static constexpr Hint kEditField[] = {{"enter", "save"}, {"esc", "cancel"}};
  static constexpr Hint kChooseAgent[] = {
      {"↑↓/jk", "select"}, {"enter", "choose"}, {"?", "guide"}, {"esc", "cancel"}};
  static constexpr Hint kCustomCommand[] = {{"enter", "save"}, {"esc", "back"}};
  static constexpr Hint kConfirmRemove[] = {{"y", "remove"}, {"esc", "keep"}};
  static constexpr Hint kPairing[] = {{"o", "open link"}, {"c", "copy code"}, {"esc", "abandon"}};
  return std::visit(
      [&](const auto& mode) -> std::span<const Hint> {
        using M = std::decay_t<decltype(mode)>;
        // A mode with its own keys returns here whatever the tab is. A mode not named in these
        // tests falls through to the tab's hints without any compile error, so a new mode that
        // takes keys needs its own line.
        if constexpr (std::is_same_v<M, app_mode::EditField>) return kEditField;
        if constexpr (std::is_same_v<M, app_mode::ChooseAgent>) return kChooseAgent;
        if constexpr (std::is_same_v<M, app_mode::EditCustomCommand>) return kCustomCommand;
        if constexpr (std::is_same_v<M, app_mode::ConfirmRemove>) return kConfirmRemove;
        if constexpr (std::is_same_v<M, app_mode::Pairing>) return kPairing;
        // Idle and Installing
        if (app.tab == Tab::Config) return kConfig;
        return kOther;
      },
      app.mode);
}

// There is no default case, so a tab added to the enum without a case here would leave the body
// blank.
void draw_body(term::Frame& frame, const App& app, const term::Rect& area) {
  switch (app.tab) {
    case Tab::Overview:
      return draw_overview(frame, app, area);
    case Tab::Sessions:
      return draw_sessions(frame, app, area);
    case Tab::Config:
      return draw_config_tab(frame, app, area);
    case Tab::Logs:
      return draw_logs(frame, app, area);
  }
}

// Each mode has its own handler, even those that draw nothing, so a new mode fails to compile
// until it is given one here.
void draw_overlay(term::Frame& frame, const App& app) {
  std::visit(
      overloaded{
          [](const app_mode::Idle&) {},
          [](const app_mode::EditField&) {},
          [&](const app_mode::ChooseAgent& m) {
            draw_agent_chooser(frame, app.detected_agents, m.position);
          },
          [&](const app_mode::EditCustomCommand& c) { draw_custom_command_popup(frame, c.input); },
          [](const app_mode::Installing&) {},
          [&](const app_mode::ConfirmRemove&) { draw_remove_confirm(frame, app); },
          [&](const app_mode::Pairing& p) { draw_pairing_popup(frame, app, p.pairing); },
      },
      app.mode);
}

}  // namespace

// Copies the text piece by piece, leaving out the breaks: "a\r\nb" gives "ab", and an empty text
// gives an empty string.
std::string one_row(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    auto nl = text.find('\n');
    auto piece = text.substr(0, nl);
    // The carriage return goes only when a line break follows it; one at the very end of the text,
    // or in the middle of a line, is kept.
    if (nl != std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
    out += piece;
    if (nl == std::string_view::npos) break;
    // Steps past the break itself. A text ending in a break leaves an empty rest, which the next
    // round appends as nothing before it stops.
    text.remove_prefix(nl + 1);
  }
  return out;
}

void draw_app(term::Frame& frame, const App& app) {
  const term::Rect screen = frame.area();
  frame.render(term::Block{.style = fg(palette::kText).bg(palette::kScreenBg)}, screen);
  using C = term::Constraint;
  // The fixed rows take 3 + 1 + 1 = 5 lines and the body gets the rest: on a 24-line screen that
  // is 19.
  auto rows = term::split(screen, term::Direction::Vertical,
                          {C::length(3), C::length(1), C::min(3), C::length(1)});
  draw_header(frame, app, rows[0]);
  draw_tab_bar(frame, app, rows[1]);
  draw_body(frame, app, rows[2]);
  draw_update_notice(frame, app, rows[3]);
  // Must come last: the popup covers cells that the rows above have already written.
  draw_overlay(frame, app);
}

void draw_header(term::Frame& frame, const App& app, const term::Rect& area) {
  auto state = connection_state(app);
  // Until a refresh has brought a record, the local machine name stands in for the registered one.
  const std::string& name = app.dashboard.harness ? app.dashboard.harness->name : app.machine_name;
  Line line{Span(" tessild ", fg(palette::kAccentInk).bg(palette::kAccent).bold()),
            Span(" "),
            Span(name, bold()),
            Span("  "),
            Span(state.dot, fg(state.colour)),
            Span(" "),
            Span(state.text, muted())};
  // A stopped daemon is reported only when there are credentials; an unpaired machine shows
  // neither text, as "not paired" already says enough.
  if (app.daemon() && app.daemon()->is_running())
    line.spans.emplace_back("  ⏵ serving SSE", good());
  else if (app.credentials())
    line.spans.emplace_back("  ⏸ daemon stopped", error());
  line.spans.emplace_back(fmt::format("  pid {}", app.pid), muted());
  frame.render(term::Paragraph{.text = {std::move(line)},
                               .block = term::Block{.borders = term::BorderType::Rounded,
                                                    .border_style = fg(palette::kBorder),
                                                    .style = panel_style()}},
               area);
}

void draw_tab_bar(term::Frame& frame, const App& app, const term::Rect& area) {
  static constexpr std::array<const char*, 4> kNames = {"Overview", "Sessions", "Config", "Logs"};
  // The enum value is used as an index, so the order of kNames has to match the order of Tab.
  term::Tabs tabs{.selected = static_cast<std::size_t>(app.tab),
                  .style = muted(),
                  .highlight_style = accent().bold()};
  for (std::size_t i = 0; i < kNames.size(); ++i)
    tabs.titles.emplace_back(fmt::format(" {} {} ", i + 1, kNames[i]));
  frame.render(tabs, area);
}

void draw_update_notice(term::Frame& frame, const App& app, const term::Rect& area) {
  Line line;
  // A status takes the place of the hints for as long as it is set; the two are not shown
  // together.
  if (app.status) {
    line.spans.emplace_back(fmt::format(" {}", one_row(*app.status)),
                            app.status_is_error ? error() : good());
  } else {
    for (const auto& [key, text] : mode_hints(app)) {
      line.spans.push_back(key_cap(key));
      line.spans.emplace_back(fmt::format(" {}  ", text), muted());
    }
  }
  frame.render(term::Paragraph{.text = {std::move(line)}}, area);
  // Rendered second into the same row, so on a narrow screen it covers the end of the status or
  // hints rather than being covered by them.
  if (app.update_notice)
    frame.render(term::Paragraph{.text = {Line(fmt::format("Update {} ready — restart tessild "
                                                           "to use it ",
                                                           *app.update_notice),
                                               good())},
                                 .alignment = term::Alignment::Right},
                 area);
}

}  // namespace tessild::tui::draw
