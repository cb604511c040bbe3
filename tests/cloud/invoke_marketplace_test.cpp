// Marketplace browsing, reviews, skills, checkout and install through `kiru
// invoke`: the requests the fake sees and the answers the page gets.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "relay_invoke_fixture.h"

namespace kiru::cloud::testing {
namespace {

using fakes::FakeResponse;
using json::Value;

// Marketplace commands run through outcome(), which gives the answer as JSON with sorted keys or
// the failure's text after "error: ", while the fake cloud logs what was sent. Tests clear that
// log before a call whose request they read with only_request() or sent(). Searching, listing
// details and reviews go out without a token; posting a review, purchases, checkout and install
// need a session and send nothing without one. Most of these commands hand back any JSON reply
// whatever its status, but checkout turns a refusal into an error. Installed skills, featured
// installs and uninstalling are answered locally.
TEST_F(RelayInvoke, SearchPutsQueryBeforeCategoryAndEncodesEachByte) {
  struct Case {
    Value args;
    std::string target;
  };
  // A space becomes %20, "&" becomes %26 and "+" becomes %2B, so none of them can be read as query
  // syntax. The accented letter is two UTF-8 bytes and gives %C3%A9, while "~", "-", "." and "_"
  // stay as they are. An empty query still sends "q=", whereas a null category is left out. Sort
  // and page are accepted but do not reach the request.
  const std::vector<Case> cases = {
      {Value::object(), "/marketplace/search"},
      {{{"category", "two words"}}, "/marketplace/search?category=two%20words"},
      {{{"query", "a b&c"}, {"category", "x"}}, "/marketplace/search?q=a%20b%26c&category=x"},
      {{{"query", ""}}, "/marketplace/search?q="},
      {{{"query", "\u00e9+"}}, "/marketplace/search?q=%C3%A9%2B"},
      {{{"query", "~a-b._"}, {"category", nullptr}}, "/marketplace/search?q=~a-b._"},
      {{{"query", "k"}, {"sort", "top"}, {"page", 2}}, "/marketplace/search?q=k"},
  };
  for (const Case& c : cases) {
    cloud_.clear_log();
    EXPECT_EQ(outcome("marketplace_search", c.args), R"({"listings":[]})") << c.args;
    auto r = only_request();
    EXPECT_EQ(r.method + " " + r.target, "GET " + c.target) << c.args;
    EXPECT_FALSE(r.header("Authorization")) << c.args;
  }
}

TEST_F(RelayInvoke, BadArgumentsFailBeforeAnythingIsSent) {
  // With a session in place, a failure here can only come from the arguments and not from a
  // missing sign-in.
  sign_in();
  struct Case {
    const char* command;
    Value args;
    const char* key;
  };
  // Types are checked even for values that are never sent, such as page and price_cents. A rating
  // must be a whole number from 0 to 255, so 256 is the first one refused at the top and -1 the
  // first below. A price given as the text "100" is not converted to a number.
  const std::vector<Case> cases = {
      {"marketplace_search", {{"page", -1}}, "page"},
      {"marketplace_search", {{"page", 1.5}}, "page"},
      {"marketplace_search", {{"query", 5}}, "query"},
      {"marketplace_submit_review", {{"skill_id", "s"}, {"listing_id", "l"}, {"rating", 256}}, "rating"},
      {"marketplace_submit_review", {{"skill_id", "s"}, {"listing_id", "l"}, {"rating", 4.5}}, "rating"},
      {"marketplace_submit_review", {{"skill_id", "s"}, {"listing_id", "l"}, {"rating", -1}}, "rating"},
      {"marketplace_purchase", {{"listing_id", "l"}, {"skill_id", "s"}, {"price_cents", 1.5}}, "price_cents"},
      {"marketplace_purchase", {{"listing_id", "l"}, {"skill_id", "s"}, {"price_cents", "100"}}, "price_cents"},
      {"marketplace_install", {{"skill_id", 7}}, "skill_id"},
  };
  for (const Case& c : cases) {
    // Just the start is compared, up to the command's name and the colon; the detail that follows
    // is left free to vary.
    const std::string prefix = std::string("error: invalid args `") + c.key + "` for command `" +
                               c.command + "`: ";
    EXPECT_TRUE(outcome(c.command, c.args).starts_with(prefix)) << c.command << " " << c.args;
  }
  // An absent key has its own wording, apart from a key of the wrong type. These commands run with
  // no arguments at all, and for marketplace_purchase the key reported is listing_id.
  const std::vector<std::pair<std::string, std::string>> missing = {
      {"marketplace_listing_detail", "listing_id"},
      {"marketplace_purchase", "listing_id"},
      {"install_featured_skill", "skill_id"}};
  for (const auto& [command, key] : missing) {
    EXPECT_EQ(outcome(command), "error: command " + command + " missing required key " + key);
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(RelayInvoke, ListingIdsAreOneSegmentAndReadsSendNoToken) {
  // The signed-out pass has to come first, because the session made by sign_in() stays for the
  // rest of the test. Both passes expect the same requests, which shows that a stored token is not
  // attached to public reads.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    cloud_.clear_log();
    // The id in the fake's answer is still encoded, so it confirms that "a/b?c" arrived as a
    // single segment.
    EXPECT_EQ(outcome("marketplace_listing_detail", {{"listing_id", "a/b?c"}}), R"({"id":"a%2Fb%3Fc"})");
    EXPECT_EQ(outcome("marketplace_reviews", {{"listing_id", "l 1"}}), R"({"reviews":[]})");
    EXPECT_EQ(outcome("marketplace_reviews", {{"listing_id", "l 1"}, {"sort", "newest"}}), R"({"reviews":[]})");
    // The second and third entries are identical: the sort argument of the last call leaves no
    // trace in the request.
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /marketplace/listings/a%2Fb%3Fc",
                                                "GET /marketplace/listings/l%201/reviews",
                                                "GET /marketplace/listings/l%201/reviews"}));
    for (const auto& c : cloud_.requests()) EXPECT_FALSE(c.request.header("Authorization"));
  }
  // An empty id would name the listing collection, which is no listing.
  cloud_.clear_log();
  EXPECT_TRUE(outcome("marketplace_listing_detail", {{"listing_id", ""}}).starts_with("error: builder error"));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(RelayInvoke, ReviewBodyCarriesRatingAndCommentOnly) {
  // This runs before sign_in(), as the later calls need a session and the refusal needs its
  // absence.
  EXPECT_EQ(outcome("marketplace_submit_review", {{"skill_id", "s"}, {"listing_id", "l"}, {"rating", 5}}),
            NOT_LOGGED_IN);
  EXPECT_TRUE(cloud_.requests().empty());

  sign_in();
  struct Case {
    Value args;
    std::string body;
  };
  // A comment that is absent or null is sent as an explicit null, while an empty one stays an
  // empty string. The ratings 0 and 255 are the two ends of the accepted range. The skill id is
  // absent from every body, even when a case overrides it.
  const std::vector<Case> cases = {
      {{{"rating", 5}}, R"({"comment":null,"rating":5})"},
      {{{"rating", 5}, {"comment", nullptr}, {"skill_id", "other"}}, R"({"comment":null,"rating":5})"},
      {{{"rating", 0}, {"comment", ""}}, R"({"comment":"","rating":0})"},
      {{{"rating", 255}, {"comment", "Good \"tool\""}}, R"({"comment":"Good \"tool\"","rating":255})"},
  };
  for (const Case& c : cases) {
    Value args = {{"skill_id", "s"}, {"listing_id", "l/1"}};
    // Keys of the case replace those of the base, so {"skill_id","other"} takes the place of "s"
    // and everything else is kept.
    args.update(c.args);
    cloud_.clear_log();
    EXPECT_EQ(outcome("marketplace_submit_review", args), R"({"ok":true})");
    auto r = only_request();
    EXPECT_EQ(r.method + " " + r.target, "POST /marketplace/listings/l%2F1/reviews");
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer access-1");
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
  }
}

// For these commands the status plays no part: a body that parses is the answer and one that does
// not is a failure. Checkout is absent from the table because it reads the status.
TEST_F(RelayInvoke, AnyStatusWithJsonIsTheAnswerAndABodyThatIsNotJsonFails) {
  sign_in();
  struct Case {
    const char* command;
    Value args;
    const char* method;
    const char* path;
  };
  const std::vector<Case> cases = {
      {"marketplace_search", Value::object(), "GET", "/marketplace/search"},
      {"marketplace_listing_detail", {{"listing_id", "l"}}, "GET", "/marketplace/listings/l"},
      {"marketplace_reviews", {{"listing_id", "l"}}, "GET", "/marketplace/listings/l/reviews"},
      {"marketplace_submit_review", {{"skill_id", "s"}, {"listing_id", "l"}, {"rating", 1}}, "POST",
       "/marketplace/listings/l/reviews"},
      {"marketplace_purchased", Value::object(), "GET", "/marketplace/purchases"},
      {"marketplace_install", {{"skill_id", "s"}}, "POST", "/marketplace/install"},
  };
  for (const Case& c : cases) {
    cloud_.script(c.method, c.path, FakeResponse::json(404, R"({"detail":"x"})"));
    EXPECT_EQ(outcome(c.command, c.args), R"({"detail":"x"})") << c.command;
    // A 401 is handed on like any other reply, with its keys sorted, so a caller has to look into
    // the JSON to notice a refusal.
    cloud_.script(c.method, c.path, FakeResponse::json(401, R"({"z":1,"a":[2]})"));
    EXPECT_EQ(outcome(c.command, c.args), R"({"a":[2],"z":1})") << c.command;
    cloud_.script(c.method, c.path, FakeResponse::json(200, "[1,\"two\",null]"));
    EXPECT_EQ(outcome(c.command, c.args), R"([1,"two",null])") << c.command;
    // Even a successful status fails without a body, since there is no JSON to hand back.
    cloud_.script(c.method, c.path, bodiless(204));
    EXPECT_EQ(outcome(c.command, c.args), UNDECODABLE) << c.command;
    cloud_.script(c.method, c.path, FakeResponse::text(502, "<html>down</html>", "text/html"));
    EXPECT_EQ(outcome(c.command, c.args), UNDECODABLE) << c.command;
  }
}

// The installed list is a fixed empty answer, and install_featured_skill repeats the given id as
// the name and reports installed as false. An empty id is accepted here because no path is built
// from it.
TEST_F(RelayInvoke, InstalledSkillsAreALocalAnswer) {
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    EXPECT_EQ(outcome("marketplace_get_installed"), R"({"plugins":[],"stub":true})");
    EXPECT_EQ(outcome("install_featured_skill", {{"skill_id", ""}}), R"({"installed":false,"name":"","skill_id":""})");
    EXPECT_EQ(outcome("install_featured_skill", {{"skill_id", "budget-coach"}}),
              R"({"installed":false,"name":"budget-coach","skill_id":"budget-coach"})");
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(RelayInvoke, SignedOutTheSignedInCommandsSendNothing) {
  EXPECT_EQ(outcome("marketplace_purchased"), NOT_LOGGED_IN);
  EXPECT_EQ(outcome("marketplace_purchase", {{"listing_id", "l"}, {"skill_id", "s"}}), NOT_LOGGED_IN);
  EXPECT_EQ(outcome("marketplace_install", {{"skill_id", "s"}}), NOT_LOGGED_IN);
  // A stored session with an empty token counts as no session, so the command must look at the
  // token and not merely at whether a session exists.
  sign_in("");
  EXPECT_EQ(outcome("marketplace_purchased"), NOT_LOGGED_IN);
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(RelayInvoke, PurchasesAreReadWithTheToken) {
  sign_in();
  EXPECT_EQ(outcome("marketplace_purchased"), R"({"purchases":[]})");
  auto r = only_request();
  EXPECT_EQ(r.method + " " + r.target, "GET /marketplace/purchases");
  EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer access-1");
}

TEST_F(RelayInvoke, CheckoutSendsTheIdsOnlyAndExplainsARefusal) {
  sign_in();
  // The outer optional tells an absent key from a null one: the empty optional leaves price_cents
  // out, the one built from nullptr puts a JSON null into the arguments. All four variants, -5
  // included, must produce the same body.
  for (const std::optional<Value>& price : {std::optional<Value>(), std::optional<Value>(nullptr),
                                            std::optional<Value>(100), std::optional<Value>(-5)}) {
    Value args = {{"listing_id", "l"}, {"skill_id", "s"}};
    if (price) args["price_cents"] = *price;
    cloud_.clear_log();
    EXPECT_EQ(outcome("marketplace_purchase", args), R"({"url":"https://checkout.example.invalid/session"})");
    auto r = only_request();
    EXPECT_EQ(r.method + " " + r.target, "POST /marketplace/checkout");
    EXPECT_EQ(r.body, R"({"listing_id":"l","skill_id":"s"})");
    EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer access-1");
  }

  struct Case {
    FakeResponse reply;
    std::string outcome;
  };
  // On a refusal a string detail is used first, then a string error, and otherwise the whole reply
  // is shown with sorted keys. A detail of another type also blocks the fallback:
  // {"error":"e","detail":5} is shown whole and not as "e". An HTML page or an empty body is
  // undecodable whatever its status.
  const std::vector<Case> cases = {
      {FakeResponse::json(201, R"({"session":"c1"})"), R"({"session":"c1"})"},
      {FakeResponse::json(402, R"({"detail":"Card declined"})"), "error: Card declined"},
      {FakeResponse::json(400, R"({"error":"Listing retired"})"), "error: Listing retired"},
      {FakeResponse::json(500, R"({"error":{"a":1}})"), R"(error: {"error":{"a":1}})"},
      {FakeResponse::json(409, R"({"error":"e","detail":5})"), R"(error: {"detail":5,"error":"e"})"},
      {FakeResponse::json(403, R"(["no"])"), R"(error: ["no"])"},
      {FakeResponse::json(500, "{ }"), "error: {}"},
      {FakeResponse::text(500, "<html>oops</html>", "text/html"), UNDECODABLE},
      {bodiless(200), UNDECODABLE},
  };
  for (const Case& c : cases) {
    cloud_.script("POST", "/marketplace/checkout", c.reply);
    EXPECT_EQ(outcome("marketplace_purchase", {{"listing_id", "l"}, {"skill_id", "s"}}), c.outcome)
        << c.reply.body;
  }
}

TEST_F(RelayInvoke, InstallNamesTheSkillAsTheListingAndUninstallIsRefused) {
  sign_in();
  EXPECT_EQ(outcome("marketplace_install", {{"skill_id", "s"}}), R"({"ok":true})");
  auto r = only_request();
  EXPECT_EQ(r.method + " " + r.target, "POST /marketplace/install");
  // The command's skill_id travels under the name listing_id, so the two names must not be aligned
  // on one side alone.
  EXPECT_EQ(r.body, R"({"listing_id":"s"})");
  EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer access-1");

  // The install request above is still in the log and would break the final check that
  // uninstalling sends nothing.
  cloud_.clear_log();
  // The pass with a session comes first because sign_out() ends it, and the same refusal in both
  // shows that no session is looked for.
  for (bool signed_in : {true, false}) {
    if (!signed_in) sign_out();
    EXPECT_EQ(outcome("marketplace_uninstall", {{"skill_id", "s"}}),
              "error: marketplace uninstall not yet implemented");
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace kiru::cloud::testing
