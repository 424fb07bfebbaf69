/*
 * Fills a registry with record types, then passes it, the arguments after the program name and the
 * standard streams to run, whose result becomes the exit status.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "record_tool/registry.hpp"
#include "record_tool/tool.hpp"

int main(int argc, char** argv) {
  tessild::record_tool::Registry registry;
  tessild::record_tool::register_all(registry);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return tessild::record_tool::run(registry, args, std::cin, std::cout, std::cerr);
}
