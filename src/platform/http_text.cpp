// Text helpers of the HTTP client: reason phrases, URL encodings, header checks,
// charset decoding.
#include <memory>

#include <unicode/ucnv.h>

#include "common/text.h"
#include "platform/http.h"

namespace kiru::platform::http {

// Views point at string literals, so a result stays valid for the life of the program. A code
// outside the table, such as 299, gets the placeholder at the end, so callers never see an empty
// phrase.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// 404 gives "404 Not Found", and 299 gives "299 <unknown status code>".
std::string status_text(int status) { return fmt::format("{} {}", status, reason_phrase(status)); }

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// ASCII only and independent of the locale, unlike std::isalnum. Bytes from 0x80 up are false, so
// the encoders below escape each byte of a multi-byte UTF-8 character.
bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The byte must be unsigned: the shift then gives 0 to 15, a valid index into HEX. 0xE9 is
// appended as "%E9".
void append_escaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(HEX[c >> 4]);
  out.push_back(HEX[c & 15]);
}

}  // namespace

// The application/x-www-form-urlencoded set: '*' stays and '~' is escaped, the reverse of
// percent_encode. A space becomes '+', so a literal '+' has to be escaped to stay distinct: "a
// b+c~" gives "a+b%2Bc%7E".
std::string form_urlencode_component(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Every pair adds at least its '=', so out is empty only before the first one, even when key
    // and value are both empty: {"",""} then {"a","b"} gives "=&a=b". Order and repeated keys are
    // kept.
    if (!out.empty()) out.push_back('&');
    out += form_urlencode_component(k);
    out.push_back('=');
    out += form_urlencode_component(v);
  }
  return out;
}

// Keeps just the unreserved characters of RFC 3986. A space becomes "%20" and '%' becomes "%25",
// so text that is already encoded gets encoded a second time.
std::string percent_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

// Takes one segment, not a whole path: "a/b" becomes "a%2Fb", so a slash in the data does not
// start a new segment.
std::string percent_encode_path_segment(std::string_view segment) { return percent_encode(segment); }

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    // CR and LF fall under this test; either could end the header line early. The loop variable is
    // unsigned so that bytes from 0x80 up pass instead of comparing as negative numbers. An empty
    // value is valid.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Accepts the token characters of HTTP, so a space, a colon or a non-ASCII byte makes the name
// invalid.
bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (is_alnum(c)) continue;
    switch (c) {
      case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
      case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Walks the parameters after the media type and returns the first charset in lower case, or an
// empty string when there is none: text/html; Charset="UTF-8" gives utf-8.
std::string content_type_charset(std::string_view content_type) {
  // type/subtype; param=value; charset="x"
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    size_t next = rest.find(';');
    std::string_view param = rest.substr(0, next);
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
    while (!param.empty() && (param.back() == ' ' || param.back() == '\t')) param.remove_suffix(1);
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && text::ascii_iequals(param.substr(0, eq), "charset")) {
      std::string_view v = param.substr(eq + 1);
      // The length check keeps a lone quote from counting as both the opening and the closing one.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return text::ascii_lower(v);
    }
    // next counts from the start of rest, one past pos, so it is turned back into an offset in
    // content_type. In "a/b; x=1; charset=y", pos 3 and next 4 lead to 8, the second semicolon.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

// Reports no error: an unknown label or a failed conversion falls back to reading the bytes as
// UTF-8 with text::lossy_utf8.
std::string decode_charset(std::string_view bytes, std::string_view charset) {
  std::string label = text::ascii_lower(text::trim(charset));
  if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") {
    return text::lossy_utf8(bytes);
  }
  // WHATWG maps the Latin-1 and ASCII labels to windows-1252.
  if (label == "iso-8859-1" || label == "latin1" || label == "l1" || label == "ascii" ||
      label == "us-ascii" || label == "iso_8859-1" || label == "cp1252" || label == "x-cp1252") {
    // The two sets differ in 0x80 to 0x9F: byte 0x93 becomes a left curly quote here, not a
    // control character.
    label = "windows-1252";
  }
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(label.c_str(), &err), ucnv_close);
  if (U_FAILURE(err) || !conv) return text::lossy_utf8(bytes);

  // Bytes → UTF-16 → UTF-8; unmappable input becomes U+FFFD.
  err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  std::u16string wide(bytes.size() * 2 + 16, u'\0');
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  // ICU still returns the full length needed when the buffer is too small, so a second pass with
  // that size plus a terminator fits. ucnv_toUChars resets the converter first, so the repeat
  // starts from the beginning of the input.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    wide.assign(static_cast<size_t>(n) + 1, u'\0');
    // ICU functions do nothing when handed a failed code, so it must be cleared before the retry.
    err = U_ZERO_ERROR;
    n = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &err);
  }
  if (U_FAILURE(err)) return text::lossy_utf8(bytes);
  wide.resize(static_cast<size_t>(n));

  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The low half
      // is then skipped. A half without its partner falls to the next branch.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // When the input itself holds a 0x1A byte, a substitute can't be told from the real character,
    // so both stay as they are.
    if (c == 0x1A && bytes.find('\x1a') == std::string_view::npos) c = 0xFFFD;  // ICU's SBCS sub
    out += text::from_code_point(c);
  }
  return out;
}

}  // namespace kiru::platform::http
