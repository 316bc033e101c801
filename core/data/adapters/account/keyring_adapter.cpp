#include "core/data/adapters/account/keyring_adapter.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/data/consts/errors.h"

namespace hollvane::adapters {
namespace {

constexpr char kLoginAlias[] = "login";
constexpr char kContentType[] = "text/plain; charset=utf8";

using Bytes = std::vector<uint8_t>;

// --- GLib ownership --------------------------------------------------------

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// A list of SecretItem references, freed with the list.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The error of a failed libsecret call. Its cause is not passed on: callers
// only need to know that the keyring cannot be used now.
struct GErrorSlot {
  GError* err = nullptr;
  ~GErrorSlot() { g_clear_error(&err); }
  GError** out() {
    g_clear_error(&err);
    return &err;
  }
};

Error Unavailable() { return consts::ErrKeyringUnavailable; }

// --- Cancellation ----------------------------------------------------------

// The GCancellable that every libsecret call of one operation takes, cancelled
// when the caller's context is cancelled or its deadline passes. Cancelling it
// also dismisses an unlock prompt that is waiting for the user, so a keyring
// call never outlives the work that asked for it (shutdown cannot hang on an
// unanswered prompt).
class CallCancellable {
 public:
  explicit CallCancellable(const Context& ctx)
      : cancellable_(g_cancellable_new(), [](GCancellable* c) { g_object_unref(c); }) {
    // The callbacks hold their own reference: the context may run them while
    // this object is being destroyed.
    std::shared_ptr<GCancellable> c = cancellable_;
    on_cancel_ = ctx.OnCancel([c] { g_cancellable_cancel(c.get()); });
    if (std::optional<Context::Clock::time_point> deadline = ctx.Deadline()) {
      watcher_ = std::thread([this, c, at = *deadline] {
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_until(lock, at, [this] { return done_; })) g_cancellable_cancel(c.get());
      });
    }
  }
  CallCancellable(const CallCancellable&) = delete;
  CallCancellable& operator=(const CallCancellable&) = delete;
  ~CallCancellable() {
    on_cancel_.Reset();
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

  GCancellable* get() const { return cancellable_.get(); }

 private:
  std::shared_ptr<GCancellable> cancellable_;
  Context::Registration on_cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;  // guarded by mu_
  std::thread watcher_;
};

// --- Items -----------------------------------------------------------------

// D-Bus carries attribute values as UTF-8 strings without NUL.
bool ValidText(std::string_view s) {
  return s.find('\0') == std::string_view::npos && g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

AttributesPtr Attributes(std::string_view service, std::string_view key) {
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(t, g_strdup("service"), g_strndup(service.data(), service.size()));
  g_hash_table_insert(t, g_strdup("username"), g_strndup(key.data(), key.size()));
  return AttributesPtr(t);
}

std::string EncodeBase64(std::span<const uint8_t> value) {
  std::string text(sodium_base64_ENCODED_LEN(value.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), value.data(), value.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

// Standard base64 with "=" padding, nothing else; no value for anything else.
std::optional<Bytes> DecodeBase64(const char* text, size_t len) {
  Bytes out(len / 4 * 3 + 3);
  size_t out_len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text, len, nullptr, &out_len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text + len) {
    sodium_memzero(out.data(), out.size());
    return std::nullopt;
  }
  out.resize(out_len);
  return out;
}

// --- Unlocking ---------------------------------------------------------------
//
// The collection is unlocked with the Secret Service's own calls rather than
// libsecret's unlock helper: when that helper is cancelled while its prompt
// waits for the user it never returns (libsecret 0.20), which would hang
// shutdown on an unanswered prompt. Here the prompt is waited for in a main
// context of our own, and cancelling dismisses it.
//
//   Service.Unlock(ao objects) -> (ao unlocked, o prompt)   prompt "/" when none
//   Prompt.Prompt(s window_id)  then the signal  Prompt.Completed(b dismissed, v result)
//   Prompt.Dismiss()

constexpr char kBusName[] = "org.freedesktop.secrets";
constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";
constexpr char kPromptInterface[] = "org.freedesktop.Secret.Prompt";

struct PromptWait {
  bool completed = false;
  bool dismissed = true;
};

void OnPromptCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer data) {
  auto* wait = static_cast<PromptWait*>(data);
  gboolean dismissed = TRUE;
  GVariant* result = nullptr;
  if (g_variant_is_of_type(params, G_VARIANT_TYPE("(bv)"))) {
    g_variant_get(params, "(bv)", &dismissed, &result);
    if (result != nullptr) g_variant_unref(result);
  }
  wait->completed = true;
  wait->dismissed = dismissed;
}

gboolean OnCancelled(GCancellable*, gpointer) { return G_SOURCE_REMOVE; }

// Shows the prompt at `prompt_path` and waits for the user's answer or for
// `cancellable`. Runs in a main context of its own, made the thread's default
// for the wait.
Error RunPrompt(GDBusConnection* conn, const char* prompt_path, GCancellable* cancellable) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  PromptWait wait;
  guint subscription = g_dbus_connection_signal_subscribe(conn, nullptr, kPromptInterface, "Completed", prompt_path,
                                                          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &OnPromptCompleted,
                                                          &wait, nullptr);
  // Wakes the loop below when the caller's context ends.
  GSource* cancel_source = g_cancellable_source_new(cancellable);
  g_source_set_callback(cancel_source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&OnCancelled)), nullptr, nullptr);
  g_source_attach(cancel_source, context);

  GErrorSlot err;
  GVariant* shown = g_dbus_connection_call_sync(conn, kBusName, prompt_path, kPromptInterface, "Prompt",
                                                g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                                cancellable, err.out());
  if (shown != nullptr) {
    g_variant_unref(shown);
    while (!wait.completed && !g_cancellable_is_cancelled(cancellable)) g_main_context_iteration(context, TRUE);
  }
  if (!wait.completed) {
    // Take the prompt off the screen; nobody waits for the answer.
    g_dbus_connection_call(conn, kBusName, prompt_path, kPromptInterface, "Dismiss", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(conn, nullptr, nullptr);
  }
  g_source_destroy(cancel_source);
  g_source_unref(cancel_source);
  g_dbus_connection_signal_unsubscribe(conn, subscription);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!wait.completed || wait.dismissed) return Unavailable();
  return Error();
}

Error Unlock(SecretService* service, SecretCollection* collection, GCancellable* cancellable) {
  GDBusConnection* conn = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  GErrorSlot err;
  GVariant* reply = g_dbus_connection_call_sync(
      conn, kBusName, kServicePath, kServiceInterface, "Unlock", g_variant_new("(@ao)", g_variant_new_objv(&path, 1)),
      G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, err.out());
  if (reply == nullptr) return Unavailable();
  GVariant* unlocked = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(reply, "(@ao&o)", &unlocked, &prompt);
  bool done = g_variant_n_children(unlocked) > 0;
  std::string prompt_path = prompt;
  g_variant_unref(unlocked);
  g_variant_unref(reply);
  if (done) return Error();
  if (prompt_path == "/") return Unavailable();
  return RunPrompt(conn, prompt_path.c_str(), cancellable);
}

// A session with the Secret Service and the unlocked collection that holds
// the program's items.
struct Keyring {
  GObjectPtr<SecretService> service;
  GObjectPtr<SecretCollection> collection;
};

Result<Keyring> OpenUnlocked(GCancellable* cancellable) {
  GErrorSlot err;
  Keyring k;
  k.service.reset(secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr,
      SECRET_SERVICE_OPEN_SESSION, cancellable, err.out()));
  if (!k.service) return Unavailable();
  // The collection is opened by itself rather than loading every collection
  // with its items, which fails whenever another program removes an item
  // meanwhile.
  k.collection.reset(secret_collection_for_alias_sync(k.service.get(), kLoginAlias, SECRET_COLLECTION_NONE,
                                                      cancellable, err.out()));
  if (!k.collection) {
    if (err.err != nullptr) return Unavailable();
    k.collection.reset(secret_collection_for_alias_sync(k.service.get(), SECRET_COLLECTION_DEFAULT,
                                                        SECRET_COLLECTION_NONE, cancellable, err.out()));
    if (!k.collection) return Unavailable();
  }
  if (secret_collection_get_locked(k.collection.get())) {
    HV_RETURN_IF_ERROR(Unlock(k.service.get(), k.collection.get(), cancellable));
  }
  return k;
}

}  // namespace

Result<std::optional<Bytes>> KeyringAdapter::Get(const Context& ctx, std::string_view key) {
  if (ctx.Err() || !ValidText(service_) || !ValidText(key)) return Unavailable();
  CallCancellable cancel(ctx);
  HV_ASSIGN_OR_RETURN(Keyring k, OpenUnlocked(cancel.get()));
  AttributesPtr attrs = Attributes(service_, key);
  GErrorSlot err;
  ItemList found;
  found.items = secret_collection_search_sync(
      k.collection.get(), nullptr, attrs.get(),
      SECRET_SEARCH_LOAD_SECRETS, cancel.get(), err.out());
  if (err.err != nullptr) return Unavailable();
  if (found.items == nullptr) return std::optional<Bytes>();
  SecretItem* item = SECRET_ITEM(found.items->data);
  SecretValuePtr secret(secret_item_get_secret(item));
  if (!secret) {
    if (!secret_item_load_secret_sync(item, cancel.get(), err.out())) return Unavailable();
    secret.reset(secret_item_get_secret(item));
    if (!secret) return Unavailable();
  }
  gsize len = 0;
  const gchar* text = secret_value_get(secret.get(), &len);
  std::optional<Bytes> value = DecodeBase64(text, len);
  if (!value) return Unavailable();
  return value;
}

Error KeyringAdapter::Set(const Context& ctx, std::string_view key, std::span<const uint8_t> value) {
  if (ctx.Err() || !ValidText(service_) || !ValidText(key)) return Unavailable();
  CallCancellable cancel(ctx);
  HV_ASSIGN_OR_RETURN(Keyring k, OpenUnlocked(cancel.get()));
  std::string text = EncodeBase64(value);
  SecretValuePtr secret(secret_value_new(text.data(), static_cast<gssize>(text.size()), kContentType));
  sodium_memzero(text.data(), text.size());
  std::string label = "Password for '" + std::string(key) + "' on '" + service_ + "'";
  AttributesPtr attrs = Attributes(service_, key);
  GErrorSlot err;
  // The service swaps the item with the same attributes in one step, so a
  // failed write leaves the old value in place.
  GObjectPtr<SecretItem> item(secret_item_create_sync(k.collection.get(), nullptr, attrs.get(), label.c_str(),
                                                      secret.get(), SECRET_ITEM_CREATE_REPLACE, cancel.get(),
                                                      err.out()));
  if (!item) return Unavailable();
  return Error();
}

Error KeyringAdapter::Delete(const Context& ctx, std::string_view key) {
  if (ctx.Err() || !ValidText(service_) || !ValidText(key)) return Unavailable();
  CallCancellable cancel(ctx);
  HV_ASSIGN_OR_RETURN(Keyring k, OpenUnlocked(cancel.get()));
  AttributesPtr attrs = Attributes(service_, key);
  GErrorSlot err;
  ItemList found;
  found.items = secret_collection_search_sync(k.collection.get(), nullptr, attrs.get(),
                                              SECRET_SEARCH_ALL,
                                              cancel.get(), err.out());
  if (err.err != nullptr) return Unavailable();
  for (GList* l = found.items; l != nullptr; l = l->next) {
    if (!secret_item_delete_sync(SECRET_ITEM(l->data), cancel.get(), err.out())) return Unavailable();
  }
  return Error();
}

}  // namespace hollvane::adapters
