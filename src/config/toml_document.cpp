/*
 * Edits a TOML text in place while keeping the rest of its layout. parse() checks the text and
 * reads it into a flat list of items (entries, headers and the lines between them), and render()
 * writes the list back. One table can be spelled as a [t] header, an inline table, dotted root
 * keys or sub-table headers, and set() and remove() look for the form in use before they change
 * it. The helpers pass positions in the list, which go stale once an item before them is added or
 * removed.
 */
#include "config/toml_document.hpp"

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "config/toml_lexer.hpp"

namespace tessild::config {
namespace {

// Compares whole parts, so {"a", "b"} starts with {"a"} but {"ab"} does not. The size test comes
// first because std::equal would otherwise read past the end of a shorter key.
bool starts_with(const std::vector<std::string>& parts, const std::vector<std::string>& prefix) {
  return parts.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), parts.begin());
}

// Fills both forms of a key: raw is the text to write, with each part spelled by toml_key and
// joined by dots, and parts is what lookups compare. The parts are moved only after raw has been
// built from them.
TomlLayout::Key make_key(std::vector<std::string> parts) {
  TomlLayout::Key key;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) key.raw += '.';
    key.raw += toml_key(parts[i]);
  }
  key.parts = std::move(parts);
  return key;
}

TomlLayout::Value scalar_value(const TomlValue& v) {
  TomlLayout::Value value;
  value.raw = v.text();
  return value;
}

// Sets a key inside `{ ... }`. An entry with exactly this key keeps its place and spelling, and
// only its value changes.
void set_inline(TomlLayout::Value& table, std::string_view key, const TomlValue& v) {
  for (auto& e : table.entries) {
    if (e.key.parts.size() == 1 && e.key.parts[0] == key) {
      e.value = scalar_value(v);
      return;
    }
  }
  // Dotted entries below the key go first, since TOML does not allow both `b = 1` and `b.c = 2` in
  // one table.
  std::erase_if(table.entries, [&](const auto& e) { return e.key.parts[0] == key; });
  TomlLayout::InlineEntry e;
  e.before = " ";
  e.key = make_key({std::string(key)});
  e.equals = " = ";
  e.value = scalar_value(v);
  // The first entry brings its own space on both sides, so the old inner space in tail is cleared
  // and `{ }` becomes `{ b = 1 }`.
  if (table.entries.empty()) {
    e.after = " ";
    table.tail.clear();
  } else {
    // The space before the closing brace belongs to the last entry and moves to the new one: `{ a
    // = 1 }` becomes `{ a = 1, b = 2 }`.
    e.after = std::move(table.entries.back().after);
    table.entries.back().after.clear();
  }
  table.entries.push_back(std::move(e));
}

// TOML text is UTF-8: a name that is not has no spelling, and replacing
// its bytes would make two names one.
Status check_name(std::string_view what, std::string_view name) {
  if (text::is_valid_utf8(name)) return {};
  text::Quoting how;
  how.invalid = text::Quoting::Invalid::Hex;
  return failf("the {} name {} is not valid UTF-8", what, text::quoted(name, how));
}

// Runs before an edit touches the layout, so a refused name leaves the document as it was.
Status check_names(std::string_view table, std::string_view key) {
  if (auto ok = check_name("table", table); !ok) return ok;
  return check_name("key", key);
}

void remove_inline(TomlLayout::Value& table, std::string_view key) {
  if (table.entries.empty()) return;
  // Copied before the erase, which may destroy the last entry. Taking b out of `{ a = 1, b = 2 }`
  // then still leaves the space before the brace: `{ a = 1 }`.
  std::string last_after = table.entries.back().after;
  std::erase_if(table.entries, [&](const auto& e) { return e.key.parts[0] == key; });
  if (!table.entries.empty()) table.entries.back().after = std::move(last_after);
}

}  // namespace

std::expected<TomlDocument, TomlReadError> TomlDocument::parse(std::string_view text) {
  // The parsed table is dropped; this pass only makes sure that the layout reader gets text that
  // parse_toml accepts.
  if (auto parsed = parse_toml(text); !parsed) return std::unexpected(std::move(parsed.error()));
  auto layout = read_toml_layout(text);
  if (!layout) return std::unexpected(std::move(layout.error()));
  TomlDocument doc;
  doc.layout_ = std::move(*layout);
  return doc;
}

std::string TomlDocument::render() const {
  return layout_.render();
}

const std::string& TomlDocument::newline() const {
  return layout_.newline;
}

// Entries before the first header of either kind belong to the root table; with no header, that is
// the whole list.
std::size_t TomlDocument::root_end() const {
  for (std::size_t i = 0; i < layout_.items.size(); ++i)
    if (layout_.items[i].kind == Item::Kind::Header ||
        layout_.items[i].kind == Item::Kind::ArrayHeader)
      return i;
  return layout_.items.size();
}

// A sub-table's header ends the body too: in `[a]`, `x = 1`, `[a.b]`, the body of [a] holds just
// x.
std::size_t TomlDocument::body_end(std::size_t header) const {
  for (std::size_t i = header + 1; i < layout_.items.size(); ++i)
    if (layout_.items[i].kind == Item::Kind::Header ||
        layout_.items[i].kind == Item::Kind::ArrayHeader)
      return i;
  return layout_.items.size();
}

// Matches a one-part [table] header only, not [table.sub] or [[table]]. Gives -1 when there is
// none, hence the signed result.
std::ptrdiff_t TomlDocument::find_header(std::string_view table) const {
  for (std::size_t i = 0; i < layout_.items.size(); ++i)
    if (layout_.items[i].kind == Item::Kind::Header && layout_.items[i].header.size() == 1 &&
        layout_.items[i].header[0] == table)
      return static_cast<std::ptrdiff_t>(i);
  return -1;
}

bool TomlDocument::is_array_of_tables(std::string_view table) const {
  return std::any_of(layout_.items.begin(), layout_.items.end(), [&](const Item& item) {
    return item.kind == Item::Kind::ArrayHeader && item.header.size() == 1 &&
           item.header[0] == table;
  });
}

// The pointer leads into the item list, so it must not be used after items are inserted or erased.
TomlLayout::Value* TomlDocument::root_value(std::string_view table) {
  const std::size_t end = root_end();
  for (std::size_t i = 0; i < end; ++i)
    if (layout_.items[i].kind == Item::Kind::Entry && layout_.items[i].key.parts.size() == 1 &&
        layout_.items[i].key.parts[0] == table)
      return &layout_.items[i].value;
  return nullptr;
}

bool TomlDocument::has_dotted_root(std::string_view table) const {
  const std::size_t end = root_end();
  for (std::size_t i = 0; i < end; ++i)
    if (layout_.items[i].kind == Item::Kind::Entry && layout_.items[i].key.parts.size() > 1 &&
        layout_.items[i].key.parts[0] == table)
      return true;
  return false;
}

std::optional<std::size_t> TomlDocument::first_root_entry(
    const std::vector<std::string>& prefix) const {
  const std::size_t end = root_end();
  for (std::size_t i = 0; i < end; ++i)
    if (layout_.items[i].kind == Item::Kind::Entry &&
        starts_with(layout_.items[i].key.parts, prefix))
      return i;
  return std::nullopt;
}

std::optional<std::size_t> TomlDocument::first_section(
    const std::vector<std::string>& prefix) const {
  for (std::size_t i = 0; i < layout_.items.size(); ++i) {
    const Item& item = layout_.items[i];
    if ((item.kind == Item::Kind::Header || item.kind == Item::Kind::ArrayHeader) &&
        starts_with(item.header, prefix))
      return i;
  }
  return std::nullopt;
}

// Inserts right behind the item at `after_item`, which must exist: the new entry's position is
// that index plus one.
void TomlDocument::insert_entry(std::size_t after_item, std::vector<std::string> parts,
                                const TomlValue& value) {
  Item item;
  item.kind = Item::Kind::Entry;
  item.key = make_key(std::move(parts));
  item.equals = " = ";
  item.value = scalar_value(value);
  item.newline = newline();
  // The last line of a text may lack its newline; without one here, the new entry would run on in
  // the same line.
  if (after_item < layout_.items.size() && layout_.items[after_item].newline.empty())
    layout_.items[after_item].newline = newline();
  layout_.items.insert(layout_.items.begin() + static_cast<std::ptrdiff_t>(after_item) + 1,
                       std::move(item));
}

// Puts the key after the last entry of items [begin, end), or after
// `fallback` when there is none.
void TomlDocument::insert_in_range(std::size_t begin, std::size_t end, std::size_t fallback,
                                   std::vector<std::string> parts, const TomlValue& value) {
  std::size_t at = fallback;
  for (std::size_t i = begin; i < end; ++i)
    if (layout_.items[i].kind == Item::Kind::Entry) at = i;
  insert_entry(at, std::move(parts), value);
}

std::size_t TomlDocument::append_header(std::string_view table) {
  // In a document with items, a blank line sets the new header off; an empty one starts with the
  // header itself.
  if (!layout_.items.empty()) {
    if (layout_.items.back().newline.empty()) layout_.items.back().newline = newline();
    Item blank;
    blank.newline = newline();
    layout_.items.push_back(std::move(blank));
  }
  Item header;
  header.kind = Item::Kind::Header;
  header.header = {std::string(table)};
  header.text = "[" + toml_key(table) + "]";
  header.newline = newline();
  layout_.items.push_back(std::move(header));
  return layout_.items.size() - 1;
}

// Finds the first header such as [t.a] or [[t.a]] below the table; [t] itself does not count.
std::optional<std::size_t> TomlDocument::first_subtable_header(std::string_view table) const {
  for (std::size_t i = 0; i < layout_.items.size(); ++i) {
    const Item& item = layout_.items[i];
    if ((item.kind == Item::Kind::Header || item.kind == Item::Kind::ArrayHeader) &&
        item.header.size() > 1 && item.header[0] == table)
      return i;
  }
  return std::nullopt;
}

// The comment lines right above a header belong to it, so the new header
// goes above them, followed by a blank line.
std::size_t TomlDocument::insert_header_before(std::size_t at, std::string_view table) {
  // Climbs over comment lines and stops at a blank line, an entry or a header. With a header at 5
  // and comments at 3 and 4, the new header goes in at 3.
  while (at > 0 && layout_.items[at - 1].kind == Item::Kind::Trivia &&
         layout_.items[at - 1].text.find('#') != std::string::npos)
    --at;
  Item header;
  header.kind = Item::Kind::Header;
  header.header = {std::string(table)};
  header.text = "[" + toml_key(table) + "]";
  header.newline = newline();
  Item blank;
  blank.newline = newline();
  const auto pos = layout_.items.begin() + static_cast<std::ptrdiff_t>(at);
  // The blank goes in first and the header then at the same index, which pushes the blank below
  // it. The position is computed again because the first insert invalidates `pos`.
  layout_.items.insert(pos, std::move(blank));
  layout_.items.insert(layout_.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(header));
  return at;
}

// Removes every section whose header starts with `prefix`: the header and
// its entries; comments after the section's last entry stay for what follows.
void TomlDocument::remove_sections(std::vector<std::string> prefix) {
  for (std::size_t i = 0; i < layout_.items.size();) {
    const Item& item = layout_.items[i];
    if ((item.kind != Item::Kind::Header && item.kind != Item::Kind::ArrayHeader) ||
        !starts_with(item.header, prefix)) {
      ++i;
      continue;
    }
    // Starting at the header means that a section without entries loses just its header line.
    std::size_t last = i;
    const std::size_t end = body_end(i);
    for (std::size_t k = i + 1; k < end; ++k)
      if (layout_.items[k].kind == Item::Kind::Entry) last = k;
    // The index stays put after the erase, because the next item to look at has moved down to i.
    layout_.items.erase(layout_.items.begin() + static_cast<std::ptrdiff_t>(i),
                        layout_.items.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  }
}

void TomlDocument::remove_root_entries(const std::vector<std::string>& prefix) {
  remove_body_entries(0, root_end(), prefix);
}

// Drops matching entries only, so comment and blank lines between them stay. A prefix {k} takes
// both `k` and `k.x`.
void TomlDocument::remove_body_entries(std::size_t begin, std::size_t end,
                                       const std::vector<std::string>& prefix) {
  auto first = layout_.items.begin() + static_cast<std::ptrdiff_t>(begin);
  auto last = layout_.items.begin() + static_cast<std::ptrdiff_t>(end);
  layout_.items.erase(std::remove_if(first, last,
                                     [&](const Item& item) {
                                       return item.kind == Item::Kind::Entry &&
                                              starts_with(item.key.parts, prefix);
                                     }),
                      last);
}

Status TomlDocument::set(std::string_view table, std::string_view key, const TomlValue& value) {
  if (auto ok = check_names(table, key); !ok) return ok;
  set_key(table, key, value);
  return {};
}

// Tries the table's possible spellings in turn: its own header, a value in the root, dotted root
// keys, then sub-table headers or no trace at all. An array of tables, or a root value that is not
// an inline table, is left as it is.
void TomlDocument::set_key(std::string_view table, std::string_view key, const TomlValue& value) {
  if (is_array_of_tables(table)) return;
  const std::string t(table), k(key);

  if (auto h = find_header(table); h >= 0) {
    const auto begin = static_cast<std::size_t>(h) + 1;
    for (std::size_t i = begin; i < body_end(begin - 1); ++i) {
      Item& item = layout_.items[i];
      // Only the plain key matches. Changing just the value keeps the entry's place, its key as
      // spelled and what trails it on the line.
      if (item.kind == Item::Kind::Entry && item.key.parts == std::vector<std::string>{k}) {
        item.value = scalar_value(value);
        return;
      }
    }
    // `k.x` entries and [t.k] sections would clash with a plain `k`, so they go first.
    remove_key(table, key);
    // Looked up again because a removed [t.k] section may have stood above [t]. The header itself
    // is still there: a two-part prefix cannot match its one part.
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
      Item& item = layout_.items[i];
      if (item.kind == Item::Kind::Entry && item.key.parts == std::vector<std::string>{t, k}) {
        item.value = scalar_value(value);
        return;
      }
    }
    remove_key(table, key);
    // Searched afresh after the removal. If `t.k.x` was the table's only dotted entry, nothing is
    // found and the table gets a header below; otherwise the key goes behind the last `t.` entry.
    std::size_t at = 0;
    bool found = false;
    for (std::size_t i = 0; i < root_end(); ++i)
      if (layout_.items[i].kind == Item::Kind::Entry && layout_.items[i].key.parts[0] == t)
        at = i, found = true;
    if (found) {
      insert_entry(at, {t, k}, value);
      return;
    }
  }

  // A table that only its sub-tables' headers made gets its header, and
  // the key, where the first of them stood: a key of the same name as a
  // sub-table replaces that, as under a header of its own.
  remove_key(table, key);
  // Looked for after the removal: if [t.k] was the only sub-table, none is left and the new header
  // goes to the end of the document.
  if (auto first = first_subtable_header(table)) {
    const std::size_t header = insert_header_before(*first, table);
    insert_entry(header, {k}, value);
    return;
  }
  const std::size_t header = append_header(table);
  insert_entry(header, {k}, value);
}

Status TomlDocument::remove(std::string_view table, std::string_view key) {
  if (auto ok = check_names(table, key); !ok) return ok;
  const std::string t(table), k(key);
  // A table that only dotted keys or sub-table headers made would vanish
  // with its last key; it stays, emptied, where it began.
  const bool implicit = !is_array_of_tables(table) && find_header(table) < 0 && !root_value(table);
  // The positions and the copy are taken before remove_key, which erases these items. They remain
  // right as insertion points because nothing in front of the first match is removed.
  const std::optional<std::size_t> dotted = first_root_entry({t, k});
  const std::optional<Item> first_dotted =
      dotted ? std::optional<Item>(layout_.items[*dotted]) : std::nullopt;
  const std::optional<std::size_t> section = first_section({t, k});
  remove_key(table, key);
  // Nothing needs restoring when the table has a form of its own, when the key was not there, or
  // when other keys or sub-tables still imply the table.
  if (!implicit || (!dotted && !section) || first_root_entry({t}) || first_section({t})) return {};
  // A dotted entry turns into an empty inline table in its old place, so a lone `t.k = 1` becomes
  // `t = {}`. The copy keeps the line's other layout but not its trailing text.
  if (first_dotted) {
    Item emptied = *first_dotted;
    emptied.key = make_key({t});
    emptied.value = Value{};
    emptied.value.kind = Value::Kind::InlineTable;
    emptied.trail.clear();
    layout_.items.insert(layout_.items.begin() + static_cast<std::ptrdiff_t>(*dotted),
                         std::move(emptied));
    return {};
  }
  // With section headers only, [t] takes the place of the first removed section, so a lone [t.k]
  // leaves an empty [t].
  Item header;
  header.kind = Item::Kind::Header;
  header.header = {t};
  header.text = "[" + toml_key(table) + "]";
  header.newline = newline();
  layout_.items.insert(layout_.items.begin() + static_cast<std::ptrdiff_t>(*section),
                       std::move(header));
  return {};
}

void TomlDocument::remove_key(std::string_view table, std::string_view key) {
  if (is_array_of_tables(table)) return;
  const std::string t(table), k(key);
  // TOML lets a table defined by a root value have no header or dotted keys elsewhere, so there is
  // nothing further to look for.
  if (Value* v = root_value(table)) {
    if (v->kind == Value::Kind::InlineTable) remove_inline(*v, key);
    return;
  }
  if (auto h = find_header(table); h >= 0) {
    const auto header = static_cast<std::size_t>(h);
    // Under [t] the keys are spelled relative to the table, hence the prefix {k}; root entries and
    // headers carry the full {t, k}.
    remove_body_entries(header + 1, body_end(header), {k});
  }
  remove_root_entries({t, k});
  // Runs with or without a [t] header, since [t.k] sections can stand anywhere among the headers.
  remove_sections({t, k});
}

// The one-part prefix covers each spelling: `t = ...` and `t.x = ...` in the root, and the
// sections [t], [[t]] and [t.x]. Unlike remove(), it leaves no empty table behind.
Status TomlDocument::remove_table(std::string_view table) {
  if (auto ok = check_name("table", table); !ok) return ok;
  const std::string t(table);
  remove_root_entries({t});
  remove_sections({t});
  return {};
}

}  // namespace tessild::config
