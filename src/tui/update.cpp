/*
 * Routes the loop's events to the code that handles them and passes back the effects to run. Keys
 * are sorted by the current mode, service answers by the kind of request, and ticks by the mode as
 * it stands at each test. The App is the one state they share, and handlers may change its mode.
 */
#include "tui/update.hpp"

#include <utility>

#include "base/overloaded.hpp"
#include "tui/agent_choice.hpp"
#include "tui/key_dispatch.hpp"
#include "tui/pairing.hpp"
#include "tui/removal.hpp"
#include "tui/unfinished.hpp"

namespace tessild::tui {

Effects handle_key(App& app, const term::KeyEvent& key) {
  if (key.kind != term::KeyKind::Press) return {};
  // Tested ahead of key_reaches_mode, so that no mode can keep Ctrl+C from quitting.
  if (key.ctrl && key.is_char(U'c')) {
    app.should_quit = true;
    return {};
  }
  if (!key_reaches_mode(app, key)) return {};
  using Handler = Effects (*)(App&, const term::KeyEvent&);
  // The visit only picks the handler; it runs once the visit is over, so a
  // handler may change the mode.
  const Handler handler = std::visit(
      overloaded{
          [](const app_mode::Idle&) -> Handler { return &idle_key; },
          [](const app_mode::EditField&) -> Handler { return &edit_field_key; },
          [](const app_mode::ChooseAgent&) -> Handler { return &choose_agent_key; },
          [](const app_mode::EditCustomCommand&) -> Handler { return &custom_command_key; },
          [](const app_mode::Installing&) -> Handler { return &installing_key; },
          [](const app_mode::ConfirmRemove&) -> Handler { return &confirm_remove_key; },
          [](const app_mode::Pairing&) -> Handler { return &pairing_key; },
      },
      app.mode);
  return handler(app, key);
}

// `answer` must hold the type that belongs to `kind`; std::get throws on any other pairing. A
// started pairing asks for no effects of its own.
Effects request_finished(App& app, ServiceRequestKind kind, ServiceAnswer answer) {
  switch (kind) {
    case ServiceRequestKind::PairingStart:
      pairing_started(app, std::get<Result<records::CreatedPairing>>(std::move(answer)));
      break;
    case ServiceRequestKind::PairingPoll:
      return pairing_polled(app, std::get<Result<api::PairingPoll>>(std::move(answer)));
    case ServiceRequestKind::Removal:
      return harness_removed(app, std::get<Status>(std::move(answer)));
  }
  return {};
}

Effects started(App& app) {
  // Taking the note also removes it, so it is shown at one start only.
  if (auto note = take_unfinished_request(app.config_path)) app.set_status_error(std::move(*note));
  Effects effects;
  if (app.credentials()) effects.push_back(effect::StartServing{});
  // Under way while the first frame shows.
  effects.push_back(effect::RefreshDashboard{});
  return effects;
}

Effects lock_watch_ended(App& app, const config::LockError& lost) {
  app.instance_lock_lost(lost);
  return effect::StopServing{};
}

Effects ticked(App& app) {
  ++app.tick;
  Effects effects;
  // The mode is tested afresh after the poll step, not with an else: a step that ends in Idle can
  // have a due dashboard refresh added in the same tick.
  if (std::holds_alternative<app_mode::Pairing>(app.mode)) effects = pairing_poll_step(app);
  if (std::holds_alternative<app_mode::Idle>(app.mode) && app.dashboard_refresh_due())
    effects.push_back(effect::RefreshDashboard{});
  return effects;
}

}  // namespace tessild::tui
