/*
 * Checks the reading and writing of a discussion surface, a tagged record with six variants, and
 * of the comment anchor and marked passage nested in it. The tables feed object and array forms to
 * a reader and compare what the writer returns, or the error text. Anchors are tested twice,
 * inside a document_comment surface and through their own reader, so both routes must agree on
 * defaults and errors. Written output puts the tag first and the members in a fixed order,
 * whatever the input order was.
 */
#include "records/discussion_surface.hpp"

#include "records/snapshot_cases.hpp"

namespace tessild::records {
namespace {

using testing::Case;

#define U1 "67e55044-10b1-426f-9247-bb680e5fe0c8"
// The order matters beyond the message text: an integer tag is a position in this list, so channel
// is 0 and call_chat is 5. The names must match the reader's error word for word.
#define SIX_SURFACES                                                                 \
  "one of `channel`, `document_comment`, `project_comment`, `crm_company_comment`, " \
  "`crm_contact_comment`, `call_chat`"

TEST(DiscussionSurface, EveryVariantWritesTypeFirstAndReadsBack) {
  // Since the tag may come last, the other members have to be kept until the variant is known. The
  // ids arrive in upper case, in braces, with the urn:uuid: prefix and without hyphens, and each
  // is written in lower case with hyphens. Tag names are case-sensitive, so "Channel" is unknown,
  // and tag 6 is one past the last position.
  const Case cases[] = {
      // The tag last, the members out of order and a UUID in another form.
      {R"({"channel_type":"team","name":"eng","id":"67E55044-10B1-426F-9247-BB680E5FE0C8",)"
       R"("type":"channel"})",
       R"({"type":"channel","id":")" U1 R"(","name":"eng","channel_type":"team"})"},
      {R"({"id":"doc-9","name":"Spec","type":"document_comment","extra":[1]})",
       R"({"type":"document_comment","id":"doc-9","name":"Spec"})"},
      {R"({"type":"project_comment","id":"{)" U1 R"(}","name":""})",
       R"({"type":"project_comment","id":")" U1 R"(","name":""})"},
      {R"({"type":"crm_company_comment","id":"urn:uuid:)" U1 R"(","name":"Acme"})",
       R"({"type":"crm_company_comment","id":")" U1 R"(","name":"Acme"})"},
      {R"({"type":"crm_contact_comment","id":"67e5504410b1426f9247bb680e5fe0c8","name":"Bo"})",
       R"({"type":"crm_contact_comment","id":")" U1 R"(","name":"Bo"})"},
      {R"({"type":"call_chat","id":")" U1 R"(","title":"Standup"})",
       R"({"type":"call_chat","id":")" U1 R"(","title":"Standup"})"},
      // Integer tags take the variant's position; the name is written back.
      {R"({"type":5,"id":")" U1 R"(","title":"t"})",
       R"({"type":"call_chat","id":")" U1 R"(","title":"t"})"},
      {R"({"type":6,"id":")" U1 R"(","title":"t"})",
       "error: invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"type":"Channel","id":")" U1 R"(","channel_type":"team"})",
       "error: unknown variant `Channel`, expected " SIX_SURFACES},
      {R"({"id":")" U1 R"(","channel_type":"team"})", "error: missing field `type`"},
      {"null",
       "error: invalid type: unit value, expected internally tagged enum DiscussionSurface"},
  };
  testing::check_cases(cases, read_discussion_surface, write_discussion_surface);
}

TEST(DiscussionSurface, OnlyNonDocumentIdsAreUuids) {
  // A document id is kept exactly as given, including a trailing space or an empty string, though
  // it must still be a JSON string. For project_comment and call_chat the same kind of text fails
  // as a UUID, so the check depends on the variant.
  const Case cases[] = {
      {R"({"type":"document_comment","id":"not a uuid ","name":"n"})",
       R"({"type":"document_comment","id":"not a uuid ","name":"n"})"},
      {R"({"type":"document_comment","id":"","name":"n"})",
       R"({"type":"document_comment","id":"","name":"n"})"},
      {R"({"type":"project_comment","id":"doc-9","name":"n"})", "error: UUID parsing failed: *"},
      {R"({"type":"call_chat","id":"","title":"t"})", "error: UUID parsing failed: *"},
      {R"({"type":"document_comment","id":7,"name":"n"})",
       "error: invalid type: integer `7`, expected a string"},
  };
  testing::check_cases(cases, read_discussion_surface, write_discussion_surface);
}

TEST(DiscussionSurface, OptionalMembersAreLeftOutAndSequenceFormsNeedTheirElements) {
  // In the array form the tag comes first and is not counted in the lengths. For a channel holding
  // only its id, the absent name at index 1 defaults and channel_type at index 2 fails, which
  // gives length 2. A channel type may also be an object with one key and a null value, as in
  // {"private":null}. An empty array has no tag, so it fails as a missing type and not as a
  // length.
  const Case cases[] = {
      {R"({"type":"channel","id":")" U1 R"(","channel_type":"public"})",
       R"({"type":"channel","id":")" U1 R"(","channel_type":"public"})"},
      {R"({"type":"channel","id":")" U1 R"(","name":null,"channel_type":{"private":null}})",
       R"({"type":"channel","id":")" U1 R"(","channel_type":"private"})"},
      {R"({"type":"channel","id":")" U1 R"(","name":"eng"})",
       "error: missing field `channel_type`"},
      {R"({"type":"channel","id":")" U1 R"(","channel_type":"Public"})",
       "error: unknown variant `Public`, expected one of `public`, `private`, `direct_message`, "
       "`team`"},
      {R"({"type":"document_comment","id":"d","name":"n","anchor":null})",
       R"({"type":"document_comment","id":"d","name":"n"})"},
      // A channel's name precedes its required type: all three elements or
      // nothing, and the position named is that of the type.
      {R"(["channel",")" U1 R"(",null,"direct_message"])",
       R"({"type":"channel","id":")" U1 R"(","channel_type":"direct_message"})"},
      {R"(["channel",")" U1 R"("])",
       "error: invalid length 2, expected struct variant DiscussionSurface::Channel with 3 "
       "elements"},
      {R"(["channel",")" U1 R"(",null,"team",1])",
       "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["document_comment","d","n"])", R"({"type":"document_comment","id":"d","name":"n"})"},
      {R"(["document_comment","d","n",["pdf_pin","a"]])",
       R"({"type":"document_comment","id":"d","name":"n","anchor":{"type":"pdf_pin","anchor_id":"a"}})"},
      {R"(["call_chat",")" U1 R"("])",
       "error: invalid length 1, expected struct variant DiscussionSurface::CallChat with 2 "
       "elements"},
      {"[]", "error: missing field `type`"},
  };
  testing::check_cases(cases, read_discussion_surface, write_discussion_surface);
}

// Anchors as the surface carries them: a bad one fails the whole surface.
TEST(DiscussionSurface, AnAnchorFailsOrReadsWithItsSurface) {
  // The surface object is left open after the anchor key, so a row supplies the anchor and the
  // last closing brace. The text is already in written form, which lets the same string start the
  // expected output.
  const std::string head = R"({"type":"document_comment","id":"d","name":"n","anchor":)";
  // Null optionals are dropped, but an empty marked_text is a value and stays. The page member is
  // unknown to pdf_pin and disappears on writing. Anchor tags have their own positions, 0 to 3, so
  // 3 gives pdf_pin and 4 is out of range.
  const Case cases[] = {
      {head + R"({"type":"spreadsheet","range":"A1:B2","sheet_name":"S","sheet_id":"s1"}})",
       head + R"({"type":"spreadsheet","sheet_id":"s1","sheet_name":"S","range":"A1:B2"}})"},
      {head + R"({"type":"spreadsheet","sheet_id":"s1","sheet_name":"S"}})",
       "error: missing field `range`"},
      {head + R"({"type":"mark","mark_id":"m","marked_text":null,"current":null}})",
       head + R"({"type":"mark","mark_id":"m"}})"},
      {head + R"({"type":"mark","mark_id":"m","marked_text":"x",)"
              R"("current":{"surrounding_text":"a x b","marked_text":"x"}}})",
       head + R"({"type":"mark","mark_id":"m","marked_text":"x",)"
              R"("current":{"marked_text":"x","surrounding_text":"a x b"}}})"},
      {head + R"({"type":"mark","mark_id":"m","current":{"marked_text":"x"}}})",
       "error: missing field `surrounding_text`"},
      {head + R"({"type":"mark","mark_id":"m","current":"x"}})",
       R"(error: invalid type: string "x", expected struct MarkedPassage)"},
      {head + R"({"type":"pdf_highlight","anchor_id":"h","marked_text":""}})",
       head + R"({"type":"pdf_highlight","anchor_id":"h","marked_text":""}})"},
      {head + R"({"type":"pdf_pin","anchor_id":"p","page":3}})",
       head + R"({"type":"pdf_pin","anchor_id":"p"}})"},
      {head + R"({"type":3,"anchor_id":"p"}})", head + R"({"type":"pdf_pin","anchor_id":"p"}})"},
      {head + R"({"type":4,"anchor_id":"p"}})",
       "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {head + R"({"type":"comment","anchor_id":"p"}})",
       "error: unknown variant `comment`, expected one of `spreadsheet`, `mark`, "
       "`pdf_highlight`, `pdf_pin`"},
      {head + R"("p1"})",
       R"(error: invalid type: string "p1", expected internally tagged enum CommentAnchor)"},
  };
  testing::check_cases(cases, read_discussion_surface, write_discussion_surface);
}

TEST(CommentAnchor, SequenceFormsLeaveTrailingOptionalsOff) {
  // The tag is again left out of the count, so ["pdf_pin"] has length 0. In a mark, null must hold
  // the place of marked_text for current to be reached in the next position. The passage inside is
  // an array with its own count: ["x"] fails with length 1, whatever the length of the mark around
  // it.
  const Case cases[] = {
      {R"(["pdf_pin","a"])", R"({"type":"pdf_pin","anchor_id":"a"})"},
      {R"(["pdf_pin"])",
       "error: invalid length 0, expected struct variant CommentAnchor::PdfPin with 1 element"},
      {R"(["mark","m"])", R"({"type":"mark","mark_id":"m"})"},
      {R"(["mark","m",null,["x","a x b"]])",
       R"({"type":"mark","mark_id":"m","current":{"marked_text":"x","surrounding_text":"a x b"}})"},
      {R"(["mark","m",null,["x"]])",
       "error: invalid length 1, expected struct MarkedPassage with 2 elements"},
      {R"(["spreadsheet","s1","S"])",
       "error: invalid length 2, expected struct variant CommentAnchor::Spreadsheet with 3 "
       "elements"},
      {R"(["pdf_highlight","h"])", R"({"type":"pdf_highlight","anchor_id":"h"})"},
      {R"(["pdf_highlight","h","x","y"])",
       "error: invalid length 3, expected 2 elements in sequence"},
  };
  testing::check_cases(cases, read_comment_anchor, write_comment_anchor);
}

TEST(MarkedPassage, NeedsBothTexts) {
  // Both texts are required, but either may be empty: presence is checked, not content.
  const Case cases[] = {
      {R"(["x","a x b"])", R"({"marked_text":"x","surrounding_text":"a x b"})"},
      {R"({"marked_text":"","surrounding_text":""})",
       R"({"marked_text":"","surrounding_text":""})"},
      {R"({"surrounding_text":"s"})", "error: missing field `marked_text`"},
      {R"(["x","y","z"])", "error: invalid length 3, expected 2 elements in sequence"},
  };
  testing::check_cases(cases, read_marked_passage, write_marked_passage);
}

}  // namespace
}  // namespace tessild::records
