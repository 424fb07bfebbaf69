// The order of the tabs. What each key does in each mode of the panel is
// the App's update handle_key, in key_dispatch.cpp.
#pragma once

#include "tui/app.hpp"

namespace tessild::tui {

Tab next_tab(Tab tab);
Tab previous_tab(Tab tab);

}  // namespace tessild::tui
