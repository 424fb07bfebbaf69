// Where the discussion that triggered an agent takes place, and for a
// document comment which part of the document it is attached to. The daemon
// keeps these as read and writes them back; it checks none of their ids.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "json/record.hpp"
#include "json/union.hpp"
#include "json/uuid.hpp"
#include "records/posted_message.hpp"

namespace tessild::records {

// A marked text with the text around it.
struct MarkedPassage {
  // Not required to occur in `surrounding_text`, so a search for it there may find nothing.
  std::string marked_text;
  std::string surrounding_text;

  friend bool operator==(const MarkedPassage&, const MarkedPassage&) = default;
};

constexpr auto json_description(std::type_identity<MarkedPassage>) {
  using P = MarkedPassage;
  // The order here is also that of the sequence form: the marked text, then the text around it.
  return json::record<P>("MarkedPassage", json::required("marked_text", &P::marked_text),
                         json::required("surrounding_text", &P::surrounding_text));
}

// Every id and range of an anchor is free text.
namespace comment_anchor {
// Carries the sheet's id and its name, both required; the description does not check that they
// belong together.
struct Spreadsheet {
  std::string sheet_id;
  std::string sheet_name;
  std::string range;
  friend bool operator==(const Spreadsheet&, const Spreadsheet&) = default;
};
// Can carry two marked texts, its own and the one inside `current`. Neither is derived from the
// other, so they may differ or be present singly.
struct Mark {
  std::string mark_id;
  std::optional<std::string> marked_text;
  std::optional<MarkedPassage> current;
  friend bool operator==(const Mark&, const Mark&) = default;
};
// Without its optional text this has the same single member as PdfPin, so only the "type" tag
// tells the two apart.
struct PdfHighlight {
  std::string anchor_id;
  std::optional<std::string> marked_text;
  friend bool operator==(const PdfHighlight&, const PdfHighlight&) = default;
};
struct PdfPin {
  std::string anchor_id;
  friend bool operator==(const PdfPin&, const PdfPin&) = default;
};

constexpr auto json_description(std::type_identity<Spreadsheet>) {
  using S = Spreadsheet;
  return json::struct_variant<S>(
      "CommentAnchor::Spreadsheet", json::required("sheet_id", &S::sheet_id),
      json::required("sheet_name", &S::sheet_name), json::required("range", &S::range));
}
// Optional members are left out when absent, and may be left off the end
// of the sequence form.
constexpr auto json_description(std::type_identity<Mark>) {
  // The sequence form may have one, two or three elements, but `current` can only come third,
  // after a place for `marked_text`.
  return json::struct_variant<Mark>(
      "CommentAnchor::Mark", json::required("mark_id", &Mark::mark_id),
      json::defaulted("marked_text", &Mark::marked_text).omit_when_none(),
      json::defaulted("current", &Mark::current).omit_when_none());
}
constexpr auto json_description(std::type_identity<PdfHighlight>) {
  using H = PdfHighlight;
  return json::struct_variant<H>("CommentAnchor::PdfHighlight",
                                 json::required("anchor_id", &H::anchor_id),
                                 json::defaulted("marked_text", &H::marked_text).omit_when_none());
}
constexpr auto json_description(std::type_identity<PdfPin>) {
  return json::struct_variant<PdfPin>("CommentAnchor::PdfPin",
                                      json::required("anchor_id", &PdfPin::anchor_id));
}
}  // namespace comment_anchor

// The order of the alternatives is part of the format's description: json_description below lists
// the tags in the same order, so a new kind has to enter both lists at the same place.
struct CommentAnchor : std::variant<comment_anchor::Spreadsheet, comment_anchor::Mark,
                                    comment_anchor::PdfHighlight, comment_anchor::PdfPin> {
  using Spreadsheet = comment_anchor::Spreadsheet;
  using Mark = comment_anchor::Mark;
  using PdfHighlight = comment_anchor::PdfHighlight;
  using PdfPin = comment_anchor::PdfPin;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<CommentAnchor>) {
  // Tags pair with alternatives by position: "pdf_highlight" is third and so stands for index 2,
  // PdfHighlight. Reordering one list alone would pair a tag with another kind's members.
  return json::internally_tagged<CommentAnchor>("CommentAnchor", "type", "spreadsheet", "mark",
                                                "pdf_highlight", "pdf_pin");
}

namespace discussion_surface {
struct Channel {
  json::Uuid id;
  std::optional<std::string> name;
  // The initial value serves only channels built in code; the description requires the member, so
  // a payload without it is refused and does not become Public.
  ChannelType channel_type = ChannelType::Public;
  friend bool operator==(const Channel&, const Channel&) = default;
};
struct DocumentComment {
  std::string id;  // free text, unlike a document parent's id: not checked at all
  std::string name;
  // May be absent, in which case the comment is written without the member.
  std::optional<CommentAnchor> anchor;
  friend bool operator==(const DocumentComment&, const DocumentComment&) = default;
};
// Has the same members as the two CRM comments below. They stay separate types, not aliases,
// because std::get and std::holds_alternative by type need each type to occur once in the variant.
struct ProjectComment {
  json::Uuid id;
  std::string name;
  friend bool operator==(const ProjectComment&, const ProjectComment&) = default;
};
struct CrmCompanyComment {
  json::Uuid id;
  std::string name;
  friend bool operator==(const CrmCompanyComment&, const CrmCompanyComment&) = default;
};
struct CrmContactComment {
  json::Uuid id;
  std::string name;
  friend bool operator==(const CrmContactComment&, const CrmContactComment&) = default;
};
// The title is required here, while in CallStartedSnapshot and CallSnapshot it may be missing;
// code that builds a chat from either has to supply one.
struct CallChat {
  json::Uuid id;
  std::string title;
  friend bool operator==(const CallChat&, const CallChat&) = default;
};

// A channel's name stands before its required type, so the sequence form
// of a channel needs all three elements.
constexpr auto json_description(std::type_identity<Channel>) {
  return json::struct_variant<Channel>("DiscussionSurface::Channel",
                                       json::required("id", &Channel::id),
                                       json::defaulted("name", &Channel::name).omit_when_none(),
                                       json::required("channel_type", &Channel::channel_type));
}
constexpr auto json_description(std::type_identity<DocumentComment>) {
  using D = DocumentComment;
  // The one optional member stands last, so a sequence of just id and name still reads, with no
  // anchor.
  return json::struct_variant<D>("DiscussionSurface::DocumentComment", json::required("id", &D::id),
                                 json::required("name", &D::name),
                                 json::defaulted("anchor", &D::anchor).omit_when_none());
}
// Shared by the three comment kinds that have exactly an `id` and a `name`. DocumentComment has
// both members too and would fit the template, but its `anchor` would then be neither read nor
// written. CallChat does not fit, as it has a `title` in place of a name.
template <class C>
constexpr auto named_comment_description(std::string_view name) {
  return json::struct_variant<C>(name, json::required("id", &C::id),
                                 json::required("name", &C::name));
}
constexpr auto json_description(std::type_identity<ProjectComment>) {
  return named_comment_description<ProjectComment>("DiscussionSurface::ProjectComment");
}
constexpr auto json_description(std::type_identity<CrmCompanyComment>) {
  return named_comment_description<CrmCompanyComment>("DiscussionSurface::CrmCompanyComment");
}
constexpr auto json_description(std::type_identity<CrmContactComment>) {
  return named_comment_description<CrmContactComment>("DiscussionSurface::CrmContactComment");
}
constexpr auto json_description(std::type_identity<CallChat>) {
  return json::struct_variant<CallChat>("DiscussionSurface::CallChat",
                                        json::required("id", &CallChat::id),
                                        json::required("title", &CallChat::title));
}
}  // namespace discussion_surface

// Comparison is that of std::variant, which looks at the index first: a project comment and a
// company comment with equal id and name are still unequal. DiscussionContext's own equality
// builds on this.
struct DiscussionSurface
    : std::variant<discussion_surface::Channel, discussion_surface::DocumentComment,
                   discussion_surface::ProjectComment, discussion_surface::CrmCompanyComment,
                   discussion_surface::CrmContactComment, discussion_surface::CallChat> {
  using Channel = discussion_surface::Channel;
  using DocumentComment = discussion_surface::DocumentComment;
  using ProjectComment = discussion_surface::ProjectComment;
  using CrmCompanyComment = discussion_surface::CrmCompanyComment;
  using CrmContactComment = discussion_surface::CrmContactComment;
  using CallChat = discussion_surface::CallChat;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<DiscussionSurface>) {
  // Six tags for six alternatives, paired by position: "channel" stands for index 0 and
  // "call_chat" for index 5. Add a new kind at the same place in both lists.
  return json::internally_tagged<DiscussionSurface>(
      "DiscussionSurface", "type", "channel", "document_comment", "project_comment",
      "crm_company_comment", "crm_contact_comment", "call_chat");
}

// Readers of buffered content; each consumes its value.
json::Read<DiscussionSurface> read_discussion_surface(json::Value&& v);
json::Read<CommentAnchor> read_comment_anchor(json::Value&& v);
json::Read<MarkedPassage> read_marked_passage(json::Value&& v);

// Each writes one object; a surface and an anchor with "type" first.
void write_discussion_surface(json::Writer& w, const DiscussionSurface& s);
void write_comment_anchor(json::Writer& w, const CommentAnchor& a);
// A plain record and not a union, so its object has no "type"; both members are written, as
// neither has a rule for leaving it out.
void write_marked_passage(json::Writer& w, const MarkedPassage& p);

}  // namespace tessild::records
