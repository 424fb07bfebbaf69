#include "records/message_parent.hpp"

#include <gtest/gtest.h>

namespace tessild::records {
namespace {

struct IdCase {
  std::string id;
  bool ok;
};

class DocumentId : public testing::TestWithParam<IdCase> {};

TEST_P(DocumentId, AcceptsOnlyTrimmedTextWithoutControls) {
  const IdCase& c = GetParam();
  auto r = validate_message_parent_id(c.id);
  EXPECT_EQ(r.has_value(), c.ok) << testing::PrintToString(c.id);
  if (r) {
    EXPECT_EQ(*r, c.id);
  } else {
    EXPECT_EQ(r.error().what(), "invalid message parent");
    EXPECT_EQ(r.error().debug(), "Error");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DocumentId,
                         testing::Values(IdCase{"doc-1", true}, IdCase{"two words", true},
                                         IdCase{"a\xc2\xa0z", true},   // U+00A0 inside
                                         IdCase{"caf\xc3\xa9", true},  // non-ASCII letter
                                         IdCase{"", false}, IdCase{" doc", false},
                                         IdCase{"doc ", false},
                                         IdCase{"\xc2\xa0"
                                                "doc",
                                                false},
                                         IdCase{"doc\xc2\xa0", false},  // U+00A0 at the end
                                         IdCase{"a\xc2\x85z", false},   // U+0085 inside
                                         IdCase{"a\xc2\x9fz", false},   // U+009F
                                         IdCase{"a\x7fz", false},       // DEL
                                         IdCase{"a\tz", false},         // tab inside
                                         IdCase{"\xe3\x80\x80"
                                                "doc",
                                                false},                     // U+3000
                                         IdCase{"doc\xe2\x80\xa8", false},  // U+2028
                                         IdCase{"a\xe2\x80\x8bz", true},    // U+200B is no space
                                         IdCase{"a\xffz", false}));

TEST(MessageParent, DocumentFactoryChecksTheId) {
  EXPECT_FALSE(MessageParent::document(" x"));
  auto doc = MessageParent::document("spec v2");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->is_document());
  EXPECT_EQ(doc->document_id(), "spec v2");
}

}  // namespace
}  // namespace tessild::records
