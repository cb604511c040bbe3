/*
 * Produces the two HTML pages of a bank link: a launcher filled from a template and a fixed
 * closing page. The launcher loads the Connect script, opens the widget and, on success, posts the
 * token, the enrollment id and the state to the loopback server; after a 200 answer it goes to the
 * same address by GET, where the closing page is served. The template is filled in one pass, and
 * the texts put into it are escaped for the place they land in, a script string or an HTML
 * attribute.
 */
#include "bank/connect_page.h"

#include <array>
#include <utility>

#include "common/html.h"
#include "common/text.h"
#include "platform/endpoints.h"

namespace kiru::bank {
namespace {

// Each marker between double underscores needs an entry in render_connect_page; one without an
// entry stays in the page as written. The app id, environment and state stand inside quoted script
// strings and the origin inside an attribute, so moving a marker elsewhere may call for a
// different escape. The callback path and the field names accessToken, enrollmentId and state must
// match what the callback server reads. The retry button appears only after the widget is closed.
constexpr std::string_view LAUNCHER_TEMPLATE = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kiru &mdash; Connect Bank</title>
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif;background:linear-gradient(135deg,#0f172a,#1e293b);color:#e2e8f0}
.card{text-align:center;padding:3rem 2.5rem;background:rgba(255,255,255,0.05);border:1px solid rgba(255,255,255,0.1);border-radius:1rem;max-width:400px}
.icon{font-size:3rem;margin-bottom:1rem}
h1{font-size:1.5rem;font-weight:600;margin:0 0 .5rem}
#spin{width:2rem;height:2rem;margin:1.5rem auto;border:3px solid rgba(255,255,255,0.15);border-top-color:#10b981;border-radius:50%;animation:spin .8s linear infinite}
@keyframes spin{to{transform:rotate(360deg)}}
#retry{display:none;margin:1rem auto 0;padding:.6rem 1.4rem;border:0;border-radius:.5rem;background:#10b981;color:#fff;font-size:1rem;cursor:pointer}
#retry:hover{background:#059669}
#msg{color:#94a3b8}
#err{display:none;color:#f87171}
</style>
</head>
<body>
<div class="card">
<div class="icon">&#127970;</div>
<h1>Connect Your Bank</h1>
<p>Opening Teller Connect&hellip;</p>
<div id="spin"></div>
<button id="retry" onclick="tc&&tc.open()">Open Connection</button>
<p id="msg"></p>
<p id="err"></p>
</div>
<script src="__CONNECT_ORIGIN__/connect/connect.js"></script>
<script>
const APP = '__APP_ID__';
const CB = 'http://localhost:__PORT__/teller/callback';
const ST = '__CSRF_STATE__';
var tc = null;
function showErr(m) {
  document.getElementById('spin').style.display = 'none';
  var err = document.getElementById('err');
  err.style.display = 'block';
  err.textContent = m;
}
try {
  tc = TellerConnect.setup({
    applicationId: APP,
    environment: '__ENVIRONMENT__',
    onInit: function () { tc.open(); },
    onSuccess: function (e) {
      var token = (e && e.accessToken) || '';
      var id = (e && e.enrollment && e.enrollment.id) ? e.enrollment.id : '';
      var body = 'accessToken=' + encodeURIComponent(token) +
        '&enrollmentId=' + encodeURIComponent(id) + '&state=' + encodeURIComponent(ST);
      fetch(CB, {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: body})
        .then(function (r) {
          if (r.status === 200) { location.href = CB + '?done=1'; }
          else { showErr('Callback failed: HTTP ' + r.status); }
        })
        .catch(function (err) { showErr('Callback failed: ' + err.message); });
    },
    onExit: function () {
      document.getElementById('spin').style.display = 'none';
      document.getElementById('msg').textContent = 'Cancelled.';
      document.getElementById('retry').style.display = 'inline-block';
    }
  });
} catch (err) {
  showErr('Teller Connect failed to initialize: ' + err.message);
}
</script>
</body>
</html>
)HTML";

// Holds no markers and is served as it stands. Its script asks to close the tab after 3000 ms, but
// browsers may refuse this for a tab no script opened, and the hint on the page covers that case.
constexpr std::string_view DONE_PAGE = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kiru - Bank Connected</title>
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif;background:linear-gradient(135deg,#0f172a,#1e293b);color:#e2e8f0}
.card{text-align:center;padding:3rem 2.5rem;background:rgba(255,255,255,0.05);border:1px solid rgba(255,255,255,0.1);border-radius:1rem;max-width:400px}
svg{margin-bottom:1.25rem}
h1{font-size:1.5rem;font-weight:600;margin:0 0 .5rem}
p{color:#94a3b8;font-size:.95rem;line-height:1.5;margin:0}
.hint{margin-top:1.5rem;font-size:.85rem;color:#64748b}
</style>
</head>
<body>
<div class="card">
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 24 24" fill="none" stroke="#10b981" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round"><path d="M12 2l2.4 1.8 3-.2.9 2.9 2.5 1.7-1 2.8 1 2.8-2.5 1.7-.9 2.9-3-.2L12 22l-2.4-1.8-3 .2-.9-2.9-2.5-1.7 1-2.8-1-2.8 2.5-1.7.9-2.9 3 .2z"/><path d="M8.5 12.5l2.5 2.5 4.5-5"/></svg>
<h1>Bank Connected</h1>
<p>Your bank account has been linked to Kiru.<br>Return to the app to continue.</p>
<p class="hint">You can close this tab.</p>
</div>
<script>setTimeout(function () { window.close(); }, 3000);</script>
</body>
</html>
)HTML";

}  // namespace

std::string script_string_escape(std::string_view s) {
  std::string out;
  // Broken UTF-8 is replaced first, so the loop sees whole code points and not stray bytes.
  for (char32_t c : text::to_u32(text::lossy_utf8(s))) {
    // The range test has to come first, because the cast to char drops the higher bits: U+0141
    // would become 0x41 and pass for the letter "A".
    if (c < 0x80 && (text::is_ascii_letter(static_cast<char>(c)) || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-' || c == '.')) {
      out += static_cast<char>(c);
      continue;
    }
    auto unit = [&out](uint32_t u) { out += fmt::format("\\u{:04x}", u); };
    if (c >= 0x10000) {
      uint32_t v = static_cast<uint32_t>(c) - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(static_cast<uint32_t>(c));
    }
  }
  return out;
}

std::string render_connect_page(std::string_view app_id, uint16_t port,
                                std::string_view environment, std::string_view state) {
  // The array size must equal the number of entries. A spare slot would have an empty name, which
  // matches at every position and removes nothing, so the loop below would never end.
  const std::array<std::pair<std::string_view, std::string>, 5> values{{
      {"__APP_ID__", script_string_escape(app_id)},
      {"__PORT__", std::to_string(port)},
      {"__ENVIRONMENT__", script_string_escape(environment)},
      {"__CSRF_STATE__", script_string_escape(state)},
      {"__CONNECT_ORIGIN__", html::html_escape(platform::endpoints::teller_connect_url())},
  }};
  std::string out;
  // The extra 256 bytes are only a guess at what the values add; longer values make the string
  // grow.
  out.reserve(LAUNCHER_TEMPLATE.size() + 256);
  std::string_view rest = LAUNCHER_TEMPLATE;
  while (!rest.empty()) {
    // Inserted values go straight to `out` and are not searched again, so a value that happens to
    // contain "__PORT__" stays as it is.
    size_t at = rest.find("__");
    if (at == std::string_view::npos) break;
    out.append(rest.substr(0, at));
    rest.remove_prefix(at);
    bool replaced = false;
    for (const auto& [name, value] : values) {
      if (rest.starts_with(name)) {
        out.append(value);
        rest.remove_prefix(name.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // Only one underscore is passed over, so a marker starting at the next character is still
      // found: in "___PORT__" the first underscore is copied and "__PORT__" then matches.
      out.append(rest.substr(0, 1));
      rest.remove_prefix(1);
    }
  }
  // Adds the tail after the last marker; when the loop used up the whole template, this adds
  // nothing.
  out.append(rest);
  return out;
}

// The view refers to a constant that lives as long as the program, so callers may keep it.
std::string_view connect_done_page() { return DONE_PAGE; }

}  // namespace kiru::bank
