// No rendering of a configuration error shows the harness token, wherever
// and however the file spells it and whatever fault the file has.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_form.hpp"
#include "config/load.hpp"
#include "config/support.hpp"

namespace tessild::config {
namespace {

// The token with and without the service's prefix: without it, only the
// rules about where a value stands can hide it.
const std::vector<std::string> tokens = {"tshk_PROPERTYsecret42", "PROPERTYsecret42"};
// Common to both tokens, so one search finds either of them. The faults also use it to locate the
// token in the text.
constexpr std::string_view kMark = "PROPERTYsecret42";

// Kept apart from the placements so that the token can stand before it or after it in the table.
const std::string id = "harness_id = \"67e55044-10b1-426f-9247-bb680e5fe0c8\"\n";
// Follows each placement. It opens with a header, which ends whatever table the placement left
// open; a placement with its own [harness] therefore yields a file that defines the table twice.
const std::string rest = "[harness]\ncommand = \"x\"\n[workspace]\npath = \"/w\"\n";

// Where the token stands; "@T" is replaced by it.
const std::vector<std::string> placements = {
    "[credentials]\n" + id + "token = \"@T\"\n",
    "[credentials]\ntoken = '@T'\n" + id,
    "[credentials]\n" + id + "token = \"\"\"@T\"\"\"\n",
    "[credentials]\n" + id + "token = \"\"\"\n@T\n\"\"\"\n",
    "[credentials]\n" + id + "token = '''\n@T'''\n",
    "[credentials]\n" + id + "token = \"\"\"\\\n    @T\"\"\"\n",
    "credentials = { harness_id = \"67e55044-10b1-426f-9247-bb680e5fe0c8\", token = \"@T\" }\n",
    "credentials.token = \"@T\"\ncredentials.harness_id = "
    "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"\n",
    "[credentials]\n" + id + "\"tok\\u0065n\" = \"@T\"\n",
    "[credentials]\n" + id + "\"\\btoken\" = \"@T\"\n",
    "[harness]\n\"\\btoken\" = \"@T\"\n",
    "[harness]\n\"tok\\fen\" = \"@T\"\n",
    "\"\\rtoken\" = \"@T\"\n",
    "[harness]\n\"\\etoken\" = \"@T\"\n",
    "[harness]\n\"tok\\en\" = \"@T\"\n",
    "[harness]\n\"tok\\uen\" = \"@T\"\n",
    "[credentials]\n" + id + "'token' = \"@T\"\n",
    "\xEF\xBB\xBF[credentials]\n" + id + "token = \"@T\"\n",
    "\xEF\xBB\xBF"
    "token = \"@T\"\n",
    "[credentials]\n" + id + "token = \"a\\\"b'@T\"\n",
    "[\"credentials\"]\n" + id + "token = \"@T\"\n",
    "[ Credentials ]\n" + id + "token = \"@T\"\n",
    "token = \"@T\"\n",
    "Token = '@T'\n",
    "[harness]\ntoken = \"@T\"\n",
    "[credentials]\n" + id + "token = @T\n",
    "[credentials]\n" + id + "token = \"@T\n",
    "[credentials]\n" + id + "token = [\"@T\"]\n",
    "credentials = \"@T\"\n",
    "credentials = ['@T']\n",
    "[credentials]\nharness_id = \"@T\"\ntoken = \"x\"\n",
    "[credentials]\n" + id + "# the old token: @T\ntoken = \"x\"\n",
    "# token = \"@T\"\n",
    "[credentials]\n" + id + "token = \"@T\"  # @T\n",
};

// What else is wrong with the file, as an edit of it.
using Fault = std::function<std::string(std::string)>;

// Appends `what` to the line that holds the token's end.
Fault on_token_line(std::string what) {
  // Captures `what` by value, because the returned function runs long after the argument is gone.
  return [what](std::string text) {
    // Goes from the first mark to the next line end. Where a multi-line string closes on a later
    // line, the addition lands inside the string; elsewhere it usually follows the closing quote.
    // Without a line end it goes to the end of the text.
    const std::size_t at = text.find('\n', text.find(kMark));
    return text.insert(at == std::string::npos ? text.size() : at, what);
  };
}

// The first entry leaves the file as it is, so a placement is also tried with no added fault. The
// others break the token's own line, put control bytes right behind the token, append faulty or
// repeated tables, or cut off [workspace].
const std::vector<Fault> faults = {
    [](std::string text) { return text; },
    on_token_line(" x"),
    on_token_line(" = 1"),
    on_token_line(" \x01"),
    on_token_line(", scope = 1"),
    [](std::string text) { return text.insert(text.find(kMark) + kMark.size(), "\x01"); },
    [](std::string text) { return text.insert(text.find(kMark) + kMark.size(), "\x1b[2J\""); },
    [](std::string text) { return text + "broken = = 1\n"; },
    [](std::string text) { return text + "[credentials]\nscope = \"all\"\n"; },
    [](std::string text) { return text + "[harness]\nunknown = 1\n"; },
    [](std::string text) { return text + "[update]\nauto = \"@T\"\n"; },
    [](std::string text) {
      return text + "x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x = 1\n";
    },
    [](std::string text) { return text.substr(0, text.find("[workspace]")); },
};

// Tries every token in every placement with every fault, rewriting one file each time, and
// searches every error text the loaders and the form saver give.
TEST(SecretRendering, NoErrorOfAnyFileShowsTheToken) {
  test::TempDir dir;
  const auto path = dir / "tessild.toml";
  std::size_t failures = 0;
  for (const std::string& token : tokens) {
    for (const std::string& placement : placements) {
      for (const Fault& fault : faults) {
        std::string text = placement + rest;
        // Loops until no placeholder is left, since a placement may hold it twice, as in a value
        // and its comment. It ends because neither token contains "@T". This must come before the
        // fault, which finds its place by kMark.
        for (std::size_t at; (at = text.find("@T")) != std::string::npos;)
          text.replace(at, 2, token);
        text = fault(text);
        test::write_file(path, text);

        std::vector<std::string> shown;
        if (auto config = load_config(path); !config) {
          // A missing cause is searched as an empty string. Both report renderings are taken, as
          // the detailed one can show what the plain one omits.
          shown = {config.error().what(), config.error().cause().value_or(""),
                   config.error().report().render_plain(),
                   config.error().report().render_detailed()};
        }
        // Asked separately from load_config, because the form loader may accept a file that the
        // other refuses.
        if (auto form = load_config_form(path); !form) {
          shown.push_back(form.error().render_detailed());
        } else {
          // An accepted form can still be refused on saving, which gives one more error text to
          // search. The new path keeps the save away from the file under test.
          form->path = dir / "absent" / "t.toml";  // checked, never written
          if (auto saved = save_config_form(*form); !saved)
            shown.push_back(saved.error().render_detailed());
        }
        // Counts refused combinations, not renderings. The final check wants more than 11 of 13
        // faults to be refused on average, so that the searches below cannot pass merely for want
        // of text to search.
        failures += shown.empty() ? 0 : 1;
        for (const std::string& rendering : shown) {
          EXPECT_EQ(rendering.find(kMark), std::string::npos) << "file:\n"
                                                              << text << "\nshows:\n"
                                                              << rendering;
          // One fault inserts a terminal control sequence after the token; a raw escape byte in a
          // message would act on the terminal that prints it.
          EXPECT_EQ(rendering.find('\x1b'), std::string::npos) << rendering;
        }
      }
    }
  }
  // Nearly every combination is a refused file.
  EXPECT_GT(failures, tokens.size() * placements.size() * (faults.size() - 2));
}

}  // namespace
}  // namespace tessild::config
