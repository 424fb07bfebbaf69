// The panel's update: each event the loop has (a key, a service's answer,
// its own start and ticks) goes to the concern that handles it, which
// changes the App and returns the effects to run (tui/effect.hpp). None
// waits.
#pragma once

#include "config/instance_lock.hpp"
#include "tui/app.hpp"
#include "tui/effect.hpp"
#include "tui/service_answer.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui {

// A key press in any mode: Ctrl+C quits, the rest goes to the mode's table
// (key_dispatch.hpp, agent_choice.hpp, removal.hpp, pairing.hpp). Repeats
// and releases do nothing, and so does a key that reaches no table.
Effects handle_key(App& app, const term::KeyEvent& key);

// The ended request's answer, handed to the update that asked.
Effects request_finished(App& app, ServiceRequestKind kind, ServiceAnswer answer);

// Start-up: what the last run left unfinished on the status line, serving
// when paired, then the first dashboard refresh.
Effects started(App& app);

// The watch of the instance lock has ended: another process took it over
// (or it cannot be taken again), so serving stops and the status says why.
Effects lock_watch_ended(App& app, const config::LockError& lost);

// A tick: the spinner moves; in Pairing mode the poll step, and in Idle
// mode the dashboard refresh once it is due.
Effects ticked(App& app);

}  // namespace tessild::tui
