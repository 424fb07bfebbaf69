#include "config/toml_document.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"

namespace tessild::config {
namespace {

using Item = TomlDocument::Item;
using Key = TomlDocument::Key;
using Value = TomlDocument::Value;
using InlineEntry = TomlDocument::InlineEntry;

bool is_bare_key_char(char c) {
  return text::is_ascii_alphanumeric(c) || c == '_' || c == '-';
}

bool starts_with(const std::vector<std::string>& parts, const std::vector<std::string>& prefix) {
  return parts.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), parts.begin());
}

// Splits a document into items without interpreting values beyond their
// extent. The text has passed toml++ already; a failure here means a
// layout this parser does not know.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<std::vector<Item>> items() {
    std::vector<Item> out;
    while (i_ < s_.size()) {
      Item item;
      if (!line(item)) return std::nullopt;
      out.push_back(std::move(item));
    }
    return out;
  }

  std::size_t failed_at() const { return i_; }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool at(std::string_view t) const { return s_.substr(i_).starts_with(t); }

  std::string blanks() {
    std::size_t b = i_;
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    return std::string(s_.substr(b, i_ - b));
  }

  // A comment runs to the line end; blanks before it are the caller's.
  void comment() {
    if (!at('#')) return;
    while (i_ < s_.size() && s_[i_] != '\n' && !at("\r\n")) ++i_;
  }

  bool newline(std::string& out) {
    if (i_ == s_.size()) return true;
    if (at("\r\n")) {
      out = "\r\n";
      i_ += 2;
      return true;
    }
    if (at('\n')) {
      out = "\n";
      ++i_;
      return true;
    }
    return false;
  }

  bool line(Item& item) {
    const std::size_t start = i_;
    // A byte-order mark (as some Windows editors write) opens the first
    // line and stays with it.
    if (i_ == 0 && at(kByteOrderMark)) i_ += kByteOrderMark.size();
    blanks();
    std::string indent(s_.substr(start, i_ - start));
    if (i_ == s_.size() || at('#') || at('\n') || at("\r\n")) {
      comment();
      item.kind = Item::Kind::Trivia;
      item.text = std::string(s_.substr(start, i_ - start));
      return newline(item.newline);
    }
    if (at('[')) {
      const bool array = at("[[");
      i_ += array ? 2 : 1;
      blanks();
      Key key;
      if (!this->key(key)) return false;
      blanks();
      if (!at(array ? "]]" : "]")) return false;
      i_ += array ? 2 : 1;
      blanks();
      comment();
      item.kind = array ? Item::Kind::ArrayHeader : Item::Kind::Header;
      item.header = std::move(key.parts);
      item.text = std::string(s_.substr(start, i_ - start));
      return newline(item.newline);
    }
    item.kind = Item::Kind::Entry;
    item.indent = std::move(indent);
    if (!key(item.key) || !equals(item.equals) || !value(item.value)) return false;
    const std::size_t trail = i_;
    blanks();
    comment();
    item.trail = std::string(s_.substr(trail, i_ - trail));
    return newline(item.newline);
  }

  bool equals(std::string& out) {
    const std::size_t b = i_;
    blanks();
    if (!at('=')) return false;
    ++i_;
    blanks();
    out = std::string(s_.substr(b, i_ - b));
    return true;
  }

  bool key(Key& key) {
    const std::size_t b = i_;
    for (;;) {
      std::string part;
      if (!simple_key(part)) return false;
      key.parts.push_back(std::move(part));
      const std::size_t before_dot = i_;
      blanks();
      if (!at('.')) {
        i_ = before_dot;
        break;
      }
      ++i_;
      blanks();
    }
    key.raw = std::string(s_.substr(b, i_ - b));
    return true;
  }

  bool simple_key(std::string& out) {
    if (at('"')) return basic_string_content(out);
    if (at('\'')) {
      std::size_t end = s_.find('\'', i_ + 1);
      if (end == std::string_view::npos) return false;
      out = std::string(s_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
      return true;
    }
    const std::size_t b = i_;
    while (i_ < s_.size() && is_bare_key_char(s_[i_])) ++i_;
    out = std::string(s_.substr(b, i_ - b));
    return i_ > b;
  }

  bool hex(std::size_t digits, std::uint32_t& cp) {
    cp = 0;
    for (std::size_t k = 0; k < digits; ++k, ++i_) {
      if (i_ >= s_.size()) return false;
      char c = s_[i_];
      const int v = text::hex_value(c);
      if (v < 0) return false;
      cp = cp << 4 | static_cast<std::uint32_t>(v);
    }
    return true;
  }

  // A single-line basic string, decoded (keys compare by content).
  bool basic_string_content(std::string& out) {
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_];
      if (c == '\n') return false;
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return false;
      char e = s_[i_++];
      std::uint32_t cp;
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'f':
          out += '\f';
          break;
        case 'r':
          out += '\r';
          break;
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case 'u':
          if (!hex(4, cp)) return false;
          text::append_utf8(out, cp);
          break;
        case 'U':
          if (!hex(8, cp)) return false;
          text::append_utf8(out, cp);
          break;
        default:
          return false;
      }
    }
    if (!at('"')) return false;
    ++i_;
    return true;
  }

  // Moves past a string of any of the four kinds.
  bool skip_string() {
    const char q = s_[i_];
    const std::string triple(3, q);
    if (at(triple)) {
      i_ += 3;
      while (i_ < s_.size()) {
        if (q == '"' && s_[i_] == '\\') {
          i_ += 2;
          continue;
        }
        if (at(triple)) {
          i_ += 3;
          for (int extra = 0; extra < 2 && at(q); ++extra) ++i_;
          return true;
        }
        ++i_;
      }
      return false;
    }
    ++i_;
    while (i_ < s_.size() && s_[i_] != q && s_[i_] != '\n') {
      if (q == '"' && s_[i_] == '\\') ++i_;
      ++i_;
    }
    if (!at(q)) return false;
    ++i_;
    return true;
  }

  bool value(Value& v) {
    const std::size_t b = i_;
    if (at('"') || at('\'')) {
      if (!skip_string()) return false;
      v.kind = Value::Kind::Scalar;
    } else if (at('[')) {
      if (!skip_array()) return false;
      v.kind = Value::Kind::Array;
    } else if (at('{')) {
      return inline_table(v);
    } else {
      if (!scalar()) return false;
      v.kind = Value::Kind::Scalar;
    }
    v.raw = std::string(s_.substr(b, i_ - b));
    return true;
  }

  bool skip_array() {
    int depth = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"' || c == '\'') {
        if (!skip_string()) return false;
        continue;
      }
      if (c == '#') {
        comment();
        continue;
      }
      ++i_;
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && --depth == 0) return true;
    }
    return false;
  }

  bool scalar() {
    const std::size_t b = i_;
    auto stop = [](char c) {
      return c == ' ' || c == '\t' || c == ',' || c == ']' || c == '}' || c == '#' || c == '\r' ||
             c == '\n' || c == '=' || c == '[' || c == '{' || c == '"' || c == '\'';
    };
    while (i_ < s_.size() && !stop(s_[i_])) ++i_;
    // A local date followed by a blank and a time is one date-time.
    std::string_view token = s_.substr(b, i_ - b);
    if (token.size() == 10 && token[4] == '-' && token[7] == '-' && at(' ') && i_ + 3 < s_.size() &&
        text::is_ascii_digit(s_[i_ + 1]) && text::is_ascii_digit(s_[i_ + 2]) && s_[i_ + 3] == ':') {
      ++i_;
      while (i_ < s_.size() && !stop(s_[i_])) ++i_;
    }
    return i_ > b;
  }

  bool inline_table(Value& v) {
    v.kind = Value::Kind::InlineTable;
    ++i_;
    std::string before = blanks();
    if (at('}')) {
      ++i_;
      v.tail = std::move(before);
      return true;
    }
    for (;;) {
      InlineEntry e;
      e.before = std::move(before);
      if (!key(e.key) || !equals(e.equals) || !value(e.value)) return false;
      e.after = blanks();
      v.entries.push_back(std::move(e));
      if (at('}')) {
        ++i_;
        return true;
      }
      if (!at(',')) return false;
      ++i_;
      before = blanks();
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

void render_item(const Item& item, std::string& out) {
  if (item.kind == Item::Kind::Entry) {
    out += item.indent;
    out += item.key.raw;
    out += item.equals;
    out += item.value.render();
    out += item.trail;
  } else {
    out += item.text;
  }
  out += item.newline;
}

Key make_key(std::vector<std::string> parts) {
  Key key;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) key.raw += '.';
    key.raw += toml_key(parts[i]);
  }
  key.parts = std::move(parts);
  return key;
}

Value scalar_value(const TomlValue& v) {
  Value value;
  value.raw = v.text();
  return value;
}

void set_inline(Value& table, std::string_view key, const TomlValue& v) {
  for (auto& e : table.entries) {
    if (e.key.parts.size() == 1 && e.key.parts[0] == key) {
      e.value = scalar_value(v);
      return;
    }
  }
  std::erase_if(table.entries, [&](const InlineEntry& e) { return e.key.parts[0] == key; });
  InlineEntry e;
  e.before = " ";
  e.key = make_key({std::string(key)});
  e.equals = " = ";
  e.value = scalar_value(v);
  if (table.entries.empty()) {
    e.after = " ";
    table.tail.clear();
  } else {
    e.after = std::move(table.entries.back().after);
    table.entries.back().after.clear();
  }
  table.entries.push_back(std::move(e));
}

void remove_inline(Value& table, std::string_view key) {
  if (table.entries.empty()) return;
  std::string last_after = table.entries.back().after;
  std::erase_if(table.entries, [&](const InlineEntry& e) { return e.key.parts[0] == key; });
  if (!table.entries.empty()) table.entries.back().after = std::move(last_after);
}

}  // namespace

TomlValue TomlValue::string(std::string_view text) {
  return TomlValue(toml_basic_string(text));
}

TomlValue TomlValue::boolean(bool value) {
  return TomlValue(value ? "true" : "false");
}

TomlValue TomlValue::string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += toml_basic_string(items[i]);
  }
  return TomlValue(out + "]");
}

TomlValue TomlValue::string_table(const std::map<std::string, std::string>& entries) {
  if (entries.empty()) return TomlValue("{}");
  std::string out = "{ ";
  bool first = true;
  for (const auto& [name, value] : entries) {
    if (!first) out += ", ";
    first = false;
    out += toml_key(name) + " = " + toml_basic_string(value);
  }
  return TomlValue(out + " }");
}

std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text::utf8_lossy(text)) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (u < 0x20 || u == 0x7F)
          out += fmt::format("\\u{:04X}", u);
        else
          out += c;
    }
  }
  return out + "\"";
}

std::string toml_key(std::string_view key) {
  if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char))
    return std::string(key);
  return toml_basic_string(key);
}

std::string TomlDocument::Value::render() const {
  if (kind != Kind::InlineTable) return raw;
  std::string out = "{";
  if (entries.empty()) out += tail;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const InlineEntry& e = entries[i];
    if (i) out += ',';
    out += e.before + e.key.raw + e.equals + e.value.render() + e.after;
  }
  return out + "}";
}

std::expected<TomlDocument, TomlReadError> TomlDocument::parse(std::string_view text) {
  if (auto parsed = parse_toml(text); !parsed) return std::unexpected(std::move(parsed.error()));
  Parser parser(text);
  auto items = parser.items();
  if (!items) {
    TomlReadError e;
    e.message = "this layout of TOML is not supported by the editor";
    std::string_view before = text.substr(0, parser.failed_at());
    e.line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    e.column = before.size() -
               (before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1) + 1;
    return std::unexpected(std::move(e));
  }
  TomlDocument doc;
  doc.items_ = std::move(*items);
  for (const Item& item : doc.items_) {
    if (!item.newline.empty()) {
      doc.default_newline_ = item.newline;
      break;
    }
  }
  return doc;
}

std::string TomlDocument::render() const {
  std::string out;
  for (const Item& item : items_) render_item(item, out);
  return out;
}

const std::string& TomlDocument::newline() const {
  return default_newline_;
}

std::size_t TomlDocument::root_end() const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].kind == Item::Kind::Header || items_[i].kind == Item::Kind::ArrayHeader) return i;
  return items_.size();
}

std::size_t TomlDocument::body_end(std::size_t header) const {
  for (std::size_t i = header + 1; i < items_.size(); ++i)
    if (items_[i].kind == Item::Kind::Header || items_[i].kind == Item::Kind::ArrayHeader) return i;
  return items_.size();
}

std::ptrdiff_t TomlDocument::find_header(std::string_view table) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].kind == Item::Kind::Header && items_[i].header.size() == 1 &&
        items_[i].header[0] == table)
      return static_cast<std::ptrdiff_t>(i);
  return -1;
}

bool TomlDocument::is_array_of_tables(std::string_view table) const {
  return std::any_of(items_.begin(), items_.end(), [&](const Item& item) {
    return item.kind == Item::Kind::ArrayHeader && item.header.size() == 1 &&
           item.header[0] == table;
  });
}

TomlDocument::Value* TomlDocument::root_value(std::string_view table) {
  const std::size_t end = root_end();
  for (std::size_t i = 0; i < end; ++i)
    if (items_[i].kind == Item::Kind::Entry && items_[i].key.parts.size() == 1 &&
        items_[i].key.parts[0] == table)
      return &items_[i].value;
  return nullptr;
}

bool TomlDocument::has_dotted_root(std::string_view table) const {
  const std::size_t end = root_end();
  for (std::size_t i = 0; i < end; ++i)
    if (items_[i].kind == Item::Kind::Entry && items_[i].key.parts.size() > 1 &&
        items_[i].key.parts[0] == table)
      return true;
  return false;
}

void TomlDocument::insert_entry(std::size_t after_item, std::vector<std::string> parts,
                                const TomlValue& value) {
  Item item;
  item.kind = Item::Kind::Entry;
  item.key = make_key(std::move(parts));
  item.equals = " = ";
  item.value = scalar_value(value);
  item.newline = newline();
  if (after_item < items_.size() && items_[after_item].newline.empty())
    items_[after_item].newline = newline();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(after_item) + 1, std::move(item));
}

// Puts the key after the last entry of items [begin, end) whose key starts
// with the same first part as `parts` has at the table level, or after
// `fallback` when there is none.
void TomlDocument::insert_in_range(std::size_t begin, std::size_t end, std::size_t fallback,
                                   std::vector<std::string> parts, const TomlValue& value) {
  std::size_t at = fallback;
  for (std::size_t i = begin; i < end; ++i)
    if (items_[i].kind == Item::Kind::Entry) at = i;
  insert_entry(at, std::move(parts), value);
}

std::size_t TomlDocument::append_header(std::string_view table) {
  if (!items_.empty()) {
    if (items_.back().newline.empty()) items_.back().newline = newline();
    Item blank;
    blank.newline = newline();
    items_.push_back(std::move(blank));
  }
  Item header;
  header.kind = Item::Kind::Header;
  header.header = {std::string(table)};
  header.text = "[" + toml_key(table) + "]";
  header.newline = newline();
  items_.push_back(std::move(header));
  return items_.size() - 1;
}

std::optional<std::size_t> TomlDocument::first_subtable_header(std::string_view table) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Item& item = items_[i];
    if ((item.kind == Item::Kind::Header || item.kind == Item::Kind::ArrayHeader) &&
        item.header.size() > 1 && item.header[0] == table)
      return i;
  }
  return std::nullopt;
}

// The comment lines right above a header belong to it, so the new header
// goes above them, followed by a blank line. A byte-order mark stays first.
std::size_t TomlDocument::insert_header_before(std::size_t at, std::string_view table) {
  while (at > 0 && items_[at - 1].kind == Item::Kind::Trivia &&
         items_[at - 1].text.find('#') != std::string::npos)
    --at;
  Item header;
  header.kind = Item::Kind::Header;
  header.header = {std::string(table)};
  header.text = "[" + toml_key(table) + "]";
  header.newline = newline();
  if (at == 0 && !items_.empty()) {
    Item& first = items_.front();
    std::string& lead = first.kind == Item::Kind::Entry ? first.indent : first.text;
    if (lead.starts_with(kByteOrderMark)) {
      lead.erase(0, kByteOrderMark.size());
      header.text.insert(0, kByteOrderMark);
    }
  }
  Item blank;
  blank.newline = newline();
  const auto pos = items_.begin() + static_cast<std::ptrdiff_t>(at);
  items_.insert(pos, std::move(blank));
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(header));
  return at;
}

// Removes every section whose header starts with `prefix`: the header and
// its entries; comments after the section's last entry stay for what follows.
void TomlDocument::remove_sections(std::vector<std::string> prefix) {
  for (std::size_t i = 0; i < items_.size();) {
    const Item& item = items_[i];
    if ((item.kind != Item::Kind::Header && item.kind != Item::Kind::ArrayHeader) ||
        !starts_with(item.header, prefix)) {
      ++i;
      continue;
    }
    std::size_t last = i;
    const std::size_t end = body_end(i);
    for (std::size_t k = i + 1; k < end; ++k)
      if (items_[k].kind == Item::Kind::Entry) last = k;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i),
                 items_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  }
}

void TomlDocument::remove_root_entries(const std::vector<std::string>& prefix) {
  remove_body_entries(0, root_end(), prefix);
}

void TomlDocument::remove_body_entries(std::size_t begin, std::size_t end,
                                       const std::vector<std::string>& prefix) {
  auto first = items_.begin() + static_cast<std::ptrdiff_t>(begin);
  auto last = items_.begin() + static_cast<std::ptrdiff_t>(end);
  items_.erase(std::remove_if(first, last,
                              [&](const Item& item) {
                                return item.kind == Item::Kind::Entry &&
                                       starts_with(item.key.parts, prefix);
                              }),
               last);
}

void TomlDocument::set(std::string_view table, std::string_view key, const TomlValue& value) {
  if (is_array_of_tables(table)) return;
  const std::string t(table), k(key);

  if (auto h = find_header(table); h >= 0) {
    const auto begin = static_cast<std::size_t>(h) + 1;
    for (std::size_t i = begin; i < body_end(begin - 1); ++i) {
      Item& item = items_[i];
      if (item.kind == Item::Kind::Entry && item.key.parts == std::vector<std::string>{k}) {
        item.value = scalar_value(value);
        return;
      }
    }
    remove(table, key);
    const auto header = static_cast<std::size_t>(find_header(table));
    insert_in_range(header + 1, body_end(header), header, {k}, value);
    return;
  }

  if (Value* v = root_value(table)) {
    if (v->kind == Value::Kind::InlineTable) set_inline(*v, key, value);
    return;
  }

  if (has_dotted_root(table)) {
    const std::size_t end = root_end();
    for (std::size_t i = 0; i < end; ++i) {
      Item& item = items_[i];
      if (item.kind == Item::Kind::Entry && item.key.parts == std::vector<std::string>{t, k}) {
        item.value = scalar_value(value);
        return;
      }
    }
    remove(table, key);
    std::size_t at = 0;
    bool found = false;
    for (std::size_t i = 0; i < root_end(); ++i)
      if (items_[i].kind == Item::Kind::Entry && items_[i].key.parts[0] == t) at = i, found = true;
    if (found) {
      insert_entry(at, {t, k}, value);
      return;
    }
  }

  // A table that only its sub-tables' headers made gets its header, and
  // the key, where the first of them stood: a key of the same name as a
  // sub-table replaces that, as under a header of its own.
  remove(table, key);
  if (auto first = first_subtable_header(table)) {
    const std::size_t header = insert_header_before(*first, table);
    insert_entry(header, {k}, value);
    return;
  }
  const std::size_t header = append_header(table);
  insert_entry(header, {k}, value);
}

void TomlDocument::remove(std::string_view table, std::string_view key) {
  if (is_array_of_tables(table)) return;
  const std::string t(table), k(key);
  if (Value* v = root_value(table)) {
    if (v->kind == Value::Kind::InlineTable) remove_inline(*v, key);
    return;
  }
  if (auto h = find_header(table); h >= 0) {
    const auto header = static_cast<std::size_t>(h);
    remove_body_entries(header + 1, body_end(header), {k});
  }
  remove_root_entries({t, k});
  remove_sections({t, k});
}

void TomlDocument::remove_table(std::string_view table) {
  const std::string t(table);
  remove_root_entries({t});
  remove_sections({t});
}

}  // namespace tessild::config
