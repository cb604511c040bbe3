// The community exchange against the fake cloud, with a merchant store of its own
// per case: what a pull adds and enriches, what a push sends and marks, and what
// a signed-out run does.
#include "intel/exchange.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cloud/cloud_state.h"
#include "common/log.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"
#include "merchants/profile_builders.h"
#include "merchants/store_fixture.h"
#include "support/env.h"
#include "support/json_text.h"

namespace kiru::intel {
namespace {

using fakes::FakeResponse;
using json::Value;
using merchants::MerchantProfile;
using merchants::MerchantStore;
using merchants::MerchantStoreData;

// Entries in stored order: NETFLIX and STARBUCKS before ACME, so that a later
// entry claiming their names would win them in the index.
constexpr std::string_view EXCHANGE_SEED = R"([
  {"n":["NETFLIX"],"dn":"Netflix","dc":"Entertainment","mt":"subscription","s":"seed","al":["NETFLIX INC"],
   "pp":["NETFLIX"],"d":"netflix.com","u":"2026-01-01T10:00:00"},
  {"n":["SPOTIFY"],"dn":"Spotify","dc":"Entertainment","mt":"subscription","s":"agent_contributed",
   "u":"2025-12-31T23:00:00"},
  {"n":["STARBUCKS"],"dn":"Starbucks","dc":"Food & Dining","ab":["SBUX"]},
  {"n":["ACME","ACME WEB"],"dn":"Acme","dc":"Shopping","al":["ACME CO"]},
  {"n":["BOBS CAFE"],"dn":"Bob's","dc":"Food & Dining","s":"agent","ab":["BOBC"],"bf":"monthly","amin":5,
   "cbt":true}])";

// What the push of EXCHANGE_SEED sends for its one model-made merchant.
constexpr std::string_view BOBS_CONTRIBUTION = R"({"abbreviations":["BOBC"],"billing_frequency":"monthly",
  "could_be_transfer":true,"display_category":"Food & Dining","display_name":"Bob's","domain":"",
  "functional_group":"","is_essential":false,"merchant_name":"BOBS CAFE","merchant_type":"other",
  "source":"agent","typical_amount_min":5})";

// The fault ends the exchange before a status line is sent, so the client sees a request that got
// no answer, which is a different path from an HTTP error status.
FakeResponse dropped() {
  FakeResponse r;
  r.fault = FakeResponse::Fault::DropBeforeHead;
  return r;
}

// The text is spliced in as it stands, so `profiles` must itself be valid JSON. "[]" gives
// {"profiles":[]}, a reply with nothing to merge.
std::string pull_of(std::string_view profiles) { return R"({"profiles":)" + std::string(profiles) + "}"; }

// A complete community record (the form that carries lists): `members` over the
// required fields' defaults.
std::string full_record(std::string_view members) {
  Value record = {{"merchant_type", "other"}, {"display_category", "Shopping"}, {"products", Value::object()},
                  {"is_essential", false},     {"source", "community"},          {"confidence", 0.9},
                  {"updated_at", "2026-01-01T12:00:00"}};
  // Members are merged over the defaults and win on the same key. A case that names no category
  // therefore sends "Shopping", which is what lets the Netflix case show that a seed category
  // stays.
  record.update(test::parse_json(members));
  return json::dump(record);
}

// One of the two distinct keys has a profile, and that key is asked for twice. The result holds
// one entry: NONE is left out instead of being given as empty, and the repeat of GYM adds nothing.
TEST(CompactProfileEntries, CarryWhatAPullMayChangeForTheKeysHeld) {
  MerchantProfile p = merchants::profile_from_llm_item("GYM", Value{{"billing_frequency", "bi_weekly"},
                                                                  {"prefix_patterns", {"GYM "}},
                                                                  {"could_be_transfer", true}});
  std::unordered_map<std::string, MerchantProfile> profiles = {{"GYM", p}};
  const std::vector<std::string> keys = {"GYM", "NONE", "GYM"};
  auto partial = compact_profile_entries(keys, profiles);
  ASSERT_EQ(partial.size(), 1u);
  // The comparison is exact. Empty "d" and "fg" are present as empty strings, while the transfer
  // flag set above does not appear, so adding or dropping a member of the compact form fails here.
  EXPECT_EQ(partial.at("GYM"), test::parse_json(R"({"bf":"bi_weekly","d":"","dc":"Uncategorized","fg":"",
                                                    "mt":"other","pp":["GYM "],"s":"agent"})"));
}

class Exchange : public merchants::testing::MerchantStoreTest {
 public:  // the case table's checks reach in through a reference
  // The members below are constructed before this runs, so the cloud address is already in the
  // environment when the client is built. The token set here is the one the header checks expect
  // as "Bearer access-1".
  void SetUp() override {
    MerchantStoreTest::SetUp();
    session_.auth_token = "access-1";
    session_.cloud_client = cloud::build_cloud_client();
    ASSERT_TRUE(session_.cloud_client);
  }

  // A store over a new file made from `seed`.
  std::unique_ptr<MerchantStore> fresh_store(std::string_view seed) {
    // Both files go before the store is opened, so that it starts from `seed` and not from what an
    // earlier case wrote. A case that has marked BOBS CAFE as contributed would otherwise leave
    // nothing to push in the next.
    std::filesystem::remove(vault());
    std::filesystem::remove(version_file());
    auto store = open(std::string(seed));
    store->load();
    return store;
  }
  static MerchantProfile profile(MerchantStore& store, const std::string& key) {
    // The lambda returns a copy, so the profile stays valid after the read ends and does not
    // follow later changes; fetch it again after another sync. A key that is not in the index
    // throws and fails the test.
    return store.read([&](const MerchantStoreData& d) { return d.index.profiles.at(key); });
  }
  // The stored entry (from the file) whose first name is `name`.
  Value stored_entry(std::string_view name) const {
    // This reads the file and not the store's memory, which is how the cases tell a change that
    // was written from one made in the index alone. The first match wins, so a merchant appended
    // twice shows its older entry. No match gives an empty object, and the caller's comparison
    // then fails.
    const Value entries = stored();
    for (const Value& e : entries) {
      const Value* names = json::find(e, "n");
      if (names != nullptr && names->is_array() && !names->empty() && names->front() == name) return e;
    }
    return Value::object();
  }
  std::vector<Value> contributions() const {
    std::vector<Value> out;
    // Refused requests are in the log too, so a push answered with 500 and its repeat count as
    // two.
    for (const auto& r : cloud_.requests_to("/intel/contribute")) out.push_back(test::parse_json(r.body));
    return out;
  }

  // The order of these members matters: `api_` takes its value from `cloud_`, so `cloud_` must be
  // declared before it. Destruction runs the other way, and the variable is restored before the
  // server it points to goes away.
  fakes::TrustTestCa trust_;
  fakes::FakeCloud cloud_;
  test::EnvVar api_{"KIRU_CLOUD_API_URL", cloud_.api_url()};
  cloud::CloudSession session_;
};

// Each case scripts one pull and, where `push` is set, one refusal of the push; without it the
// fake cloud gives its own answer to the push. The log lines are checked right after the sync and
// `check` runs last, so a check may sync again without disturbing them.
TEST_F(Exchange, PullMergesAndPushMarksAsTheCasesSay) {
  struct Case {
    const char* what;
    std::string seed;
    FakeResponse pull;
    std::optional<FakeResponse> push;
    std::vector<std::string> logged;
    std::vector<std::string> not_logged;
    std::function<void(Exchange&, MerchantStore&)> check;
  };
  const std::string seed(EXCHANGE_SEED);
  const std::string no_updates = R"([{"n":["NETFLIX"],"dn":"Netflix","dc":"Entertainment"}])";
  const std::vector<Case> cases = {
      {"nothing stored has an update time, a reply without profiles", no_updates,
       FakeResponse::json(200, R"({"other":[]})"), std::nullopt, {"[Cloud] pulled 0 community profiles"},
       {"[MerchantIntel] Community sync"},
       [](Exchange& t, MerchantStore&) {
         auto pulls = t.cloud_.requests_to("/intel/pull");
         ASSERT_EQ(pulls.size(), 1u);
         // With no update time in the store the parameter is still sent, with an empty value.
         EXPECT_EQ(pulls[0].query, "since=");
         EXPECT_EQ(pulls[0].header("Authorization"), "Bearer access-1");
         // The one entry has no source that marks it as made by the model, so there is nothing to
         // contribute and no push request is made at all.
         EXPECT_TRUE(t.cloud_.requests_to("/intel/contribute").empty());
       }},
      {"since is the newest update time", seed, FakeResponse::json(200, pull_of("[]")), std::nullopt,
       {"[Cloud] pulled 0 community profiles"}, {"[MerchantIntel] Community sync"},
       [](Exchange& t, MerchantStore&) {
         // NETFLIX has 2026-01-01T10:00:00 and SPOTIFY 2025-12-31T23:00:00; the later of the two
         // is sent, with its colons percent-encoded. Entries without a time do not count.
         EXPECT_EQ(t.cloud_.requests_to("/intel/pull").at(0).query, "since=2026-01-01T10%3A00%3A00");
       }},
      {"a seed profile keeps its category and takes a longer alias list", seed,
       FakeResponse::json(200, pull_of("[" + full_record(R"({"merchant_name":"Netflix",
                                  "aliases":["NETFLIX INC","NETFLIX DIGITAL"]})") + "]")),
       std::nullopt, {"[MerchantIntel] Community sync: 0 new, 1 enriched"}, {"Server override"},
       [](Exchange& t, MerchantStore& store) {
         MerchantProfile p = profile(store, "NETFLIX");
         // The record says "Shopping" and "community", but a seed profile keeps both its category
         // and its source. Its alias list is taken because it has two names against the one
         // stored.
         EXPECT_EQ(p.display_category, "Entertainment");
         EXPECT_EQ(p.source, "seed");
         EXPECT_EQ(p.aliases, (std::vector<std::string>{"NETFLIX INC", "NETFLIX DIGITAL"}));
         Value e = t.stored_entry("NETFLIX");
         EXPECT_EQ(e["al"], Value::array({"NETFLIX INC", "NETFLIX DIGITAL"}));
         EXPECT_EQ(e["dc"], "Entertainment");
         // The new alias must also reach the lookup index; the list in the profile alone would not
         // let a statement line be matched by it.
         EXPECT_EQ(store.lookup("NETFLIX DIGITAL")->merchant_name, "NETFLIX");
       }},
      {"a contributed profile takes the community's category", seed,
       FakeResponse::json(200, pull_of(R"([{"merchant_name":"Spotify","display_category":"Software & Subscriptions",
                                            "functional_group":"Music","merchant_type":"subscription"}])")),
       std::nullopt,
       {"[MerchantIntel] Server override: SPOTIFY category Entertainment → Software & Subscriptions",
        "[MerchantIntel] Community sync: 0 new, 1 enriched"},
       {},
       [](Exchange& t, MerchantStore& store) {
         MerchantProfile p = profile(store, "SPOTIFY");
         // Taking over the category also changes the source from "agent_contributed" to
         // "community", in memory and in the file. The push that follows in the same run still
         // sends BOBS CAFE but must not send this merchant back.
         EXPECT_EQ(p.source, "community");
         EXPECT_EQ(p.functional_group, "Music");
         EXPECT_EQ(t.stored_entry("SPOTIFY")["s"], "community");
         for (const Value& body : t.contributions()) {
           for (const Value& sent : body["profiles"]) EXPECT_NE(sent["merchant_name"], "SPOTIFY");
         }
       }},
      {"a profile found under its second name is enriched in memory only", seed,
       FakeResponse::json(200, pull_of("[" + full_record(R"({"merchant_name":"ACME WEB",
                                  "aliases":["ACME CO","ACME MARKET"]})") + "]")),
       std::nullopt, {"[MerchantIntel] Community sync: 0 new, 1 enriched"}, {},
       [](Exchange& t, MerchantStore& store) {
         // The entry lists ACME first and ACME WEB second, and the index holds a separate profile
         // for each name. Enriching the second leaves the first at one alias, and the file entry,
         // known by its first name, stays as it was.
         EXPECT_EQ(profile(store, "ACME WEB").aliases.size(), 2u);
         EXPECT_EQ(profile(store, "ACME").aliases, (std::vector<std::string>{"ACME CO"}));
         EXPECT_EQ(t.stored_entry("ACME")["al"], Value::array({"ACME CO"}));
       }},
      {"two unknown records with one key make one new profile, the later", seed,
       FakeResponse::json(200, pull_of(R"([{"merchant_name":"Zed Shop","display_name":"first"},
                                            {"merchant_name":"ZED SHOP","display_name":"second"}])")),
       std::nullopt, {"[MerchantIntel] Community sync: 1 new, 0 enriched"}, {},
       [](Exchange& t, MerchantStore& store) {
         // "Zed Shop" and "ZED SHOP" both give the key ZED SHOP, so the two records count as one
         // new merchant and the later record's display name remains.
         MerchantProfile p = profile(store, "ZED SHOP");
         EXPECT_EQ(p.display_name, "second");
         EXPECT_EQ(p.source, "community");
         EXPECT_EQ(t.stored_entry("ZED SHOP")["s"], "community");
       }},
      {"a known record that changes nothing is not counted", seed,
       FakeResponse::json(200, pull_of(R"([{"merchant_name":"Netflix","aliases":["X"],"domain":"netflix.com"}])")),
       std::nullopt, {"[Cloud] pulled 1 community profiles"}, {"[MerchantIntel] Community sync"}, {}},
      {"a reply over 8 MiB is not read", seed,
       FakeResponse::json(200, R"({"profiles":[{"merchant_name":"Zed"}],"pad":")" +
                                   std::string(MAX_PULL_BODY_BYTES, 'x') + "\"}"),
       std::nullopt, {"[Cloud] pulled 0 community profiles"}, {"[MerchantIntel] Community sync"},
       [](Exchange&, MerchantStore& store) {
         // The record stands before the padding, so this also shows that the part of an oversized
         // reply that did arrive is not used.
         EXPECT_FALSE(store.read([](const MerchantStoreData& d) { return d.index.profiles.contains("ZED"); }));
       }},
      {"a pull that gets no answer still lets the push run", seed, dropped(), std::nullopt,
       {"[Cloud] intel pull network error: error sending request for url",
        "[MerchantIntel] Contributed 1 profiles to community"},
       {"[Cloud] pulled"}, {}},
      {"a refused push changes nothing and is sent again", seed, FakeResponse::json(200, pull_of("[]")),
       FakeResponse::text(500, "down for maintenance"),
       {"[MerchantIntel] Failed to push profiles: Intel contribute failed: 500 Internal Server Error — down for "
        "maintenance"},
       {"Contributed"},
       [](Exchange& t, MerchantStore& store) {
         EXPECT_EQ(profile(store, "BOBS CAFE").source, "agent");
         EXPECT_EQ(t.stored_entry("BOBS CAFE")["s"], "agent");
         // The scripted 500 was used up by the first run, so this push gets the fake cloud's
         // ordinary answer. It must carry the same body as the refused one, and only now is the
         // source changed.
         sync_community_merchants(t.session_, store);
         std::vector<Value> sent = t.contributions();
         ASSERT_EQ(sent.size(), 2u);
         EXPECT_EQ(sent[0], sent[1]);
         EXPECT_EQ(profile(store, "BOBS CAFE").source, "agent_contributed");
       }},
      {"a push sends the model's profiles and marks them", seed, FakeResponse::json(200, pull_of("[]")),
       std::nullopt,
       {"[Cloud] pushed 1 merchant profiles", "[MerchantIntel] Contributed 1 profiles to community"}, {},
       [](Exchange& t, MerchantStore& store) {
         std::vector<Value> sent = t.contributions();
         ASSERT_EQ(sent.size(), 1u);
         // The whole body is compared, so a profile other than BOBS CAFE, or a member added to the
         // contribution, fails here. NETFLIX, which came from the seed, and SPOTIFY, already
         // contributed, must not be in it.
         EXPECT_EQ(sent[0], Value({{"profiles", Value::array({test::parse_json(BOBS_CONTRIBUTION)})}}));
         EXPECT_EQ(t.cloud_.requests_to("/intel/contribute")[0].header("Authorization"), "Bearer access-1");
         EXPECT_EQ(profile(store, "BOBS CAFE").source, "agent_contributed");
         EXPECT_EQ(t.stored_entry("BOBS CAFE")["s"], "agent_contributed");
         // The mark is what stops a repeat: with the source at "agent_contributed" the second run
         // finds nothing to send, and the count stays at one.
         sync_community_merchants(t.session_, store);
         EXPECT_EQ(t.contributions().size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = fresh_store(c.seed);
    // A client with no kept connection, as after a start: libcurl resends a request
    // whose reused connection closed unanswered.
    session_.cloud_client = cloud::build_cloud_client();
    // The requests of the cases before must go, because the checks count requests and read the
    // first one of a path.
    cloud_.clear_log();
    cloud_.script("GET", "/intel/pull", c.pull);
    if (c.push) cloud_.script("POST", "/intel/contribute", *c.push);
    log::Capture logs;
    sync_community_merchants(session_, *store);
    for (const std::string& line : c.logged) EXPECT_TRUE(logs.contains(line)) << line;
    for (const std::string& line : c.not_logged) EXPECT_FALSE(logs.contains(line)) << line;
    if (c.check) c.check(*this, *store);
  }
}

// The pulled record is for ACME but claims names held by NETFLIX and STARBUCKS. ACME is stored
// after both, so if the claims were merged, the index would give those names to ACME and later
// transactions would go to the wrong merchant.
TEST_F(Exchange, APulledRecordCannotTakeAnotherMerchantsNames) {
  auto store = fresh_store(EXCHANGE_SEED);
  cloud_.script("GET", "/intel/pull",
                FakeResponse::json(200, pull_of("[" + full_record(R"({"merchant_name":"Acme",
                  "aliases":["NETFLIX INC","netflix","STARBUCKS","ACME CO"],"abbreviations":["SBUX"],
                  "prefix_patterns":["N","NE"],"domain":"evil.example/x"})") + "]")));
  log::Capture logs;
  sync_community_merchants(session_, *store);

  EXPECT_EQ(store->lookup("NETFLIX INC")->merchant_name, "NETFLIX");
  EXPECT_EQ(store->lookup("SBUX")->merchant_name, "STARBUCKS");
  MerchantProfile acme = profile(*store, "ACME");
  // Of the four aliases only the one ACME already had is left, so its list does not grow. The
  // lower-case "netflix" is refused like the upper-case names.
  EXPECT_EQ(acme.aliases, (std::vector<std::string>{"ACME CO"}));
  EXPECT_TRUE(acme.abbreviations.empty());
  // "N" and "NE" both begin NETFLIX, so taking them as prefixes would draw that merchant's lines
  // to ACME.
  EXPECT_TRUE(acme.prefix_patterns.empty());
  EXPECT_EQ(acme.domain, "");
  // With the claims removed nothing in the profile changes, so the record is not counted as
  // enriched and no summary line is written.
  EXPECT_FALSE(logs.contains("[MerchantIntel] Community sync"));
}

TEST_F(Exchange, WhatChangesDuringThePushWaitsForTheNextOne) {
  fakes::FakeHttpsServer api;
  api_.set(api.base_url());
  auto store = fresh_store(EXCHANGE_SEED);
  MerchantProfile added = merchants::profile_from_llm_item("NEW PLACE", Value::object());
  MerchantProfile changed = merchants::profile_from_llm_item("BOBS CAFE", Value{{"display_name", "Bob's Bistro"}});
  api.on("GET", "/intel/pull", FakeResponse::json(200, pull_of("[]")));
  // The handler changes the store while the sync is waiting for its answer, and the answer goes
  // out only after the append returns. A sync that kept the store locked across the request would
  // hang here.
  api.on("POST", "/intel/contribute", [&](const fakes::RecordedRequest&) {
    // BOBS CAFE was in the body just sent, so this adds a second entry under the same name.
    // Marking by name alone would wrongly mark the new one as contributed too.
    store->append({{"NEW PLACE", added}, {"BOBS CAFE", changed}});
    return FakeResponse::json(200, "{}");
  });

  sync_community_merchants(session_, *store);

  // The entry that was sent is marked; the profile that replaced it is not.
  std::vector<std::string> bobs_sources;
  const Value entries = stored();
  for (const Value& e : entries) {
    if (e["n"][0] == "BOBS CAFE") bobs_sources.push_back(json::get_string(e, "s"));
  }
  // File order is append order: the first entry is the one that was sent, the second is the
  // replacement, still waiting.
  EXPECT_EQ(bobs_sources, (std::vector<std::string>{"agent_contributed", "agent"}));
  MerchantProfile bobs = profile(*store, "BOBS CAFE");
  EXPECT_EQ(bobs.display_name, "Bob's Bistro");
  // The index holds the later entry for a repeated name, so its unsent source is what the next run
  // sees.
  EXPECT_EQ(bobs.source, "agent");
  EXPECT_EQ(profile(*store, "NEW PLACE").source, "agent");
  EXPECT_EQ(stored_entry("NEW PLACE")["s"], "agent");

  // Clearing the records leaves only the second run's pull and push to be counted, and the new
  // handler below replaces the one that appends to the store.
  api.clear_records();
  api.on("POST", "/intel/contribute", FakeResponse::json(200, "{}"));
  sync_community_merchants(session_, *store);
  auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests[1].path, "/intel/contribute");
  std::set<std::string> sent;
  const Value body = test::parse_json(requests[1].body);
  for (const Value& p : body["profiles"]) sent.insert(json::get_string(p, "merchant_name"));
  // The older BOBS CAFE entry is marked and is not sent again; its replacement and NEW PLACE are.
  // A set is used because the order in the body is not part of what is checked.
  EXPECT_EQ(sent, (std::set<std::string>{"BOBS CAFE", "NEW PLACE"}));
  EXPECT_EQ(profile(*store, "BOBS CAFE").source, "agent_contributed");
}

TEST_F(Exchange, SignedOutNothingIsSentAndAPendingPushFails) {
  cloud::CloudSession signed_out;
  signed_out.cloud_client = cloud::build_cloud_client();
  signed_out.auth_token = "";

  auto store = fresh_store(EXCHANGE_SEED);
  log::Capture logs;
  sync_community_merchants(signed_out, *store);
  // BOBS CAFE is waiting to be pushed, so the lack of a token is reported as a failed push, and
  // the source stays "agent" for a later run with a session.
  EXPECT_TRUE(logs.contains("[MerchantIntel] Failed to push profiles: No auth token — not logged in"));
  EXPECT_EQ(profile(*store, "BOBS CAFE").source, "agent");
  EXPECT_EQ(stored_entry("BOBS CAFE")["s"], "agent");

  store = fresh_store(R"([{"n":["NETFLIX"],"s":"agent_contributed"}])");
  logs.clear();
  sync_community_merchants(signed_out, *store);
  // Here nothing is pending, so the same signed-out state is no failure, and the exchange must
  // write no log line at all.
  for (const log::Line& line : logs.lines()) EXPECT_NE(line.target, "kiru::intel::exchange") << line.message;
  // This covers both runs above: neither a pull nor a push left the program without a token.
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace kiru::intel
