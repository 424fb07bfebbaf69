/*
 * Resolves the arguments to one registry reader before touching the input, so a usage error leaves
 * the stream unread. The reader then gets the whole input as one string.
 */
#include "record_tool/tool.hpp"

#include <iostream>
#include <iterator>
#include <string>

namespace tessild::record_tool {

int run(const record_tool::Registry& registry, std::span<const std::string_view> args,
        std::istream& in, std::ostream& out, std::ostream& err) {
  auto usage = [&] {
    err << "usage: record-tool [--buffered] TYPE < input.json\n       record-tool --list\n";
    return 2;
  };
  if (args.size() == 1 && args[0] == "--list") {
    for (const auto& e : registry.entries()) out << e.name << '\n';
    return 0;
  }
  bool buffered = false;
  // The flag counts only in first place: "json --buffered" leaves two arguments and ends in the
  // usage text.
  if (!args.empty() && args[0] == "--buffered") {
    buffered = true;
    args = args.subspan(1);
  }
  if (args.size() != 1) return usage();
  const auto* entry = registry.find(args[0]);
  if (!entry) {
    err << "record-tool: unknown type " << args[0] << " (see --list)\n";
    return 2;
  }
  const auto& reader = buffered ? entry->buffered : entry->direct;
  // An entry may have only one of the two readers, and calling an empty std::function would throw.
  if (!reader) {
    err << "record-tool: " << args[0] << " has no " << (buffered ? "buffered" : "direct")
        << " reader\n";
    return 2;
  }
  // Stream buffer iterators keep white space, so line and column numbers in errors match the
  // input.
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto written = reader(text);
  if (!written) {
    out << "error: " << written.error().what() << '\n';
    return 1;
  }
  out << *written << '\n';
  return 0;
}

}  // namespace tessild::record_tool
