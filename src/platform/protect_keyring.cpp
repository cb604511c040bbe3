/*
 * Finds, stores and deletes the data protection key as an item of the Secret Service, using
 * libsecret loaded at run time. Each operation goes through with_service(), which checks for a
 * session bus, loads the library, starts a Deadline, connects, runs the operation's own steps and
 * returns an Outcome. The bus calls made with that Deadline share one time limit, and from_error()
 * turns their errors into a state. The key is kept as hex text under the application name and the
 * numeric user id, which storing and searching must give alike.
 */
#include "platform/protect_keyring.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <libsecret/secret.h>

#include "common/crypto.h"
#include "common/log.h"
#include "platform/dl_symbol.h"

#define LOG_TARGET "kiru::platform::protect_keyring"

namespace kiru::platform::keyring {
namespace {

constexpr const char* LIBSECRET_SONAME = "libsecret-1.so.0";
constexpr const char* KEY_LABEL = "Kiru data protection key";
constexpr const char* APPLICATION = "kiru";
// Covers a whole operation, not each call: a search that takes 1.5 s leaves 0.5 s for the look-up
// of the default collection after it.
constexpr auto BUS_DEADLINE = std::chrono::seconds(2);

// Each pointer takes its type from the library's own declaration, so a call with wrong arguments
// does not compile. The GLib functions are looked up through the same handle, as libsecret depends
// on GLib.
struct SecretApi {
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_service_search_sync) service_search_sync;
  decltype(&::secret_service_lock_sync) service_lock_sync;
  decltype(&::secret_collection_for_alias_sync) collection_for_alias_sync;
  decltype(&::secret_collection_get_locked) collection_get_locked;
  decltype(&::secret_attributes_build) attributes_build;
  decltype(&::secret_item_get_locked) item_get_locked;
  decltype(&::secret_item_get_secret) item_get_secret;
  decltype(&::secret_item_delete_sync) item_delete_sync;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::secret_password_store_sync) password_store_sync;
  decltype(&::g_error_free) error_free;
  decltype(&::g_error_matches) error_matches;
  decltype(&::g_io_error_quark) io_error_quark;
  decltype(&::g_cancellable_new) cancellable_new;
  decltype(&::g_cancellable_cancel) cancellable_cancel;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_list_free) list_free;
  decltype(&::g_hash_table_unref) hash_table_unref;
};

template <class Fn>
bool bind_secret(void* handle, Fn& fn, const char* name, std::string& error) {
  return bind_symbol(handle, fn, name, LIBSECRET_SONAME, error);
}

// Opened once and never closed; nullptr (with a debug line) when missing.
const SecretApi* secret_api() {
  // Initialised once even when threads race for it. A failure is remembered too, so a library
  // installed later is noticed only by a new process.
  static const std::optional<SecretApi> api = []() -> std::optional<SecretApi> {
    // RTLD_NOW resolves the library's symbols at load, so an unusable one fails here and not in
    // the middle of a later call.
    void* h = ::dlopen(LIBSECRET_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = ::dlerror();
      log::debug(LOG_TARGET, "[Protect] cannot load {}: {}", LIBSECRET_SONAME,
                 why ? why : "unknown error");
      return std::nullopt;
    }
    SecretApi a{};
    std::string e;
    // The chain stops at the first name that fails to bind. One failure discards the whole table,
    // so code that gets a table can call each pointer without testing it.
    bool ok = bind_secret(h, a.service_get_sync, "secret_service_get_sync", e) &&
              bind_secret(h, a.service_search_sync, "secret_service_search_sync", e) &&
              bind_secret(h, a.service_lock_sync, "secret_service_lock_sync", e) &&
              bind_secret(h, a.collection_for_alias_sync, "secret_collection_for_alias_sync", e) &&
              bind_secret(h, a.collection_get_locked, "secret_collection_get_locked", e) &&
              bind_secret(h, a.attributes_build, "secret_attributes_build", e) &&
              bind_secret(h, a.item_get_locked, "secret_item_get_locked", e) &&
              bind_secret(h, a.item_get_secret, "secret_item_get_secret", e) &&
              bind_secret(h, a.item_delete_sync, "secret_item_delete_sync", e) &&
              bind_secret(h, a.value_get, "secret_value_get", e) &&
              bind_secret(h, a.value_unref, "secret_value_unref", e) &&
              bind_secret(h, a.password_store_sync, "secret_password_store_sync", e) &&
              bind_secret(h, a.error_free, "g_error_free", e) &&
              bind_secret(h, a.error_matches, "g_error_matches", e) &&
              bind_secret(h, a.io_error_quark, "g_io_error_quark", e) &&
              bind_secret(h, a.cancellable_new, "g_cancellable_new", e) &&
              bind_secret(h, a.cancellable_cancel, "g_cancellable_cancel", e) &&
              bind_secret(h, a.object_unref, "g_object_unref", e) &&
              bind_secret(h, a.list_free, "g_list_free", e) &&
              bind_secret(h, a.hash_table_unref, "g_hash_table_unref", e);
    if (!ok) {
      log::warn(LOG_TARGET, "[Protect] {}", e);
      return std::nullopt;
    }
    return a;
  }();
  return api ? &*api : nullptr;
}

// The schema name and the attributes are what items are found by; changing them would hide keys
// already stored. The entry with the null name ends the list.
const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.kiru.DataProtection";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

std::string user_attribute() { return std::to_string(::getuid()); }

// Cancels the calls made under it once the deadline passes.
class Deadline {
 public:
  // The watcher sleeps until done_ is set or the time is up; wait_for() returns false only when
  // the time ran out with done_ still false. The thread is started in the body, once the mutex,
  // the condition variable and the flags it uses exist.
  explicit Deadline(const SecretApi& a) : api_(a), cancellable_(a.cancellable_new()) {
    watch_ = std::thread([this] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, BUS_DEADLINE, [this] { return done_; })) {
        fired_ = true;
        // Makes a blocked synchronous call in the other thread return with a "cancelled" error.
        // fired_ is set first, so from_error() can recognise the time-out.
        api_.cancellable_cancel(cancellable_);
      }
    });
  }
  // The order matters: done_ is set under the lock so the watcher cannot miss it, join() waits
  // until the watcher has finished, and only then is the cancellable released, since the watcher
  // might still be using it. A quick operation does not sit out the rest of the deadline.
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    watch_.join();
    api_.object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* get() const { return cancellable_; }
  bool fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  // Refers to the table inside secret_api(), which lives until the process ends.
  const SecretApi& api_;
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread watch_;
};

// The outcome of a failed call: a time-out, no service on the bus, or an error.
Outcome from_error(const SecretApi& a, Deadline& deadline, GError* err) {
  // Takes over `err` and frees it, so callers must not touch it afterwards; the message is copied
  // and the codes compared before that. A null `err` is allowed and gives "unknown error".
  Outcome out;
  std::string msg = err && err->message ? err->message : "unknown error";
  bool cancelled = err && a.error_matches(err, a.io_error_quark(), G_IO_ERROR_CANCELLED);
  // The message is searched as well as the code, because a missing D-Bus service can be reported
  // under another error code.
  bool no_service = err && (a.error_matches(err, a.io_error_quark(), G_IO_ERROR_NOT_FOUND) ||
                            msg.find("ServiceUnknown") != std::string::npos ||
                            msg.find("was not provided by any .service") != std::string::npos);
  if (err) a.error_free(err);
  // A time-out goes before the other readings: once the deadline has fired, the error a call ended
  // with may just be a result of the cancelling.
  if (cancelled || deadline.fired()) {
    out.state = State::timed_out;
  } else if (no_service) {
    out.state = State::unavailable;
  } else {
    out.state = State::failed;
  }
  out.detail = std::move(msg);
  return out;
}

bool have_bus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr && bus[0] != '\0';
}

// Runs `body(api, service, deadline)` against the Secret Service.
template <class Body>
Outcome with_service(Body&& body) {
  Outcome out;
  // Without an address GLib would try to autolaunch a bus; there is no service then.
  if (!have_bus()) {
    out.state = State::unavailable;
    out.detail = std::string(NO_BUS);
    return out;
  }
  const SecretApi* api = secret_api();
  if (!api) {
    out.state = State::unavailable;
    out.detail = "libsecret is not installed";
    return out;
  }
  // The clock starts before the first bus call, so connecting counts against the limit too.
  Deadline deadline(*api);
  GError* err = nullptr;
  // Opening the session here brings a failure to light before any search or store begins.
  SecretService* service = api->service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &err);
  if (!service) return from_error(*api, deadline, err);
  // `body` releases what it obtained itself; the service stays valid until it returns and is
  // released here.
  out = body(*api, service, deadline);
  api->object_unref(service);
  return out;
}

// Our items, locked or not, with their secrets where unlocked.
GList* search_items(const SecretApi& a, SecretService* service, Deadline& d, GError** err) {
  std::string user = user_attribute();
  GHashTable* attrs =
      a.attributes_build(key_schema(), "application", APPLICATION, "user", user.c_str(), nullptr);
  // SEARCH_ALL asks for each match instead of just the first. Since no unlock flag is given,
  // locked items come back locked and the user is not prompted.
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
  // No match is a null list without an error, so callers test `err` and not the list.
  GList* items = a.service_search_sync(service, key_schema(), attrs, flags, d.get(), err);
  a.hash_table_unref(attrs);
  return items;
}

// The list nodes and the references they hold are released separately. A null list is fine for
// both steps.
void free_items(const SecretApi& a, GList* items) {
  for (GList* l = items; l; l = l->next) a.object_unref(l->data);
  a.list_free(items);
}

// Whether the default collection is locked; nullopt with `err` set on failure.
std::optional<bool> default_locked(const SecretApi& a, SecretService* service, Deadline& d,
                                   GError** err) {
  // The collection's items are not loaded, as only its lock state is wanted.
  SecretCollection* c =
      a.collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                  d.get(), err);
  if (!c) {
    // Null can mean a failure or that there is no such collection, and only `*err` tells them
    // apart, so it must be null on entry.
    if (*err) return std::nullopt;
    return false;  // no default collection yet: the service creates one on store
  }
  bool locked = a.collection_get_locked(c);
  a.object_unref(c);
  return locked;
}

}  // namespace

// The first unlocked item that holds a 32-byte key wins. Without one, a locked item or a locked
// default collection gives locked and not absent, because on absent user_key() goes on to store a
// key, which could displace one that is merely hidden.
Outcome find_key() {
  return with_service([](const SecretApi& a, SecretService* service, Deadline& d) {
    GError* err = nullptr;
    GList* items = search_items(a, service, d, &err);
    if (err) return from_error(a, d, err);
    Outcome out;
    out.state = State::absent;
    bool any_locked = false;
    for (GList* l = items; l && out.state != State::found; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      // A locked item cannot be read, but a later unlocked one may still hold the key, so the
      // search goes on.
      if (a.item_get_locked(item)) {
        any_locked = true;
        continue;
      }
      SecretValue* value = a.item_get_secret(item);
      if (!value) continue;
      gsize len = 0;
      const gchar* hex = a.value_get(value, &len);
      // 64 hex digits give the 32 bytes required below; other lengths and text that is not hex
      // count as damaged. A null value becomes empty text.
      auto key = crypto::hex_decode(std::string_view(hex ? hex : "", hex ? len : 0));
      a.value_unref(value);
      if (key && key->size() == 32) {
        out.state = State::found;
        // Copied and wiped: g++ 12 misreads a move out of the expected value as
        // reading past its end (-Warray-bounds).
        out.key.assign(key->data(), key->size());
        crypto::secure_wipe(*key);
      } else {
        if (key) crypto::secure_wipe(*key);
        // The state is left alone: a later good item can still be found, and damaged items by
        // themselves end as absent unless something is locked.
        out.detail = "the keyring holds a damaged key";
        log::warn(LOG_TARGET, "[Protect] The login keyring holds a damaged key item; ignored");
      }
    }
    // The key has been copied out by now, so the items can be released ahead of all the returns
    // below.
    free_items(a, items);
    if (out.state == State::found) return out;
    if (any_locked) {
      out.state = State::locked;
      return out;
    }
    // Nothing of ours: a locked default collection may still hide it.
    auto locked = default_locked(a, service, d, &err);
    if (!locked) return from_error(a, d, err);
    if (*locked) out.state = State::locked;
    return out;
  });
}

// Writes the key to the default collection, where libsecret updates an item with the same
// attributes instead of adding a second one. Found here means only that the store was reported as
// done; keep_in_keyring() does the reading back.
Outcome store_key(std::string_view key) {
  return with_service([key](const SecretApi& a, SecretService* service, Deadline& d) {
    GError* err = nullptr;
    auto locked = default_locked(a, service, d, &err);
    if (!locked) return from_error(a, d, err);
    Outcome out;
    if (*locked) {
      out.state = State::locked;  // storing would prompt; never from here
      return out;
    }
    // The password call takes zero-terminated text, and a raw key may contain zero bytes; as hex,
    // 32 bytes become 64 digits.
    std::string hex = crypto::hex_encode(key);
    std::string user = user_attribute();
    // These attributes have to equal those in search_items(), or find_key() would not see the
    // item. The null ends the argument list.
    bool stored = a.password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, KEY_LABEL,
                                        hex.c_str(), d.get(), &err, "application", APPLICATION,
                                        "user", user.c_str(), nullptr);
    crypto::secure_wipe(hex);
    if (!stored) return from_error(a, d, err);
    out.state = State::found;
    return out;
  });
}

namespace testing {

// Deletes each matching item. True also when there was nothing to delete; a missing service, a
// time-out or a failed deletion leaves another state and gives false, and items deleted before the
// failure stay deleted.
bool remove_key() {
  auto out = with_service([](const SecretApi& a, SecretService* service, Deadline& d) {
    GError* err = nullptr;
    GList* items = search_items(a, service, d, &err);
    if (err) return from_error(a, d, err);
    Outcome o;
    o.state = State::absent;
    for (GList* l = items; l; l = l->next) {
      if (!a.item_delete_sync(static_cast<SecretItem*>(l->data), d.get(), &err)) {
        // from_error() frees only the error, so the list has to be released here first.
        free_items(a, items);
        return from_error(a, d, err);
      }
    }
    free_items(a, items);
    return o;
  });
  return out.state == State::absent;
}

// Locks the default collection so that the locked outcomes can be brought about. A missing default
// collection gives false, like an error.
bool lock_default_collection() {
  auto out = with_service([](const SecretApi& a, SecretService* service, Deadline& d) {
    GError* err = nullptr;
    SecretCollection* c = a.collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, d.get(), &err);
    if (!c) return from_error(a, d, err);
    // A list of one node on the stack, so there is nothing to pass to list_free(); the
    // collection's own reference is released below.
    GList one{c, nullptr, nullptr};
    // The list of objects actually locked is not asked for, so a failure is seen only through
    // `err`.
    a.service_lock_sync(service, &one, d.get(), nullptr, &err);
    a.object_unref(c);
    if (err) return from_error(a, d, err);
    Outcome o;
    o.state = State::locked;
    return o;
  });
  return out.state == State::locked;
}

}  // namespace testing

}  // namespace kiru::platform::keyring

#undef LOG_TARGET
