#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

#include "record_tool/registry.hpp"

namespace tessild::record_tool {

// record-tool TYPE | --buffered TYPE | --list: reads one JSON text from in
// with the type's reader and prints the compact written form (status 0),
// or "error: " and the error's display text (status 1). Usage errors go to
// err with status 2.
int run(const record_tool::Registry& registry, std::span<const std::string_view> args,
        std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace tessild::record_tool
