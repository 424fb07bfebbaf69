/*
 * Cuts TOML text into items that join up to the same text again. One lexer cursor runs through the
 * whole read: each helper starts where the last one stopped, and since() copies what was passed,
 * so the order of calls is the order of the text. Keys are also decoded for comparison, but
 * rendering uses their raw spelling. On failure the cursor stays where it stopped, and
 * read_toml_layout takes the error's position from it.
 */
#include "config/toml_layout.hpp"

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "config/toml_lexer.hpp"

namespace tessild::config {
namespace {

using Item = TomlLayout::Item;
using Key = TomlLayout::Key;
using Value = TomlLayout::Value;
using InlineEntry = TomlLayout::InlineEntry;

// A key part's text as toml++ decodes it: keys compare by content.
class DecodedText {
 public:
  // Appends to the caller's string, which must outlive this object.
  explicit DecodedText(std::string& out) : out_(out) {}
  void add_byte(char c) { out_ += c; }
  void add_escape(char letter) { out_ += escaped_char(letter).value_or(letter); }
  void add_code_point(std::uint32_t cp) { text::append_utf8(out_, cp); }
  bool settled() const { return false; }

 private:
  std::string& out_;
};

// Splits a document into items without interpreting values beyond their
// extent. The text has passed toml++ already; a failure here means a
// layout this reader does not know.
class LayoutReader {
 public:
  explicit LayoutReader(std::string_view text) : lex_(text) {}

  // Empty text gives an empty list, not a failure. One line that cannot be read discards all items
  // before it.
  std::optional<std::vector<Item>> items() {
    std::vector<Item> out;
    while (!lex_.at_end()) {
      Item item;
      if (!line(item)) return std::nullopt;
      out.push_back(std::move(item));
    }
    return out;
  }

  std::size_t failed_at() const { return lex_.pos(); }
  bool byte_order_mark() const { return byte_order_mark_; }

 private:
  // `begin` must be an earlier cursor position. The result is a copy, so items do not depend on
  // the input text staying alive.
  std::string since(std::size_t begin) const {
    return std::string(lex_.text().substr(begin, lex_.pos() - begin));
  }

  std::string blanks() {
    const std::size_t b = lex_.pos();
    lex_.skip_blanks();
    return since(b);
  }

  // A comment runs to the line end; blanks before it are the caller's.
  void comment() {
    if (lex_.at('#')) lex_.comment();
  }

  // The end of the text counts as a line end and leaves `out` empty. False means that something
  // unread still stands on the line.
  bool newline(std::string& out) {
    if (lex_.at_end()) return true;
    const std::size_t size = lex_.line_end_size();
    if (size == 0) return false;
    out = std::string(lex_.text().substr(lex_.pos(), size));
    lex_.advance(size);
    return true;
  }

  bool line(Item& item) {
    const std::size_t mark = lex_.pos();
    lex_.skip_byte_order_mark();
    // Once set, the flag stays set through the later lines, where the cursor does not move here.
    byte_order_mark_ = byte_order_mark_ || lex_.pos() != mark;
    // Taken after the mark, so that no item's text holds it; TomlLayout::render writes it, and it
    // would otherwise appear twice.
    const std::size_t start = lex_.pos();
    lex_.skip_blanks();
    std::string indent = since(start);
    if (lex_.at_end() || lex_.at('#') || lex_.at_line_end()) {
      comment();
      item.kind = Item::Kind::Trivia;
      item.text = since(start);
      return newline(item.newline);
    }
    // A bracket here can only open a header, since value() consumes all lines of an array that
    // spans several.
    if (lex_.at('[')) {
      const bool array = lex_.open_header();
      lex_.skip_blanks();
      Key key;
      if (!this->key(key)) return false;
      lex_.skip_blanks();
      if (!lex_.close_header(array)) return false;
      lex_.skip_blanks();
      comment();
      item.kind = array ? Item::Kind::ArrayHeader : Item::Kind::Header;
      // The parts serve for lookup only. `[a.b] # x` gives the parts a and b, while the whole
      // line, comment included, is kept as text.
      item.header = std::move(key.parts);
      item.text = since(start);
      return newline(item.newline);
    }
    item.kind = Item::Kind::Entry;
    item.indent = std::move(indent);
    // The calls must run in this order, as each moves the cursor. `a=1 # x` splits into key `a`,
    // equals `=`, value `1` and trail ` # x`.
    if (!key(item.key) || !equals(item.equals) || !value(item.value)) return false;
    const std::size_t trail = lex_.pos();
    lex_.skip_blanks();
    comment();
    item.trail = since(trail);
    return newline(item.newline);
  }

  bool equals(std::string& out) {
    const std::size_t b = lex_.pos();
    if (!lex_.equals()) return false;
    out = since(b);
    return true;
  }

  // Fills both forms of the key: `a."b c"` gives the parts a and b c, while `raw` keeps the quotes
  // and whatever stood around the dot.
  bool key(Key& key) {
    const std::size_t b = lex_.pos();
    do {
      std::string part;
      DecodedText text(part);
      const std::optional<TomlToken> token = lex_.key_part(text);
      if (!token || !token->well_formed()) return false;
      key.parts.push_back(std::move(part));
    } while (lex_.dot());
    key.raw = since(b);
    return true;
  }

  bool skip_string() {
    NoText text;
    return lex_.string(text).closed;
  }

  bool value(Value& v) {
    const std::size_t b = lex_.pos();
    if (lex_.at('"') || lex_.at('\'')) {
      if (!skip_string()) return false;
      v.kind = Value::Kind::Scalar;
    } else if (lex_.at('[')) {
      if (!skip_array()) return false;
      v.kind = Value::Kind::Array;
    } else if (lex_.at('{')) {
      // Returns without setting `raw`, because an inline table is rendered from its entries.
      return inline_table(v);
    } else {
      const TomlToken token = lex_.bare_value();
      // An empty token means that no value stands here.
      if (token.end == token.begin) return false;
      v.kind = Value::Kind::Scalar;
    }
    v.raw = since(b);
    return true;
  }

  // Starts on the opening bracket. Strings and comments are passed whole, so brackets in them do
  // not count: in `[1, [2, "]"], {a = 3}]` the depth goes 1, 2, 1, 2, 1, 0. Both bracket kinds
  // share one counter, and text that ends before it is back at 0 fails.
  bool skip_array() {
    int depth = 0;
    while (!lex_.at_end()) {
      const char c = lex_.peek();
      if (c == '"' || c == '\'') {
        if (!skip_string()) return false;
        continue;
      }
      if (c == '#') {
        lex_.comment();
        continue;
      }
      lex_.advance();
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && --depth == 0) return true;
    }
    return false;
  }

  // Commas and braces are not stored, as render() writes them. In `{ a = 1, b = 2 }` the blank
  // after the comma becomes the second entry's `before`. Nested tables recurse through value(),
  // but a table inside an array stays part of the array's raw text.
  bool inline_table(Value& v) {
    v.kind = Value::Kind::InlineTable;
    lex_.advance();
    std::string before = blanks();
    if (lex_.at('}')) {
      lex_.advance();
      v.tail = std::move(before);
      return true;
    }
    for (;;) {
      InlineEntry e;
      e.before = std::move(before);
      if (!key(e.key) || !equals(e.equals) || !value(e.value)) return false;
      e.after = blanks();
      v.entries.push_back(std::move(e));
      if (lex_.at('}')) {
        lex_.advance();
        return true;
      }
      if (!lex_.at(',')) return false;
      lex_.advance();
      before = blanks();
    }
  }

  TomlLexer lex_;
  bool byte_order_mark_ = false;
};

}  // namespace

std::string TomlLayout::Value::render() const {
  if (kind != Kind::InlineTable) return raw;
  std::string out = "{";
  // `tail` counts only while there are no entries. Commas go between entries, so adding or
  // removing one needs no repair of its neighbours.
  if (entries.empty()) out += tail;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const InlineEntry& e = entries[i];
    if (i) out += ',';
    out += e.before + e.key.raw + e.equals + e.value.render() + e.after;
  }
  return out + "}";
}

// Neither `key.parts` nor `header` is printed: an edit that renames something must change
// `key.raw` or `text` as well.
void TomlLayout::Item::render(std::string& out) const {
  if (kind == Kind::Entry) {
    out += indent;
    out += key.raw;
    out += equals;
    out += value.render();
    out += trail;
  } else {
    out += text;
  }
  out += newline;
}

std::string TomlLayout::render() const {
  std::string out(byte_order_mark ? kByteOrderMark : "");
  for (const Item& item : items) item.render(out);
  return out;
}

std::expected<TomlLayout, TomlReadError> read_toml_layout(std::string_view text) {
  LayoutReader reader(text);
  auto items = reader.items();
  if (!items) {
    TomlReadError e;
    e.message = "this layout of TOML is not supported by the editor";
    std::string_view before = text.substr(0, reader.failed_at());
    // Counted up to where the reader stopped, which may be below the line where a long value
    // began.
    e.line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    e.column = before.size() -
               (before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1) + 1;
    return std::unexpected(std::move(e));
  }
  TomlLayout layout;
  layout.items = std::move(*items);
  layout.byte_order_mark = reader.byte_order_mark();
  // Only the last item can lack a line end. Text without any keeps the default "\n".
  for (const Item& item : layout.items) {
    if (!item.newline.empty()) {
      layout.newline = item.newline;
      break;
    }
  }
  return layout;
}

}  // namespace tessild::config
