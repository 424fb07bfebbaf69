// The keys of the tabs and of the settings row being edited: the Idle and
// EditField tables, the order of the tabs, and which keys with modifiers
// any table names.
#pragma once

#include "tui/app.hpp"
#include "tui/effect.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui {

Tab next_tab(Tab tab);
Tab previous_tab(Tab tab);

// Whether a key press reaches the mode's table: the removal prompt takes
// every key; otherwise a key with a modifier that no table names (Alt+q,
// Alt+p) does nothing.
bool key_reaches_mode(const App& app, const term::KeyEvent& key);

// The Idle table: tabs, the settings rows, p, r, o, d and q.
Effects idle_key(App& app, const term::KeyEvent& key);

// The settings row being edited: Esc drops the text, Enter stores and
// saves it, the rest edits it.
Effects edit_field_key(App& app, const term::KeyEvent& key);

}  // namespace tessild::tui
