// What each key does in each mode of the panel: updates of the App that
// return the effects for the event loop to run.
#pragma once

#include "tui/app.hpp"
#include "tui/effect.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui {

Tab next_tab(Tab tab);
Tab previous_tab(Tab tab);

Effects handle_idle_key(App& app, const term::KeyEvent& key);
Effects handle_edit_field_key(App& app, const term::KeyEvent& key);

// A key press in any mode: Ctrl+C quits, the rest goes to the mode's table.
// Repeats and releases do nothing, and so does a key with a modifier that
// no table names (Alt+q, Alt+p).
Effects handle_key(App& app, const term::KeyEvent& key);

}  // namespace tessild::tui
