/*
 * Runs a D-Bus daemon and a gnome-keyring daemon of its own for tests, with their files under a
 * temporary folder. StartBus has to come first, because it sets address_, which the keyring, the
 * prompter and the name checks connect to. Start steps return false on failure and leave the
 * reason in problem_. RunChildTest reruns one test of the same program in a child process, where a
 * different environment can apply, and ChildTestPassed judges the result. LockLoginCollection
 * instead works through the calling process's own secret service connection.
 */
#include "testing/keyring_session.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace hollvane::testing {
namespace {

using namespace std::chrono_literals;

struct ConnectionUnref {
  void operator()(GDBusConnection* c) const {
    if (c != nullptr) g_object_unref(c);
  }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionUnref>;

// A connection of our own to the bus at `address`, never the process's
// shared session connection.
ConnectionPtr Connect(const std::string& address) {
  GError* err = nullptr;
  // The message bus flag makes GDBus send the Hello call that a bus requires before other calls.
  // On failure the result is a null pointer, which callers check.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_clear_error(&err);
  return ConnectionPtr(c);
}

bool HasOwner(GDBusConnection* c, const std::string& name) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  g_clear_error(&err);
  // A failed or timed-out call counts as "no owner", so WaitForBusName simply tries again until
  // its deadline.
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool RequestName(GDBusConnection* c, const char* name) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name, 4u /* DO_NOT_QUEUE */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  g_clear_error(&err);
  if (reply == nullptr) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // Other replies, including the one for a name this connection already owns, count as failure.
  return result == 1;  // primary owner
}

// The calls the keyring daemon makes on the desktop's system prompter.
const char kPrompterXml[] =
    "<node>"
    " <interface name='org.gnome.keyring.internal.Prompter'>"
    "  <method name='BeginPrompting'><arg name='callback' type='o' direction='in'/></method>"
    "  <method name='StopPrompting'><arg name='callback' type='o' direction='in'/></method>"
    " </interface>"
    "</node>";

}  // namespace

bool SharedTestKeyringAvailable() {
  const char* home = std::getenv("HOLLVANE_TEST_KEYRING_HOME");
  // An empty home counts as unset.
  return home != nullptr && *home != '\0' && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

// Looks before it checks the deadline, so a timeout of zero still makes one query. A bus that
// cannot be reached gives false at once, without waiting.
bool WaitForBusName(const std::string& address, const std::string& name, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  ConnectionPtr c = Connect(address);
  if (!c) return false;
  while (true) {
    if (HasOwner(c.get(), name)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The silent prompter: its own connection, served by a main loop on its own
// thread.
struct PrivateKeyringSession::Prompter {
  ConnectionPtr conn;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  // Borrowed from the session, which resets its prompter before its own members go.
  std::atomic<bool>* requested = nullptr;

  // The order matters: the loop is told to quit and woken, then the thread is joined, and only
  // then are the connection, loop and context released, since the thread uses all three until it
  // ends.
  ~Prompter() {
    if (loop != nullptr) {
      g_main_loop_quit(loop);
      g_main_context_wakeup(context);
    }
    if (thread.joinable()) thread.join();
    if (conn) g_dbus_connection_close_sync(conn.get(), nullptr, nullptr);
    conn.reset();
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_main_context_unref(context);
  }

  static void OnCall(GDBusConnection* c, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Prompter*>(data);
    // Say yes to starting a prompt and then never show it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // exchange lets only the first BeginPrompting claim kPromptShownName. Owning that name makes
    // the prompt visible to anyone on the bus, for example through WaitForBusName.
    if (g_strcmp0(method, "BeginPrompting") == 0 && !self->requested->exchange(true)) {
      RequestName(c, kPromptShownName);
    }
  }
};

PrivateKeyringSession::PrivateKeyringSession() = default;

PrivateKeyringSession::~PrivateKeyringSession() {
  // The bus goes last, because the prompter and the keyring are both its clients.
  prompter_.reset();
  keyring_.Stop();
  bus_.Stop();
}

bool PrivateKeyringSession::StartBus() {
  // The socket is created inside the temporary folder, and the open policy lets clients own the
  // names this session relies on, such as org.freedesktop.secrets.
  std::filesystem::path config = dir_.Write(
      "bus.conf",
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:dir=" + dir_.str() + "</listen>\n"
      "  <auth>EXTERNAL</auth>\n"
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n");
  // --nofork keeps the daemon in the process that bus_ started, so Stop reaches it.
  // --print-address=1 writes the chosen address to standard output, where ReadLine picks it up.
  if (!bus_.Start({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"},
                  {}, true)) {
    problem_ = "cannot start dbus-daemon";
    return false;
  }
  std::optional<std::string> line = bus_.ReadLine(10s);
  if (!line || line->empty()) {
    problem_ = "dbus-daemon printed no address";
    return false;
  }
  address_ = *line;
  return true;
}

bool PrivateKeyringSession::StartKeyring(const std::string& password) {
  std::filesystem::create_directories(dir_.path() / "data");
  std::filesystem::create_directories(dir_.path() / "run");
  ProcessOptions options;
  // The separate data and runtime folders keep this daemon away from the keyrings and sockets of
  // the user running the tests.
  options.env = {{"DBUS_SESSION_BUS_ADDRESS", address_},
                 {"XDG_DATA_HOME", (dir_.path() / "data").string()},
                 {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()}};
  // With --unlock the daemon reads the password for the login keyring from standard input.
  options.input = password;
  if (!keyring_.Start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, options)) {
    problem_ = "cannot start gnome-keyring-daemon";
    return false;
  }
  // A started process is not yet a usable service, so success is reported only once the name has
  // an owner.
  if (!WaitForBusName(address_, "org.freedesktop.secrets", 10s)) {
    problem_ = "gnome-keyring did not appear on the private bus";
    return false;
  }
  return true;
}

void PrivateKeyringSession::StopKeyring() {
  keyring_.Stop();
  // The bus forgets the name when the daemon's connection goes.
  for (int i = 0; i < 250 && WaitForBusName(address_, "org.freedesktop.secrets", 0ms); ++i) {
    std::this_thread::sleep_for(20ms);
  }
}

bool PrivateKeyringSession::StartSilentPrompter() {
  auto p = std::make_unique<Prompter>();
  p->requested = &prompt_requested_;
  p->conn = Connect(address_);
  if (!p->conn) {
    problem_ = "cannot connect to the private bus";
    return false;
  }
  p->context = g_main_context_new();
  p->loop = g_main_loop_new(p->context, FALSE);
  std::mutex mu;
  std::condition_variable cv;
  int registered = 0;  // 0 pending, 1 ok, -1 failed
  Prompter* raw = p.get();
  p->thread = std::thread([raw, &mu, &cv, &registered] {
    // GDBus delivers calls to the context that is the thread default at registration. Without this
    // push before it, OnCall would not run on the loop started below.
    g_main_context_push_thread_default(raw->context);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPrompterXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&Prompter::OnCall, nullptr, nullptr, {}};
    guint id = g_dbus_connection_register_object(raw->conn.get(), "/org/gnome/keyring/Prompter",
                                                 node->interfaces[0], &vtable, raw, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The name is requested after the object is registered, so a caller that sees the name also
    // finds the object. A failed registration skips the request.
    bool ok = id != 0 && RequestName(raw->conn.get(), "org.gnome.keyring.SystemPrompter");
    {
      std::lock_guard<std::mutex> lock(mu);
      registered = ok ? 1 : -1;
    }
    cv.notify_all();
    // On failure the loop is never entered, so the thread runs to its end and can be joined.
    if (ok) g_main_loop_run(raw->loop);
    if (id != 0) g_dbus_connection_unregister_object(raw->conn.get(), id);
    g_main_context_pop_thread_default(raw->context);
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    // The thread holds references to mu, cv and registered on this stack, so the function must
    // wait for its report.
    cv.wait(lock, [&] { return registered != 0; });
  }
  bool ok = registered == 1;
  // Stored on failure too, so the same destructor path joins the thread and frees the rest.
  prompter_ = std::move(p);
  if (!ok) problem_ = "cannot serve the prompter on the private bus";
  return ok;
}

ProcessResult RunChildTest(const std::string& filter, std::map<std::string, std::optional<std::string>> env,
                           std::chrono::milliseconds timeout) {
  char self[4096];
  // readlink adds no terminator, so one byte of the buffer is kept back for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return ProcessResult{-1, false, "", "cannot find the test program"};
  self[n] = '\0';
  ProcessOptions options;
  options.env = std::move(env);
  options.timeout = timeout;
  return RunProcess({self, "--gtest_filter=" + filter}, options);
}

bool ChildTestPassed(const ProcessResult& r, const std::string& test_name) {
  // The exit code alone is not enough: a gtest filter that matches nothing also exits with 0, so
  // the OK line must be there.
  return r.exit_code == 0 && !r.timed_out && r.out.find("[       OK ] " + test_name) != std::string::npos;
}

bool LockLoginCollection() {
  GError* err = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  g_clear_error(&err);
  if (s == nullptr) return false;
  SecretCollection* login = secret_collection_for_alias_sync(s, "login", SECRET_COLLECTION_NONE, nullptr, &err);
  g_clear_error(&err);
  gint locked = 0;
  if (login != nullptr) {
    // A one-element list on the stack, enough for a call that only reads it.
    GList objects = {login, nullptr, nullptr};
    locked = secret_service_lock_sync(s, &objects, nullptr, nullptr, &err);
    g_clear_error(&err);
    g_object_unref(login);
  }
  g_object_unref(s);
  // The call returns how many objects it locked. A missing login collection leaves 0, and so gives
  // false.
  return locked == 1;
}

}  // namespace hollvane::testing
