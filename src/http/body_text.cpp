/*
 * Turns the bytes of a body into UTF-8 text and shortens text for display. body_text first settles
 * on one encoding, from a byte-order mark or the charset label, and then runs the one decoder for
 * it. Malformed input is not an error: the decoders put a replacement character in its place and
 * go on. shown_excerpt is a separate step on text that is already UTF-8.
 */
#include "http/body_text.hpp"

#include <array>
#include <cstdint>

#include "base/text.hpp"
#include "http/headers.hpp"

namespace tessild::http {
namespace {

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bare, and U+FFFD for each invalid sequence, as body_text decodes them.
constexpr text::Quoting kExcerptQuoting{.marks = false,
                                        .invalid = text::Quoting::Invalid::Replaced};

// Reads two bytes at a time, and every step first checks that a whole unit is left, since unit()
// reads bytes[i + 1] unchecked. Empty input gives empty text.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> std::uint32_t {
    auto a = static_cast<std::uint8_t>(bytes[i]);
    auto b = static_cast<std::uint8_t>(bytes[i + 1]);
    return little_endian ? (b << 8 | a) : (a << 8 | b);
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        std::uint32_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          // Joins the pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
          // U+1F600.
          text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      // The unit after it, if there is one, has not been consumed, so the next round decodes it by
      // itself and no good character is lost.
      out.append(kReplacement);  // a high surrogate alone
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.append(kReplacement);  // a low surrogate alone
    } else {
      text::append_utf8(out, u);
    }
  }
  if (i < bytes.size()) out.append(kReplacement);  // an odd byte at the end
  return out;
}

// Every byte gives a character, so this decoder needs no replacement. For example, 0x80 takes
// entry 0 and becomes U+20AC, while 0xE9 is outside the table and becomes U+00E9.
std::string decode_windows_1252(std::string_view bytes) {
  // 0x80 to 0x9F; the others are Latin-1 as they stand.
  static constexpr std::array<std::uint16_t, 32> high = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<std::uint8_t>(c);
    text::append_utf8(out, b >= 0x80 && b <= 0x9F ? high[b - 0x80] : b);
  }
  return out;
}

// Blanks around the label and its ASCII case do not matter, so " Latin1 " finds latin1. A plain
// utf-16 means little-endian; nullopt leaves the choice of a fallback to the caller.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  struct Entry {
    std::string_view label;
    Encoding encoding;
  };
  static constexpr Entry entries[] = {
      {"utf-8", Encoding::Utf8},
      {"utf8", Encoding::Utf8},
      {"unicode-1-1-utf-8", Encoding::Utf8},
      {"unicode11utf8", Encoding::Utf8},
      {"unicode20utf8", Encoding::Utf8},
      {"x-unicode20utf8", Encoding::Utf8},
      {"utf-16le", Encoding::Utf16Le},
      {"utf-16", Encoding::Utf16Le},
      {"ucs-2", Encoding::Utf16Le},
      {"unicode", Encoding::Utf16Le},
      {"unicodefeff", Encoding::Utf16Le},
      {"csunicode", Encoding::Utf16Le},
      {"iso-10646-ucs-2", Encoding::Utf16Le},
      {"utf-16be", Encoding::Utf16Be},
      {"unicodefffe", Encoding::Utf16Be},
      {"windows-1252", Encoding::Windows1252},
      {"x-cp1252", Encoding::Windows1252},
      {"cp1252", Encoding::Windows1252},
      {"iso-8859-1", Encoding::Windows1252},
      {"iso8859-1", Encoding::Windows1252},
      {"iso88591", Encoding::Windows1252},
      {"iso_8859-1", Encoding::Windows1252},
      {"iso_8859-1:1987", Encoding::Windows1252},
      {"iso-ir-100", Encoding::Windows1252},
      {"latin1", Encoding::Windows1252},
      {"l1", Encoding::Windows1252},
      {"cp819", Encoding::Windows1252},
      {"ibm819", Encoding::Windows1252},
      {"csisolatin1", Encoding::Windows1252},
      {"us-ascii", Encoding::Windows1252},
      {"ascii", Encoding::Windows1252},
      {"ansi_x3.4-1968", Encoding::Windows1252},
  };
  constexpr std::string_view kBlanks = " \t\n\r\f";
  const std::string_view trimmed = text::trim_ascii(label, kBlanks, kBlanks);
  for (const auto& e : entries)
    if (text::equals_ignoring_ascii_case(e.label, trimmed)) return e.encoding;
  return std::nullopt;
}

}  // namespace

std::string body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  Encoding encoding = Encoding::Utf8;
  // The marks are tested before the charset, so a mark wins over a label that says otherwise. None
  // of them contains a zero byte, so the plain literals keep their full length.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    encoding = Encoding::Utf16Le;
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    encoding = Encoding::Utf16Be;
  } else if (content_type) {
    // A Content-Type without a charset parameter leaves the encoding at UTF-8.
    if (auto charset = header_parameter(*content_type, "charset"))
      encoding = encoding_for_label(*charset).value_or(Encoding::Utf8);
  }
  switch (encoding) {
    case Encoding::Utf16Le:
      return decode_utf16(bytes, true);
    case Encoding::Utf16Be:
      return decode_utf16(bytes, false);
    case Encoding::Windows1252:
      return decode_windows_1252(bytes);
    case Encoding::Utf8:
      break;
  }
  return text::utf8_lossy(bytes);
}

std::string shown_excerpt(std::string_view text, std::size_t max_chars, bool cut) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size(); ++chars) {
    // Tested only while text is left, so a text of exactly max_chars is not marked as cut: with a
    // limit of 3, abc stays abc and abcd becomes abc…. A limit of 0 turns any text that is not
    // empty into the mark alone.
    if (chars == max_chars) {
      cut = true;
      break;
    }
    pos += text::append_quoted_char(out, text, pos, kExcerptQuoting);
  }
  if (cut) out += "…";
  return out;
}

}  // namespace tessild::http
