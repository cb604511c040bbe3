/*
 * Reduces raw bank descriptions to short merchant names with fixed tables and string rules.
 * normalize_merchant_name upper-cases the ASCII letters and first looks for an ACH originator in
 * front of a "DES" marker; when there is one, descriptor_finish completes it and the longer route
 * is skipped. Otherwise full_path cuts fields, prefixes, symbols, noise words and trailing places,
 * in an order where later steps rely on what earlier ones removed. A name that survives either
 * route is finally compared with the alias table. The only shared mutable state is an atomic count
 * of calls.
 */
#include "analytics/name_cleaning.h"
#include "analytics/name_cleaning_testing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "analytics/report_helpers.h"
#include "common/text.h"

namespace kiru::analytics {

namespace {

using namespace std::string_view_literals;

// Entry words of ACH descriptors.
constexpr std::array ACH_KEYWORDS = {
    "PAYMENT"sv,  "COLLECTION"sv, "INSURANCE"sv,    "PAYROLL"sv,    "PURCHASE"sv,   "TRANSFER"sv,
    "REVERSAL"sv, "HEALTHCARE"sv, "AUTOPAY"sv,      "EPAYMENT"sv,   "REFUND"sv,     "CREDIT"sv,
    "DEBIT"sv,    "DIVIDEND"sv,   "INTEREST"sv,     "BENEFITS"sv,   "PENSION"sv,    "SALARY"sv,
    "WAGE"sv,     "ACH PMT"sv,    "DIRECT PAY"sv,   "RETRY PMNT"sv, "RETURN FEE"sv, "REDEPCHECK"sv,
    "SOC SEC"sv,  "TAX PMT"sv,    "CONTRIBUTION"sv,
};

// " CO ID:" has to stand before " ID:": the shorter marker also matches inside the longer one, and
// cutting there first would leave " CO" in the text.
constexpr std::array FIELD_MARKERS = {" INDN:"sv, " CO ID:"sv, " TRACE"sv, " DES:"sv, " ID:"sv};

// `cut` is the number of bytes removed when a description starts with `text`; it must not exceed
// the length of `text`, or part of the merchant's name goes too.
struct Prefix {
  std::string_view text;
  size_t cut;
};
constexpr std::array<Prefix, 18> PREFIXES = {{
    {"SQ *", 4},
    {"TST*", 4},
    {"PP*", 3},
    {"PAYPAL *", 8},
    {"SP *", 4},
    {"IN *", 4},
    {"APL*", 4},
    {"GOOGLE*", 7},
    {"AMZN*", 5},
    {"WEB PYMNT", 9},
    {"WEB PMT", 7},
    {"ONLINE PMT ", 11},
    {"RECURRING ", 10},
    {"DES: ", 5},
    {"CHECKCARD ", 10},
    {"POS DEBIT ", 10},
    {"CARD ", 5},
    {"WWW.", 4},
}};

// Searched in table order, not by position in the text: the first entry here that has something
// after it decides. Spaced and unspaced forms are listed separately because the match is literal.
constexpr std::array PROCESSOR_MARKERS = {
    "PAYPAL *"sv, "PAYPAL*"sv, "SQ *"sv, "SQ*"sv,  "TST*"sv,  "TST *"sv,   "SP *"sv,
    "SP*"sv,      "IN *"sv,    "IN*"sv,  "APL*"sv, "AMZN*"sv, "GOOGLE*"sv,
};

// With ".CO" ahead of ".COM", "ACME.COM" would become "ACME M" instead of "ACME".
constexpr std::array DOMAIN_ENDINGS = {".COM"sv, ".NET"sv, ".IO"sv,  ".ORG"sv,
                                       ".CO"sv,  ".AI"sv,  ".APP"sv, ".DEV"sv};

// Compared as beginnings of the text after a star, so "SUB" also matches longer words that start
// with it.
constexpr std::array BILLING_WORDS = {"PROD"sv,   "PRODUCT"sv, "MONTHLY"sv,
                                      "ANNUAL"sv, "SUB"sv,     "SUBSCRIPTION"sv};

// Dropped wherever they stand in the name, unlike the suffix tables below, which apply only at its
// end.
constexpr std::array NOISE_WORDS = {
    "PURCHASE"sv,     "DEBIT"sv,      "CREDIT"sv,  "CARD"sv,    "POS"sv,      "CHECKCARD"sv,
    "CHECK"sv,        "ONLINE"sv,     "BANKING"sv, "AUTH"sv,    "APPROVAL"sv, "APPROVED"sv,
    "PENDING"sv,      "WITHDRAWAL"sv, "ATM"sv,     "PAYMENT"sv, "PMT"sv,      "RECURRING"sv,
    "RECUR"sv,        "ACH"sv,        "TRACE"sv,   "DES"sv,     "ID"sv,       "CO"sv,
    "INDN"sv,         "REF"sv,        "NO"sv,      "NUMBER"sv,  "STORE"sv,    "SUBSCRI"sv,
    "SUBSCRIPTION"sv, "REFUND"sv,     "RETURN"sv,
};

constexpr std::array COUNTRY_CODES = {"US"sv, "UK"sv, "GB"sv, "USA"sv, "CAN"sv};

constexpr std::array STATE_CODES = {
    "AL"sv, "AK"sv, "AZ"sv, "AR"sv, "CA"sv, "CO"sv, "CT"sv, "DE"sv, "FL"sv, "GA"sv, "HI"sv,
    "ID"sv, "IL"sv, "IN"sv, "IA"sv, "KS"sv, "KY"sv, "LA"sv, "ME"sv, "MD"sv, "MA"sv, "MI"sv,
    "MN"sv, "MS"sv, "MO"sv, "MT"sv, "NE"sv, "NV"sv, "NH"sv, "NJ"sv, "NM"sv, "NY"sv, "NC"sv,
    "ND"sv, "OH"sv, "OK"sv, "OR"sv, "PA"sv, "RI"sv, "SC"sv, "SD"sv, "TN"sv, "TX"sv, "UT"sv,
    "VT"sv, "VA"sv, "WA"sv, "WV"sv, "WI"sv, "WY"sv, "DC"sv,
};

// Chains whose descriptors end in a city before the state code.
constexpr std::array CHAIN_FIRST_WORDS = {
    "HD"sv,     "WM"sv,     "BK"sv,     "BP"sv,      "WMT"sv,     "TGT"sv,
    "KFC"sv,    "CFA"sv,    "CVS"sv,    "WFM"sv,     "MCD"sv,     "VZW"sv,
    "AMZN"sv,   "LOWES"sv,  "EXXON"sv,  "SHELL"sv,   "TARGET"sv,  "COSTCO"sv,
    "LOWE'S"sv, "KROGER"sv, "PUBLIX"sv, "WALMART"sv, "CHEVRON"sv, "SAFEWAY"sv,
};
// Each entry must be exactly two words with one blank between them, since first_words_are_chain
// splits it there.
constexpr std::array CHAIN_TWO_WORDS = {"WAL MART"sv, "HOME DEPOT"sv, "WHOLE FOODS"sv,
                                       "TRADER JOES"sv, "WHOLEFDS MKT"sv};

// Repeats some country codes on purpose of position: in "ACME US TX" the "US" becomes last only
// after the state is gone, and this table then removes it.
constexpr std::array FULL_PATH_SUFFIXES = {
    "CO"sv,  "US"sv,  "NA"sv,  "AS"sv,   "OF"sv,   "LN"sv,      "LLC"sv, "INC"sv, "LTD"sv,
    "COM"sv, "USA"sv, "THE"sv, "CORP"sv, "PROD"sv, "PRODUCT"sv, "UK"sv,  "GB"sv,  "CAN"sv,
};
constexpr std::array DESCRIPTOR_SUFFIXES = {"CO"sv,  "US"sv,  "NA"sv,  "AS"sv,  "OF"sv,  "LN"sv,
                                            "LLC"sv, "INC"sv, "LTD"sv, "COM"sv, "CORP"sv};

// `from` must equal the whole cleaned name, so "AMZN" becomes "AMAZON" while "AMZN PRIME" stays as
// it is.
struct Alias {
  std::string_view from;
  std::string_view to;
};
constexpr std::array<Alias, 34> ALIASES = {{
    {"HD", "HOME DEPOT"},
    {"HOMEDPT", "HOME DEPOT"},
    {"HOMEDEPOT", "HOME DEPOT"},
    {"WM", "WALMART"},
    {"WMT", "WALMART"},
    {"BK", "BURGER KING"},
    {"WFM", "WHOLE FOODS"},
    {"WHOLEFDS", "WHOLE FOODS"},
    {"WHOLEFDS MKT", "WHOLE FOODS MKT"},
    {"TGT", "TARGET"},
    {"MCD", "MCDONALDS"},
    {"MCDNLDS", "MCDONALDS"},
    {"CFA", "CHICK-FIL-A"},
    {"CHICKFILA", "CHICK-FIL-A"},
    {"CHICK FIL", "CHICK-FIL-A"},
    {"CVS", "CVS PHARMACY"},
    {"VZW", "VERIZON"},
    {"VZN", "VERIZON"},
    {"APL", "APPLE"},
    {"APPL", "APPLE"},
    {"AMZN", "AMAZON"},
    {"AMZN MKTP", "AMAZON"},
    {"AMAZON MKTP", "AMAZON"},
    {"AMZN DIGITAL", "AMAZON"},
    {"AMZN MKTPLACE", "AMAZON"},
    {"NFLX", "NETFLIX"},
    {"MSFT", "MICROSOFT"},
    {"GOOG", "GOOGLE"},
    {"GOOGL", "GOOGLE"},
    {"SBUX", "STARBUCKS"},
    {"STBKS", "STARBUCKS"},
    {"SPTFY", "SPOTIFY"},
    {"CHPTR", "CHEAPTIX"},
    {"CSTCO", "COSTCO"},
}};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char ascii_upper_byte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Stops at the first match and does not look the result up again, so an alias must map straight to
// its final name.
void apply_alias(std::string& name) {
  if (name.empty()) return;
  for (const auto& a : ALIASES) {
    if (a.from == name) {
      name.assign(a.to);
      return;
    }
  }
}

// Byte length of the UTF-8 character that starts `word`; 1 for an ill-formed one.
size_t first_char_len(std::string_view word) {
  // The word must not be empty. Bytes outside the three ranges below, such as a stray continuation
  // byte, cannot start a longer character and keep length 1.
  const auto b = static_cast<unsigned char>(word[0]);
  size_t n = 1;
  if (b >= 0xC2 && b <= 0xDF)
    n = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    n = 3;
  else if (b >= 0xF0 && b <= 0xF4)
    n = 4;
  // The lead byte only promises a length; a truncated or malformed sequence falls back to 1, so
  // the caller never cuts past the word.
  if (n > 1 && (n > word.size() || !text::is_valid_utf8(word.substr(0, n)))) n = 1;
  return n;
}

// The first occurrence of "DES" + `keyword` (or "DES " + `keyword` when `blank`).
size_t find_des_form(std::string_view w, std::string_view keyword, bool blank) {
  // Moves on by one byte after a failed candidate, so in "DESIGN CO DESPAYROLL" the "DES" of
  // "DESIGN" does not hide the later match.
  for (size_t p = w.find("DES"sv); p != std::string_view::npos; p = w.find("DES"sv, p + 1)) {
    std::string_view rest = w.substr(p + 3);
    if (blank) {
      if (rest.empty() || rest[0] != ' ') continue;
      rest.remove_prefix(1);
    }
    if (rest.starts_with(keyword)) return p;
  }
  return std::string_view::npos;
}

// Upper-cases the title-cased originator, drops company suffixes, applies aliases.
std::string descriptor_finish(std::string_view titled) {
  // Title-casing before this applied the Unicode rule to each word's first character, which the
  // ASCII rule alone would miss: "éclair" ends as "ÉCLAIR". The word views below borrow from this
  // string.
  const std::string upper = text::ascii_upper(titled);
  // At least one word is kept, so an originator called just "CO" does not become empty.
  auto words = text::split_whitespace(upper);
  while (words.size() >= 2 && text::is_one_of(words.back(), DESCRIPTOR_SUFFIXES)) words.pop_back();
  std::string out;
  out.reserve(upper.size());
  for (auto word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  apply_alias(out);
  return out;
}

// Replaces every occurrence of `from` in `s` by one blank, left to right.
void replace_with_blank(std::string& s, std::string_view from) {
  size_t p = s.find(from);
  // Leaves without allocating in the case where there is nothing to replace.
  if (p == std::string_view::npos) return;
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  while (p != std::string_view::npos) {
    out.append(s, start, p - start);
    out += ' ';
    start = p + from.size();
    p = s.find(from, start);
  }
  out.append(s, start, std::string_view::npos);
  s.swap(out);
}

// Keeps `view` (a part of `s`) as the whole of `s`.
void keep_only(std::string& s, std::string_view view) {
  // `view` must point into `s`, since its offset comes from the two data pointers; it must not be
  // read once this returns.
  const size_t start = static_cast<size_t>(view.data() - s.data());
  // The tail goes first, because erasing the front would shift the position where the tail begins.
  s.erase(start + view.size());
  s.erase(0, start);
}

// Everything else becomes a blank in full_path, tabs and "#" included, which is why its word
// splitting needs to look for ' ' only.
bool is_kept_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == ' ' || c == '&' || c == '\'' || c == '*' ||
         c == '/' || c == '-';
}

// Dates such as 12/25, 01/15/2025 or 2024-01-15.
bool is_date_word(std::string_view word) {
  if (word.find_first_of("/-") == std::string_view::npos) return false;
  const auto pieces = split_date_token(word);
  if (pieces.size() != 2 && pieces.size() != 3) return false;
  for (auto piece : pieces) {
    if (piece.empty() || piece.size() > 4) return false;
    for (char c : piece) {
      if (!is_ascii_digit(c)) return false;
    }
  }
  // Two pieces need two digits each, unless the first has four: "12/25" is a date, "24/7" is not,
  // and neither is "800-555-1234", whose first piece has three digits.
  return pieces[0].size() == 4 || (pieces[0].size() == 2 && pieces[1].size() == 2);
}

bool is_dropped_word(std::string_view word) {
  if (text::is_one_of(word, NOISE_WORDS)) return true;
  if (is_date_word(word)) return true;
  size_t digits = 0;
  for (char c : word) digits += is_ascii_digit(c) ? 1 : 0;
  // More than nine digits mark a word as a reference even with letters in it: "A1234567890" goes.
  if (digits > 9) return true;
  // Purely numeric words go from four digits up, so "1234" is dropped while "365" and "76" stay
  // part of a name.
  if (word.size() >= 4 && digits == word.size()) return true;
  return word.size() == 1 && is_ascii_letter(word[0]);
}

bool first_words_are_chain(const std::vector<std::string_view>& words) {
  // Reads words[0] here and words[1] below, so the caller must pass at least two words.
  if (text::is_one_of(words[0], CHAIN_FIRST_WORDS)) return true;
  for (auto chain : CHAIN_TWO_WORDS) {
    const size_t blank = chain.find(' ');
    if (chain.substr(0, blank) == words[0] && chain.substr(blank + 1) == words[1]) return true;
  }
  return false;
}

bool is_city_word(std::string_view word) {
  // Three letters or more, with no digit or sign, so a short store number such as "123" is not
  // taken for a city.
  if (word.size() < 3) return false;
  for (char c : word) {
    if (!is_ascii_letter(c)) return false;
  }
  return true;
}

// The long route for descriptions without an ACH originator. It edits one string in place: "SQ
// *BLUE CAFE 1234 AUSTIN TX" loses its prefix, then "1234", then the state, and gives "BLUE CAFE
// AUSTIN". The result is empty when no word survives.
std::string full_path(std::string w) {
  // Field cut.
  for (auto marker : FIELD_MARKERS) {
    // Each marker cuts what the previous ones left, so the text ends before every listed field,
    // whatever their order in the description.
    if (const size_t p = w.find(marker); p != std::string_view::npos) w.resize(p);
  }
  // Processor prefix, at most one.
  for (const auto& prefix : PREFIXES) {
    if (std::string_view(w).starts_with(prefix.text)) {
      keep_only(w, text::trim_start(std::string_view(w).substr(prefix.cut)));
      break;
    }
  }
  // Processor marker anywhere: keep what follows it, when something does.
  for (auto marker : PROCESSOR_MARKERS) {
    const size_t p = w.find(marker);
    if (p == std::string_view::npos) continue;
    const auto rest = text::trim_start(std::string_view(w).substr(p + marker.size()));
    // A marker with nothing behind it is skipped, as keeping the rest would erase the name; the
    // search goes on with the next marker.
    if (!rest.empty()) {
      keep_only(w, rest);
      break;
    }
  }
  // Domain endings (".COM" before ".CO").
  if (w.find('.') != std::string_view::npos) {
    for (auto ending : DOMAIN_ENDINGS) replace_with_blank(w, ending);
  }
  // Character filter, in place (never longer): every non-ASCII character becomes one
  // blank, and so does each stray continuation byte that follows ASCII.
  std::string& f = w;
  {
    size_t out = 0;
    bool prev_ascii = true;
    for (size_t i = 0; i < f.size(); ++i) {
      const char c = f[i];
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        // Each byte read writes at most one, so `out` never passes `i`. In "CAFÉ" the first byte
        // of the last letter writes a blank and the second writes nothing.
        f[out++] = is_kept_char(c) ? c : ' ';
      } else if ((b & 0xC0) != 0x80 || prev_ascii) {
        f[out++] = ' ';
      }
      prev_ascii = b < 0x80;
    }
    f.resize(out);
  }
  // Star rule.
  if (const size_t star = f.find('*'); star != std::string_view::npos) {
    const auto left = text::trim(std::string_view(f).substr(0, star));
    const auto right = text::trim(std::string_view(f).substr(star + 1));
    // With no name before the star there is nothing to prefer, so the stars turn into blanks and
    // the text after them is kept.
    if (left.empty()) {
      for (char& c : f) {
        if (c == '*') c = ' ';
      }
    } else if (left.find(' ') != std::string_view::npos || left.size() < 7) {
      keep_only(f, left);
    } else {
      bool billing = false;
      for (auto word : BILLING_WORDS) billing = billing || right.starts_with(word);
      // For a single longer word before a billing word the last character goes as well:
      // "ACMECLDP*MONTHLY" gives "ACMECLD".
      keep_only(f, billing ? left.substr(0, left.size() - 1) : left);
    }
  }
  // Word filter.
  std::vector<std::string_view> words;
  // The words are views into `f`, so `f` must not be resized or reassigned until they have been
  // joined again.
  words.reserve(static_cast<size_t>(std::count(f.begin(), f.end(), ' ')) + 1);
  {
    const std::string_view sv(f);
    size_t i = 0;
    while (i < sv.size()) {
      while (i < sv.size() && sv[i] == ' ') ++i;
      size_t j = i;
      while (j < sv.size() && sv[j] != ' ') ++j;
      if (j > i) {
        const auto word = sv.substr(i, j - i);
        if (!is_dropped_word(word)) words.push_back(word);
      }
      i = j;
    }
  }
  // Trailing country, state, city and company suffixes.
  while (!words.empty() && text::is_one_of(words.back(), COUNTRY_CODES)) words.pop_back();
  bool dropped_state = false;
  while (!words.empty() && text::is_one_of(words.back(), STATE_CODES)) {
    words.pop_back();
    dropped_state = true;
  }
  // The size test must come before the chain test, which reads two words. "WM SUPERCENTER AUSTIN
  // TX" has lost "TX" by now and loses "AUSTIN" here, since "WM" is a listed chain; at most one
  // word goes.
  if (dropped_state && words.size() >= 2 && first_words_are_chain(words) &&
      is_city_word(words.back())) {
    words.pop_back();
  }
  while (words.size() >= 2 && text::is_one_of(words.back(), FULL_PATH_SUFFIXES)) words.pop_back();
  if (words.empty()) return {};
  // Join in place: each word starts at or after the position it moves to.
  size_t out = 0;
  for (auto word : words) {
    if (out > 0) f[out++] = ' ';
    // memmove rather than memcpy, because a word shifted left by a few bytes overlaps its old
    // place.
    std::memmove(f.data() + out, word.data(), word.size());
    out += word.size();
  }
  f.resize(out);
  apply_alias(f);
  // `f` is a reference to the parameter, so a plain return would copy the string.
  return std::move(f);
}

}  // namespace

// The span points to a constant table with static lifetime, so callers may keep it.
std::span<const std::string_view> ach_keywords() { return ACH_KEYWORDS; }

namespace {

// Each word's first character upper-cased by the full Unicode rule (an ill-formed
// byte is left as it is); the rest lower-cased by the ASCII rule or kept.
std::string upper_first_of_words(std::string_view input, bool lower_rest) {
  std::string out;
  out.reserve(input.size() + 4);
  for (auto word : text::split_whitespace(input)) {
    if (!out.empty()) out += ' ';
    const size_t n = first_char_len(word);
    if (n == 1) {
      out += ascii_upper_byte(word[0]);
    } else {
      // The upper-case form can be longer than the original, as with "ß" and "SS", so it is
      // appended instead of written over the character.
      out += text::to_upper(word.substr(0, n));
    }
    if (lower_rest) {
      push_ascii_lowercase(word.substr(n), out);
    } else {
      out += word.substr(n);
    }
  }
  return out;
}

}  // namespace

// "aCME coffee" gives "Acme Coffee", whereas capitalize_words keeps the other letters and gives
// "ACME Coffee". Both also reduce runs of whitespace to single blanks.
std::string title_case_words(std::string_view input) { return upper_first_of_words(input, true); }

std::string capitalize_words(std::string_view input) { return upper_first_of_words(input, false); }

// Gives one piece more than there are separators, empty ones included: "12/25" gives two, "-5" an
// empty piece and "5", and the empty text one empty piece. The pieces borrow from `word`.
std::vector<std::string_view> split_date_token(std::string_view word) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '-' || word[i] == '/') {
      pieces.push_back(word.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(word.substr(start));
  return pieces;
}

namespace {
std::atomic<uint64_t> g_merchant_names_cleaned{0};
}  // namespace

uint64_t merchant_names_cleaned() { return g_merchant_names_cleaned.load(std::memory_order_relaxed); }

std::string normalize_merchant_name(std::string_view description) {
  // Counts every call, whichever route it then takes. Relaxed order is enough, as no other data is
  // published through the counter.
  g_merchant_names_cleaned.fetch_add(1, std::memory_order_relaxed);
  std::string w = text::ascii_upper(description);
  const std::string_view sv(w);

  // ACH descriptor: the originator before " DES:".
  if (const size_t p = sv.find(" DES:"sv); p != std::string_view::npos) {
    const auto before = text::trim(sv.substr(0, p));
    // "ACME CO DES:PAYROLL ID:123" leaves "ACME CO" here and ends as "ACME". Noise words and
    // numbers in the originator stay, since the word filter belongs to full_path.
    if (!before.empty()) return descriptor_finish(title_case_words(before));
  }
  // ACH descriptor without the colon: "DES" or "DES " followed by an entry word.
  if (sv.find("DES"sv) != std::string_view::npos) {
    for (auto keyword : ACH_KEYWORDS) {
      for (bool blank : {false, true}) {
        const size_t p = find_des_form(sv, keyword, blank);
        // At position 0 nothing precedes the marker, so there is no originator, and the next form
        // or keyword is tried.
        if (p == std::string_view::npos || p == 0) continue;
        const auto before = text::trim(sv.substr(0, p));
        if (!before.empty()) return descriptor_finish(title_case_words(before));
      }
    }
  }
  // Moving `w` ends the use of `sv`, which borrows from it.
  return full_path(std::move(w));
}

}  // namespace kiru::analytics
