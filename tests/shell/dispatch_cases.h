// The dispatcher's edge cases as one table, run both through the dispatcher in
// process (tests/shell) and through `kiru invoke` (tests/e2e).
#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kiru::shell::testing {

// What a case expects.
enum class Expect {
  // The text is the result written as JSON, so a string result such as the backend URL keeps its
  // quotes, while a boolean is plain true.
  Resolved,  // resolves with exactly `text`
  // The text is the bare message, not JSON. Quotes inside it, as in string "20", belong to the
  // message.
  Rejected,  // rejects with exactly `text`
  // The text is the object of arguments as they were taken, not the payload: unknown keys are
  // gone, optional keys that were absent or null are left out, names are sorted and numbers have
  // their declared type. A rating payload with "comment":null thus gives back only listing_id,
  // rating and skill_id.
  Accepted,  // passes argument taking; in process the echo handler answers `text`
};

// One call and its outcome. Rows are filled by position, and name and args_json are both strings,
// so swapping them still compiles but describes a different call. env comes last with a default,
// so rows that need no environment can leave it out.
struct DispatchCase {
  const char* label;
  // Looked up exactly as written, so case and blanks count. The name goes into the message
  // unchanged: "vault_get " leads to two blanks before "not found", one from the name and one from
  // the message.
  std::string name;
  // The spelling of a number decides some cases, and text preserves it: 30 is taken as an i64,
  // while 3.0 and 1e3 are refused as floating point. The payload need not be an object; [1,2] or
  // 42 simply holds no keys, which matters only to a command that requires one.
  std::string args_json;  // the payload as JSON text
  Expect expect;
  // Matched exactly, so key order, blanks and the form of numbers count, for instance 20.0 where
  // the payload had 20 for an f64 argument.
  std::string text;
  // Environment for the call: a value, or nullopt to unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
};

// Test names and failure messages show the label rather than bytes.
inline void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.label; }

// Four of the six arguments that the accepted bills_calendar_create_event row passes, without the
// outer braces. A row puts "{" in front and adds its own tail, which must begin with a comma and
// close the object, for example ,"expected_amount":20,"frequency_days":30}. These four are valid,
// so a refusal comes from the tail.
inline const std::string BILL_ARGS =
    R"("merchant_key":"netflix","title":"Netflix","due_date":"2024-05-01","confidence":0.9)";

// The rows fix the order of the checks: the name is looked up first, then the arguments are taken,
// and the first failure is the one reported. For vault_set with {"value":7} that is the missing
// field_path, not the number given for value. A required text that is absent is reported as
// missing, but one that is null is a type error, while an optional key that is null counts as
// absent. For save_user_profile null is an accepted profile, though the key itself must be there.
inline std::vector<DispatchCase> dispatch_cases() {
  // Integers fail in two ways. A whole number outside the type's range is an invalid value: page
  // takes 4294967295 but not 4294967296, rating takes 255 but not 256. A number written with a
  // point or an exponent is an invalid type even when it is whole, and 1e3 is shown as 1000.0. The
  // default profile can be expected only in a home where no other was saved. The port variable
  // goes into the URL as it is, abc included. The script URL needs the R"x( form because its text
  // contains )" and would end a plain raw string.
  return {
      {"ready with empty payload", "is_backend_ready", "{}", Expect::Resolved, "true"},
      {"ready ignores unrelated keys", "is_backend_ready", R"({"x":1,"field_path":[true]})",
       Expect::Resolved, "true"},
      {"ready with a payload that is not an object", "is_backend_ready", "[1,2]",
       Expect::Resolved, "true"},
      {"name differs in case", "Vault_get", R"({"field_path":"a"})", Expect::Rejected,
       "Command Vault_get not found"},
      {"name with a trailing blank", "vault_get ", R"({"field_path":"a"})", Expect::Rejected,
       "Command vault_get  not found"},
      {"misspelt name", "vaultget", R"({"field_path":"a"})", Expect::Rejected,
       "Command vaultget not found"},
      {"empty name", "", "{}", Expect::Rejected, "Command  not found"},
      {"camelCase key is not found", "vault_get", R"({"fieldPath":"a"})", Expect::Rejected,
       "command vault_get missing required key field_path"},
      {"payload not an object holds no keys", "vault_get", R"(["field_path"])",
       Expect::Rejected, "command vault_get missing required key field_path"},
      {"number where text is required", "vault_get", R"({"field_path":42})", Expect::Rejected,
       "invalid args `field_path` for command `vault_get`: invalid type: integer `42`, "
       "expected a string"},
      {"null for required text", "vault_get", R"({"field_path":null})", Expect::Rejected,
       "invalid args `field_path` for command `vault_get`: invalid type: null, expected a "
       "string"},
      {"extra keys are ignored", "vault_get", R"({"field_path":"teller.app_id","junk":[1]})",
       Expect::Accepted, R"({"field_path":"teller.app_id"})"},
      {"first failing argument wins", "vault_set", R"({"value":7})", Expect::Rejected,
       "command vault_set missing required key field_path"},
      {"no-argument command ignores its payload", "teller_get_accounts", "42", Expect::Accepted,
       "{}"},
      {"search with no arguments", "marketplace_search", "{}", Expect::Accepted, "{}"},
      {"search with negative page", "marketplace_search", R"({"page":-1})", Expect::Rejected,
       "invalid args `page` for command `marketplace_search`: invalid value: integer `-1`, "
       "expected u32"},
      {"search with fractional page", "marketplace_search", R"({"page":2.5})",
       Expect::Rejected,
       "invalid args `page` for command `marketplace_search`: invalid type: floating point "
       "`2.5`, expected u32"},
      {"search with null page is absent", "marketplace_search",
       R"({"page":null,"query":"budget"})", Expect::Accepted, R"({"query":"budget"})"},
      {"search with page at the u32 limit", "marketplace_search", R"({"page":4294967295})",
       Expect::Accepted, R"({"page":4294967295})"},
      {"search with page past the u32 limit", "marketplace_search", R"({"page":4294967296})",
       Expect::Rejected,
       "invalid args `page` for command `marketplace_search`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"months_back beyond i32", "teller_networth_timeline", R"({"months_back":3000000000})",
       Expect::Rejected,
       "invalid args `months_back` for command `teller_networth_timeline`: invalid value: "
       "integer `3000000000`, expected i32"},
      {"months_back 12", "teller_networth_timeline", R"({"months_back":12})", Expect::Accepted,
       R"({"months_back":12})"},
      {"days_back at the i32 minimum", "teller_networth_timeline_daily",
       R"({"days_back":-2147483648})", Expect::Accepted, R"({"days_back":-2147483648})"},
      {"fractional frequency_days", "bills_calendar_create_event",
       "{" + BILL_ARGS + R"(,"expected_amount":20,"frequency_days":30.5})", Expect::Rejected,
       "invalid args `frequency_days` for command `bills_calendar_create_event`: invalid type: "
       "floating point `30.5`, expected i64"},
      {"3.0 is not an integer", "bills_calendar_create_event",
       "{" + BILL_ARGS + R"(,"expected_amount":20,"frequency_days":3.0})", Expect::Rejected,
       "invalid args `frequency_days` for command `bills_calendar_create_event`: invalid type: "
       "floating point `3.0`, expected i64"},
      {"integer 20 as a number", "bills_calendar_create_event",
       "{" + BILL_ARGS + R"(,"expected_amount":20,"frequency_days":30})", Expect::Accepted,
       R"({"confidence":0.9,"due_date":"2024-05-01","expected_amount":20.0,"frequency_days":30,)"
       R"("merchant_key":"netflix","title":"Netflix"})"},
      {"text is not a number", "bills_calendar_create_event",
       "{" + BILL_ARGS + R"(,"expected_amount":"20","frequency_days":30})", Expect::Rejected,
       "invalid args `expected_amount` for command `bills_calendar_create_event`: invalid type: "
       "string \"20\", expected f64"},
      {"missing argument in the middle", "bills_calendar_create_event",
       R"({"merchant_key":"m","title":"t","due_date":"d","frequency_days":1,"confidence":1})",
       Expect::Rejected,
       "command bills_calendar_create_event missing required key expected_amount"},
      {"exponent form is a float", "marketplace_purchase",
       R"({"listing_id":"l","skill_id":"s","price_cents":1e3})", Expect::Rejected,
       "invalid args `price_cents` for command `marketplace_purchase`: invalid type: floating "
       "point `1000.0`, expected i64"},
      {"integer beyond i64", "set_cost_budgets", R"({"daily_budget_cents":9223372036854775808})",
       Expect::Rejected,
       "invalid args `daily_budget_cents` for command `set_cost_budgets`: invalid value: "
       "integer `9223372036854775808`, expected i64"},
      {"huge float for an integer", "set_cost_budgets", R"({"monthly_budget_cents":1e20})",
       Expect::Rejected,
       "invalid args `monthly_budget_cents` for command `set_cost_budgets`: invalid type: "
       "floating point `1e20`, expected i64"},
      {"i64 minimum", "set_cost_budgets", R"({"daily_budget_cents":-9223372036854775808})",
       Expect::Accepted, R"({"daily_budget_cents":-9223372036854775808})"},
      {"rating beyond u8", "marketplace_submit_review",
       R"({"skill_id":"s","listing_id":"l","rating":256})", Expect::Rejected,
       "invalid args `rating` for command `marketplace_submit_review`: invalid value: integer "
       "`256`, expected u8"},
      {"rating 255", "marketplace_submit_review",
       R"({"skill_id":"s","listing_id":"l","rating":255,"comment":null})", Expect::Accepted,
       R"({"listing_id":"l","rating":255,"skill_id":"s"})"},
      {"boolean as text", "mobile_access_set_enabled", R"({"enabled":"true"})",
       Expect::Rejected,
       "invalid args `enabled` for command `mobile_access_set_enabled`: invalid type: string "
       "\"true\", expected a boolean"},
      {"text as boolean", "teller_get_balance", R"({"account_id":true})", Expect::Rejected,
       "invalid args `account_id` for command `teller_get_balance`: invalid type: boolean "
       "`true`, expected a string"},
      {"object as text", "teller_chat", R"({"query":{"q":1}})", Expect::Rejected,
       "invalid args `query` for command `teller_chat`: invalid type: map, expected a string"},
      {"text list with a number", "simulator_forecast", R"({"account_ids":["a",1]})",
       Expect::Rejected,
       "invalid args `account_ids` for command `simulator_forecast`: invalid type: integer "
       "`1`, expected a string"},
      {"text where a list is expected", "simulator_forecast", R"({"account_ids":"a\"b\n"})",
       Expect::Rejected,
       "invalid args `account_ids` for command `simulator_forecast`: invalid type: string "
       "\"a\\\"b\\n\", expected a sequence"},
      {"text list", "simulator_forecast", R"({"horizon_days":30,"account_ids":["a","b"]})",
       Expect::Accepted, R"({"account_ids":["a","b"],"horizon_days":30})"},
      {"JSON argument passes any value", "transaction_query_advanced",
       R"({"filter_json":"{\"q\":1}"})", Expect::Accepted, R"({"filter_json":"{\"q\":1}"})"},
      {"text-typed _json argument", "category_rules_create",
       R"({"conditions_json":[],"actions_json":"[]"})", Expect::Rejected,
       "invalid args `conditions_json` for command `category_rules_create`: invalid type: "
       "sequence, expected a string"},
      {"profile missing", "save_user_profile", "{}", Expect::Rejected,
       "command save_user_profile missing required key profile"},
      {"profile null", "save_user_profile", R"({"profile":null})", Expect::Resolved,
       R"({"status":"saved"})"},
      {"profile of a fresh home", "get_user_profile", "{}", Expect::Resolved,
       R"({"agent_style":"concise","always_confirm_before":[],"avoid":[],"language":"en",)"
       R"("name":"","preferred_browser":"chrome","role":"","timezone":"","work_hours":null})"},
      {"backend url with the port unset", "get_backend_url", "{}", Expect::Resolved,
       R"("http://127.0.0.1:7878")", {{"KIRU_BACKEND_PORT", std::nullopt}}},
      {"backend url on port 9000", "get_backend_url", "{}", Expect::Resolved,
       R"("http://127.0.0.1:9000")", {{"KIRU_BACKEND_PORT", "9000"}}},
      {"backend url with a port that is no number", "get_backend_url", "{}", Expect::Resolved,
       R"("http://127.0.0.1:abc")", {{"KIRU_BACKEND_PORT", "abc"}}},
      {"open without url", "open_external", "{}", Expect::Rejected,
       "command open_external missing required key url"},
      {"open a file URL", "open_external", R"({"url":"file:///etc/passwd"})", Expect::Rejected,
       "Refused to open `file:///etc/passwd`: only http, https and mailto links and existing "
       "folders can be opened"},
      {"open a script URL", "open_external", R"x({"url":"javascript:alert(1)"})x",
       Expect::Rejected,
       "Refused to open `javascript:alert(1)`: only http, https and mailto links and existing "
       "folders can be opened"},
  };
}

// True when `text` is one of the dispatcher's own argument or lookup rejections.
inline bool is_dispatcher_rejection(const std::string& text) {
  // The match is by wording, so it has to change along with the dispatcher's messages. Case
  // matters: "Command " opens the unknown-name message and is enough alone, while "command " also
  // needs one of the two phrases after it. "command vault_get missing required key field_path"
  // gives true. "Refused to open ..." gives false although its rows are marked Rejected too,
  // because that text is not about the lookup or the taking of arguments.
  return text.starts_with("invalid args `") || text.starts_with("Command ") ||
         (text.starts_with("command ") &&
          (text.find(" missing required key ") != std::string::npos ||
           text.find(" but the IPC call used a bytes payload") != std::string::npos));
}

}  // namespace kiru::shell::testing
