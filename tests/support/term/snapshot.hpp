// A buffer as text, for snapshot tests: the rows (trailing blanks trimmed),
// then each row's runs of one style, colours by name where one is given.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tui/term/buffer.hpp"

namespace tessild::tui::term {

using ColorName = std::pair<Rgb, std::string_view>;

// Rows of style runs read "y: x0-x1 fg=name bg=name bold italic underlined"
// with the runs of a row separated by " | " (a run in no style reads
// "plain"); colours without a name are written #rrggbb.
std::string snapshot(const Buffer& buf, std::span<const ColorName> names = {});

}  // namespace tessild::tui::term
