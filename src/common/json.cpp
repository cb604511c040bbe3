#include "common/json.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/text.h"

namespace kiru::json {
namespace {

// A byte iterator that counts how many bytes the parser has taken, so that SAX
// callbacks without a position (key) can still say where they are.
class CountingIter {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIter() = default;
  CountingIter(const char* p, size_t* taken) : p_(p), taken_(taken) {}

  reference operator*() const { return *p_; }
  CountingIter& operator++() {
    ++p_;
    if (taken_ != nullptr) ++*taken_;
    return *this;
  }
  CountingIter operator++(int) {
    CountingIter old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIter& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIter& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  size_t* taken_ = nullptr;
};

struct LineColumn {
  size_t line;
  size_t column;
};

// Line (from 1) and column (bytes into the line, from 1 for the first byte) of the
// byte just before `offset`, the way the parser counts.
LineColumn line_column(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start};
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
// becomes "syntax error ... at line 1 column 2".
// The parser's message quotes the token it stopped in, which can be a whole
// argument: that quote is cut like any other.
std::string quote_last_token(std::string what, const std::string& last_token) {
  const std::string quoted = "last read: '" + last_token + "'";
  const size_t at = what.rfind(quoted);
  if (at == std::string::npos) return what;
  return what.replace(at, quoted.size(), "last read: '" + text::quoted_excerpt(last_token) + "'");
}

std::string describe(std::string_view text, size_t position, const std::string& what) {
  std::string_view w = what;
  if (!w.empty() && w.front() == '[') {
    size_t close = w.find("] ");
    if (close != std::string_view::npos) w.remove_prefix(close + 2);
  }
  std::string_view head = "parse error at line ";
  if (w.starts_with(head)) {
    size_t colon = w.find(": ");
    if (colon != std::string_view::npos) {
      std::string_view where = w.substr(head.size(), colon - head.size());  // "1, column 2"
      size_t comma = where.find(", column ");
      if (comma != std::string_view::npos) {
        return fmt::format("{} at line {} column {}", w.substr(colon + 2), where.substr(0, comma),
                           where.substr(comma + 9));
      }
    }
  }
  if (w.starts_with("parse error: ")) w.remove_prefix(13);
  LineColumn lc = line_column(text, position);
  return fmt::format("{} at line {} column {}", w, lc.line, lc.column);
}

// Builds the document through nlohmann's DOM builder and optionally rejects
// duplicated keys: in any object, or where `rule` says they count.
template <class J>
class Handler {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  Handler(J& out, std::string_view text, const size_t* taken, bool reject_duplicates,
          const DuplicateRule* rule)
      : dom_(out, false),
        text_(text),
        taken_(taken),
        reject_duplicates_(reject_duplicates),
        rule_(rule) {}

  bool null() { return element() && dom_.null(); }
  bool boolean(bool v) { return element() && dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return element() && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return element() && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) {
    return element() && dom_.number_float(v, s);
  }
  bool string(string_t& v) { return element() && dom_.string(v); }
  bool binary(binary_t& v) { return element() && dom_.binary(v); }

  bool start_object(std::size_t n) {
    if (!enter()) return false;
    if (reject_duplicates_) frames_.emplace_back(false);
    return dom_.start_object(n);
  }
  bool end_object() {
    --depth_;
    if (reject_duplicates_) frames_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!enter()) return false;
    if (reject_duplicates_) frames_.emplace_back(true);
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    if (reject_duplicates_) frames_.pop_back();
    return dom_.end_array();
  }

  bool key(string_t& k) {
    if (reject_duplicates_ && !frames_.empty()) {
      Frame& f = frames_.back();
      if (!f.keys.insert(k).second && counts(k)) {
        LineColumn lc = line_column(text_, *taken_);
        error_ = fmt::format("duplicate key `{}` at line {} column {}", text::quoted_excerpt(k), lc.line,
                             lc.column);
        return false;
      }
      if (rule_ != nullptr) f.key = k;
    }
    return dom_.key(k);
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = describe(text_, position, quote_last_token(ex.what(), last_token));
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // An open array or object; `count` (elements so far) and `key` (the current
  // member) are kept only for a rule's path.
  struct Frame {
    explicit Frame(bool is_array) : array(is_array) {}
    bool array;
    size_t count = 0;
    std::string key;
    std::unordered_set<std::string> keys;
  };

  // Every value, containers included, steps past one element of an enclosing array.
  bool element() {
    if (rule_ != nullptr && !frames_.empty() && frames_.back().array) ++frames_.back().count;
    return true;
  }

  bool enter() {
    element();
    if (++depth_ <= MAX_DEPTH) return true;
    LineColumn lc = line_column(text_, *taken_);
    error_ = fmt::format("nesting deeper than {} levels at line {} column {}", MAX_DEPTH, lc.line,
                         lc.column);
    return false;
  }

  bool counts(const std::string& k) const {
    if (rule_ == nullptr) return true;
    std::vector<PathStep> path;
    path.reserve(frames_.size() - 1);
    for (size_t i = 0; i + 1 < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (f.array) {
        path.emplace_back(f.count - 1);
      } else {
        path.emplace_back(f.key);
      }
    }
    return (*rule_)(path, k);
  }

  nlohmann::detail::json_sax_dom_parser<J> dom_;
  std::string_view text_;
  const size_t* taken_;
  bool reject_duplicates_;
  const DuplicateRule* rule_;
  size_t depth_ = 0;
  std::vector<Frame> frames_;
  std::string error_;
};

template <class J>
Result<J> parse_with(std::string_view text, bool reject_duplicates,
                     const DuplicateRule* rule = nullptr) {
  J out;
  size_t taken = 0;
  Handler<J> handler(out, text, &taken, reject_duplicates, rule);
  CountingIter first(text.data(), &taken);
  CountingIter last(text.data() + text.size(), nullptr);
  bool ok = J::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json, true);
  if (!ok) {
    if (handler.error().empty()) return fail("invalid JSON");
    return fail(handler.error());
  }
  return out;
}

template <class J>
std::string dump_with(const J& v, int indent) {
  return v.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Keeps the string members of the root object that the caller names; nests no
// deeper than parse() allows, so that both refuse the same texts.
class StringMembers {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  StringMembers(std::span<const std::string_view> names, std::span<std::string> out)
      : names_(names), out_(out) {}

  bool null() { return other(); }
  bool boolean(bool) { return other(); }
  bool number_integer(number_integer_t) { return other(); }
  bool number_unsigned(number_unsigned_t) { return other(); }
  bool number_float(number_float_t, const string_t&) { return other(); }
  bool binary(binary_t&) { return other(); }
  bool string(string_t& v) {
    if (depth_ == 1 && current_ != NONE) out_[current_] = std::move(v);
    return true;
  }
  bool start_object(std::size_t) {
    if (depth_ == 0) root_is_object_ = true;
    return enter();
  }
  bool start_array(std::size_t) { return enter(); }
  bool end_object() {
    --depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(string_t& k) {
    if (depth_ != 1 || !root_is_object_) return true;
    current_ = NONE;
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == k) current_ = i;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  static constexpr size_t NONE = static_cast<size_t>(-1);

  // A member that is not a string replaces an earlier string of its name.
  bool other() {
    if (depth_ == 1 && current_ != NONE) out_[current_].clear();
    return true;
  }
  bool enter() {
    other();
    return ++depth_ <= MAX_DEPTH;
  }

  std::span<const std::string_view> names_;
  std::span<std::string> out_;
  size_t depth_ = 0;
  size_t current_ = NONE;
  bool root_is_object_ = false;
};

const Value* member(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  return &*it;
}

}  // namespace

std::optional<Value> parse(std::string_view text) {
  auto v = parse_with<Value>(text, false);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<Ordered> parse_ordered(std::string_view text) {
  auto v = parse_with<Ordered>(text, false);
  if (!v) return std::nullopt;
  return std::move(*v);
}

Result<Value> parse_or_error(std::string_view text) { return parse_with<Value>(text, false); }

Result<Value> parse_no_duplicates(std::string_view text) { return parse_with<Value>(text, true); }

Result<Value> parse_no_duplicates(std::string_view text, const DuplicateRule& counts) {
  return parse_with<Value>(text, true, &counts);
}

namespace {

constexpr size_t PRETTY_SLACK = 4096;

// The bytes dump_pretty adds to the compact text of `v` at `depth`: per member
// or element a line feed and its indent (and a blank after a key's colon), and
// before a non-empty container's closing bracket a line feed and the container's
// indent. Stops adding once `limit` is passed.
template <class J>
size_t pretty_extra(const J& v, size_t depth, size_t limit) {
  if (!v.is_structured() || v.empty()) return 0;
  const size_t per_item = 1 + 2 * (depth + 1) + (v.is_object() ? 1 : 0);
  size_t extra = 1 + 2 * depth;
  for (const auto& item : v) {
    extra += per_item + pretty_extra(item, depth + 1, limit);
    if (extra > limit) break;
  }
  return extra;
}

template <class J>
std::string dump_bounded_with(const J& v) {
  // Most values are small: within the slack alone, the bound holds whatever the
  // compact size, and the pretty text is built once.
  if (pretty_extra(v, 0, PRETTY_SLACK) <= PRETTY_SLACK) return dump_with(v, 2);
  std::string compact = dump_with(v, -1);
  const size_t allowed = 3 * compact.size() + PRETTY_SLACK;
  if (pretty_extra(v, 0, allowed) <= allowed) return dump_with(v, 2);
  return compact;
}

}  // namespace

std::string dump(const Value& v) { return dump_with(v, -1); }
std::string dump(const Ordered& v) { return dump_with(v, -1); }
std::string dump_pretty(const Value& v) { return dump_with(v, 2); }
std::string dump_pretty(const Ordered& v) { return dump_with(v, 2); }
std::string dump_pretty_bounded(const Value& v) { return dump_bounded_with(v); }
std::string dump_pretty_bounded(const Ordered& v) { return dump_bounded_with(v); }

namespace {

// True when no byte of `word` needs more than copying: none below 0x20, none
// '"' or '\\', none at or above 0x80. Exact: a borrow only starts at a byte
// that matches.
bool plain_word(uint64_t word) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGH = 0x8080808080808080ull;
  // With every high bit clear, a byte below n sets its high bit in word - n * ONES.
  return ((word | (word - 0x20 * ONES) | ((word ^ ('"' * ONES)) - ONES) | ((word ^ ('\\' * ONES)) - ONES)) &
          HIGH) == 0;
}

bool plain_byte(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

}  // namespace

void append_string(std::string& out, std::string_view text) {
  // Most texts need no escape at all: find the first byte that does, a word at a time.
  size_t clean = 0;
  for (uint64_t word; clean + sizeof word <= text.size(); clean += sizeof word) {
    std::memcpy(&word, text.data() + clean, sizeof word);
    if (!plain_word(word)) break;
  }
  while (clean < text.size() && plain_byte(static_cast<unsigned char>(text[clean]))) ++clean;
  if (clean == text.size()) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // Invalid UTF-8 is replaced as dump() replaces it; such texts are rare.
  for (size_t i = clean; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      if (text::is_valid_utf8(text)) break;
      out += dump_with(Value(std::string(text)), -1);
      return;
    }
  }
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = clean; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += HEX[byte >> 4];
        out += HEX[byte & 0xF];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

std::string get_string(const Value& obj, std::string_view key, std::string_view fallback) {
  const Value* m = member(obj, key);
  if (m == nullptr || !m->is_string()) return std::string(fallback);
  return m->get_ref<const std::string&>();
}

std::optional<std::string> opt_string(const Value& obj, std::string_view key) {
  const Value* m = member(obj, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get_ref<const std::string&>();
}

std::optional<double> opt_number(const Value& obj, std::string_view key) {
  const Value* m = member(obj, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

double get_number(const Value& obj, std::string_view key, double fallback) {
  return opt_number(obj, key).value_or(fallback);
}

std::optional<int64_t> opt_int(const Value& obj, std::string_view key) {
  const Value* m = member(obj, key);
  if (m == nullptr || !m->is_number_integer()) return std::nullopt;
  if (m->is_number_unsigned()) {
    uint64_t u = m->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return m->get<int64_t>();
}

int64_t get_int(const Value& obj, std::string_view key, int64_t fallback) {
  return opt_int(obj, key).value_or(fallback);
}

std::optional<uint64_t> opt_uint(const Value& obj, std::string_view key) {
  const Value* m = member(obj, key);
  if (m == nullptr || !m->is_number_integer()) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  int64_t i = m->get<int64_t>();
  if (i < 0) return std::nullopt;
  return static_cast<uint64_t>(i);
}

std::optional<bool> opt_bool(const Value& obj, std::string_view key) {
  const Value* m = member(obj, key);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

bool get_bool(const Value& obj, std::string_view key, bool fallback) {
  return opt_bool(obj, key).value_or(fallback);
}

const Value* find(const Value& obj, std::string_view key) { return member(obj, key); }

std::vector<std::string> string_elements(const Value& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  out.reserve(array.size());
  for (const Value& element : array) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

std::vector<std::string> string_elements(const Value& obj, std::string_view key) {
  const Value* list = member(obj, key);
  return list ? string_elements(*list) : std::vector<std::string>();
}

void read_string_members(std::string_view text, std::span<const std::string_view> names,
                         std::span<std::string> out) {
  for (std::string& s : out) s.clear();
  StringMembers handler(names, out);
  const bool ok = Value::sax_parse(text.data(), text.data() + text.size(), &handler,
                                   nlohmann::json::input_format_t::json, true);
  if (!ok) {
    for (std::string& s : out) s.clear();
  }
}

}  // namespace kiru::json
