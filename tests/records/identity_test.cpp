/*
 * Checks the parsers for principal ids, the texts that start with "tessil|", "bot|" or "guest|".
 * One table drives the user-only parser and another the parser that tries all the forms; a refusal
 * is compared with the whole error text, which names the grammar step and the input left at that
 * point. Single tests then look at the parts of a user address, lower-casing under another locale,
 * equality of bot ids and the sharing of text between copies.
 */
#include "records/identity.hpp"

#include <gtest/gtest.h>

#include <clocale>

namespace tessild::records {
namespace {

// The same UUID in both cases of letters, because bot ids accept either while guest ids accept
// only the lower-case one.
constexpr std::string_view kUuidLower = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kUuidUpper = "67E55044-10B1-426F-9247-BB680E5FE0C8";

// Needed because std::string_view has no operator+, and both operands are often views.
std::string cat(std::string_view a, std::string_view b) {
  return std::string(a) + std::string(b);
}

struct UserCase {
  std::string text;
  std::string kept;  // empty: refused
  std::string error;
};

class UserGrammar : public testing::TestWithParam<UserCase> {};

TEST_P(UserGrammar, AcceptsOrNamesTheFailingStep) {
  const UserCase& c = GetParam();
  auto id = parse_user_identity(c.text);
  // An empty `kept` can mark a refusal because no accepted id has an empty text: the prefix is
  // always kept.
  if (c.kept.empty()) {
    ASSERT_FALSE(id) << c.text;
    EXPECT_EQ(id.error().what(), c.error);
  } else {
    ASSERT_TRUE(id) << id.error().what();
    EXPECT_TRUE(id->is_user());
    EXPECT_EQ(id->text(), c.kept);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserGrammar,
    testing::Values(
        UserCase{"tessil|ada@example.com", "tessil|ada@example.com", ""},
        UserCase{"tessil|Ada.Lovelace@Example.COM", "tessil|ada.lovelace@example.com", ""},
        UserCase{"tessil|a|b@x.y", "tessil|a|b@x.y", ""},
        UserCase{"tessil|!#%&'*+/=?^_`{|}~-@x.y", "tessil|!#%&'*+/=?^_`{|}~-@x.y", ""},
        UserCase{"tessil|a@---.--", "tessil|a@---.--", ""},
        UserCase{"tessil|a@1.22", "tessil|a@1.22", ""},
        // Letters after the last label are read as part of it.
        UserCase{"tessil|a@x.yz-9", "tessil|a@x.yz-9", ""}, UserCase{"", "", "error literal at: "},
        UserCase{"Tessil|a@x.y", "", "error literal at: Tessil|a@x.y"},
        UserCase{"TESSIL|a@x.y", "", "error literal at: TESSIL|a@x.y"},
        UserCase{" tessil|a@x.y", "", "error literal at:  tessil|a@x.y"},
        UserCase{"tessil:a@x.y", "", "error char at: :a@x.y"},
        UserCase{"tessil", "", "error char at: "},
        UserCase{"tessil|@x.y", "", "error run at: @x.y"},
        UserCase{"tessil|a$b@x.y", "", "error char at: $b@x.y"},
        UserCase{"tessil|a b@x.y", "", "error char at:  b@x.y"},
        UserCase{"tessil|\xc3\xa9@x.y", "", "error run at: \xc3\xa9@x.y"},
        UserCase{"tessil|a..b@x.y", "", "error char at: ..b@x.y"},
        UserCase{"tessil|a.@x.y", "", "error char at: .@x.y"},
        UserCase{"tessil|a@", "", "error run at: "},
        UserCase{"tessil|a@.x", "", "error run at: .x"},
        UserCase{"tessil|a@localhost", "", "error count at: localhost"},
        UserCase{"tessil|a@x.y.", "", "error end of text at: ."},
        UserCase{"tessil|a@x..y", "", "error count at: x..y"},
        UserCase{"tessil|a@x.y ", "", "error end of text at:  "},
        UserCase{"tessil|a@x.y/", "", "error end of text at: /"},
        UserCase{"tessil|a@x.y@z", "", "error end of text at: @z"},
        // The user-only parser refuses the other forms at the first step.
        UserCase{cat("bot|", kUuidLower), "", cat("error literal at: bot|", kUuidLower)},
        UserCase{cat("guest|", kUuidLower), "", cat("error literal at: guest|", kUuidLower)}));

TEST(Identity, UserKeepsTheAddressParts) {
  auto id = parse_user_identity_str("tessil|Ada.L@Mail.Example.com");
  ASSERT_TRUE(id);
  // The address is the text without its prefix, and the "@" belongs to neither part. Both parts
  // are lower-cased, the local part too.
  EXPECT_EQ(id->email(), "ada.l@mail.example.com");
  EXPECT_EQ(id->local_part(), "ada.l");
  EXPECT_EQ(id->domain(), "mail.example.com");
}

TEST(Identity, LowerCasingIgnoresTheLocale) {
  // Under a Turkish locale towlower('I') is a dotless i; the kept text must
  // stay ASCII whatever the process locale is.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  auto id = parse_user_identity_str("tessil|INGA@IXL.IO");
  // Restored before the assertion, since a failing ASSERT_TRUE returns at once and would leave the
  // changed locale to the tests that follow in this process.
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->text(), "tessil|inga@ixl.io");
}

struct AnyCase {
  std::string text;
  PrincipalId::Kind kind;
  // When this is false, `kind` is not looked at; only the error text is compared.
  bool ok;
  std::string error;
};

class AnyForm : public testing::TestWithParam<AnyCase> {};

TEST_P(AnyForm, TriesGuestThenBotThenUser) {
  const AnyCase& c = GetParam();
  auto id = parse_principal_id(c.text);
  if (!c.ok) {
    ASSERT_FALSE(id) << c.text;
    EXPECT_EQ(id.error().what(), c.error);
    return;
  }
  ASSERT_TRUE(id) << id.error().what();
  EXPECT_EQ(id->kind(), c.kind);
  if (c.kind != PrincipalId::Kind::User) {
    EXPECT_EQ(id->text(), c.text);
  }
}

using K = PrincipalId::Kind;
// When no form fits, the error is that of the user parser, the last one tried. A bot or guest text
// with a bad UUID is thus reported as a literal error at its very start, because it lacks
// "tessil|", and not as a UUID error. Both prefixes need the hyphenated UUID form: bare digits and
// misplaced hyphens are refused for bots, bare digits and braces for guests.
INSTANTIATE_TEST_SUITE_P(
    Table, AnyForm,
    testing::Values(AnyCase{cat("guest|", kUuidLower), K::Guest, true, ""},
                    AnyCase{cat("guest|", kUuidUpper), K::Guest, false,
                            cat("error literal at: guest|", kUuidUpper)},
                    AnyCase{"guest|67e5504410b1426f9247bb680e5fe0c8", K::Guest, false,
                            "error literal at: guest|67e5504410b1426f9247bb680e5fe0c8"},
                    AnyCase{cat("guest|{", cat(kUuidLower, "}")), K::Guest, false,
                            cat("error literal at: guest|{", cat(kUuidLower, "}"))},
                    AnyCase{cat("bot|", kUuidLower), K::Bot, true, ""},
                    AnyCase{cat("bot|", kUuidUpper), K::Bot, true, ""},
                    AnyCase{"bot|67e5504410b1426f9247bb680e5fe0c8", K::Bot, false,
                            "error literal at: bot|67e5504410b1426f9247bb680e5fe0c8"},
                    AnyCase{cat("bot|", cat(kUuidLower, "0")), K::Bot, false,
                            cat("error literal at: bot|", cat(kUuidLower, "0"))},
                    AnyCase{"bot|67e5504-410b1-426f-9247-bb680e5fe0c8", K::Bot, false,
                            "error literal at: bot|67e5504-410b1-426f-9247-bb680e5fe0c8"},
                    AnyCase{cat("Bot|", kUuidLower), K::Bot, false,
                            cat("error literal at: Bot|", kUuidLower)},
                    AnyCase{"tessil|Ada@Example.com", K::User, true, ""},
                    AnyCase{"tessil|ada@example", K::User, false, "error count at: example"}));

TEST(Identity, BotKeepsItsTextAndUuid) {
  auto upper = parse_principal_id(cat("bot|", kUuidUpper));
  auto lower = parse_principal_id_string(cat("bot|", kUuidLower));
  ASSERT_TRUE(upper);
  ASSERT_TRUE(lower);
  EXPECT_EQ(upper->text(), cat("bot|", kUuidUpper));
  // The two ids name the same UUID, yet the last check finds them unequal: equality takes in the
  // kept text, which differs in case. Code that needs to match bots whatever their spelling has to
  // compare bot_id().
  EXPECT_EQ(upper->bot_id(), lower->bot_id());
  EXPECT_EQ(upper->bot_id().to_string(), kUuidLower);
  EXPECT_NE(*upper, *lower);
}

TEST(Identity, CopiesShareTheText) {
  auto id = parse_user_identity("tessil|ada@example.com");
  ASSERT_TRUE(id);
  PrincipalId copy = identity_to_owned(*id);
  EXPECT_EQ(copy, *id);
  // Equal data pointers while both objects are alive mean one shared buffer, not two equal
  // strings.
  EXPECT_EQ(copy.text().data(), id->text().data());
}

}  // namespace
}  // namespace tessild::records
