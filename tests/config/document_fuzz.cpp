// libFuzzer entry for the TOML document editor; also linked into the
// configuration tests, which replay mutated inputs through it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "config/config_form.hpp"
#include "config/document_properties.hpp"
#include "config/toml_document.hpp"

namespace tessild::config::test {

namespace {

// Through the program's own entry to toml++, which refuses text nested too
// deeply for toml++ to read without overflowing the stack.
bool toml_reads(const std::string& text) {
  return parse_toml(text).has_value();
}

}  // namespace

// Input the editor refuses passes only if toml++ refuses it too. Input it accepts must first
// render back unchanged, and only then are the edits tried.
std::string check_document_properties(std::string_view input) {
  auto doc = TomlDocument::parse(input);
  if (!doc) {
    if (toml_reads(std::string(input))) return "valid TOML the editor cannot hold";
    return {};
  }
  if (doc->render() != input) return "render differs from the input";

  using Edit = std::function<void(ConfigForm&)>;
  // The values need escaping in TOML: a quote, a newline and a backslash, then control bytes
  // beside a run of single quotes. A key holding a space or a dot must be quoted to stand as one
  // key. The removals may name something the input lacks.
  const std::vector<Edit> edits = {
      [](ConfigForm& f) { set_form_string(f, "harness", "command", "a\"b\n[x]\\"); },
      [](ConfigForm& f) { set_form_string(f, "credentials", "token", "t\x01\x7F'''"); },
      [](ConfigForm& f) { set_form_string(f, "a", "b", "v"); },
      [](ConfigForm& f) { set_form_string(f, "new table", "key.with dot", "v"); },
      [](ConfigForm& f) { remove_trovik_key(f, "model"); },
      [](ConfigForm& f) { (void)f.document.remove("a", "b"); },
      [](ConfigForm& f) { (void)f.document.remove_table("a"); },
      [](ConfigForm& f) { (void)f.document.remove_table("credentials"); },
      [](ConfigForm& f) {
        apply_agent_to_form(f, {"c", {"x", "y"}, {{"K", "v"}}});
      },
      [](ConfigForm& f) {
        apply_agent_to_form(f, {"c", {}, {}});
      },
      [](ConfigForm& f) {
        // The byte 0xFF never occurs in UTF-8, so this path cannot go into TOML as it stands.
        apply_quickstart_choices(f, {"c", {"acp"}, {}}, std::filesystem::path("/w\xFF"));
      },
  };
  // This form keeps the edits as they add up, while a fresh copy takes each one alone. At i = 2
  // the copy holds only the third edit and this form the first three, so faults that need earlier
  // edits show too.
  ConfigForm all{*doc, "unused"};
  for (std::size_t i = 0; i < edits.size(); ++i) {
    ConfigForm one{*doc, "unused"};
    edits[i](one);
    edits[i](all);
    for (const ConfigForm* form : {&one, &all}) {
      const std::string text = form->document.render();
      if (!toml_reads(text)) return "edit " + std::to_string(i) + " gave invalid TOML:\n" + text;
      auto again = TomlDocument::parse(text);
      if (!again || again->render() != text)
        return "edit " + std::to_string(i) + " gave text the editor cannot hold:\n" + text;
    }
  }
  return {};
}

}  // namespace tessild::config::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = tessild::config::test::check_document_properties(
      std::string_view(reinterpret_cast<const char*>(data), size));
  // Aborting is how libFuzzer learns that an input failed.
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
