/*
 * Accepts what remains after a tag selects a variant without data: objects pass whatever their
 * members, arrays pass only when empty, and other values give an error naming the variant.
 */
#include "json/union.hpp"

namespace tessild::json {

ReadStatus read_unit_variant_content(Value&& content, std::string_view union_name,
                                     std::string_view variant_name) {
  if (content.is_object()) return {};
  if (auto* items = content.get_array()) {
    if (items->empty()) return {};
    return failure(invalid_length(items->size(), elements_in_sequence(0)));
  }
  return failure(invalid_type(found(content), "unit variant " + std::string(union_name) +
                                                  "::" + std::string(variant_name)));
}

}  // namespace tessild::json
