/*
 * Decides over the session bus whether this launch is the running copy. decide() connects to the
 * bus and registers a HandOver receiver at the object path derived from the identifier. It then
 * asks the bus for the identifier's name without queuing. If it gets the name, its Impl lives on
 * inside the returned SingleInstance. If another copy owns the name, hand_over() sends that owner
 * the command line, the working folder and a monotonic deadline. The owner's on_method_call
 * answers whether it took the launch and only then runs on_later_launch. Impl's destructor
 * unregisters the receiver and releases the name if it owns it.
 */
#include "platform/desktop/single_instance.h"

#include <gio/gio.h>

#include <memory>
#include <optional>

#include "platform/ascii.h"
#include "platform/gobject_ptr.h"
#include "platform/thread_check.h"

namespace qd {

namespace {

// Both ends are this program; the message is its own, on the interface the
// program names.
constexpr char kMethod[] = "HandOver";
// Arguments and the working folder travel as raw byte arrays, which are free of the UTF-8 rule
// that D-Bus strings carry. The deadline is a signed 64-bit microsecond value, and the answer is
// one boolean.
constexpr char kMethodIntrospection[] =
    "<method name='HandOver'>"
    "<arg type='aay' name='arguments' direction='in'/>"
    "<arg type='ay' name='cwd' direction='in'/>"
    "<arg type='x' name='deadline' direction='in'/>"
    "<arg type='b' name='taken' direction='out'/>"
    "</method>";

// The running copy takes a hand-over only while its answer has this long left
// to reach the waiting launch.
constexpr gint64 kAnswerMarginUs = 500 * 1000;

// Flags and answers of org.freedesktop.DBus.RequestName.
constexpr guint32 kDoNotQueue = 4;
// request_name counts only these two answers as ownership; every other answer means another
// connection holds the name.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// The identifier as an object path, as GApplication forms it:
// "com.example.my-app" -> "/com/example/my_app".
std::string object_path(const std::string& identifier) {
  std::string path = "/";
  bool element_start = true;
  for (char c : identifier) {
    if (c == '.') {
      path += '/';
      element_start = true;
      continue;
    }
    // An element that starts with a digit gets a leading underscore, and '-' becomes '_':
    // "org.2d.app" gives "/org/_2d/app". Every other character passes through unchanged.
    if (element_start && is_ascii_digit(c)) path += '_';
    path += c == '-' ? '_' : c;
    element_start = false;
  }
  return path;
}

// Returns the error's message and frees the error, so each GError must be passed here exactly
// once. A null error gives "unknown error".
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

// Everything the running copy keeps alive: the bus connection, the name and the object path, the
// parsed introspection used for the registration, and the registration id. owns_name turns true
// only after RequestName reports ownership, so the destructor releases only a name that was
// actually held.
struct SingleInstance::Impl {
  GPtr<GDBusConnection> bus;
  std::string name;
  std::string path;
  std::string interface;
  struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
  };
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node;  // the receiver's introspection
  guint registration = 0;
  bool owns_name = false;
  LaterLaunch on_later_launch;
  ThreadCheck thread;  // the thread that called decide()

  // Unregistering first means no further HandOver is dispatched to this Impl. The release of the
  // name is fire-and-forget and is skipped when the connection has already closed.
  ~Impl() {
    thread.check("SingleInstance is dropped");
    if (registration != 0) g_dbus_connection_unregister_object(bus.get(), registration);
    if (owns_name && !g_dbus_connection_is_closed(bus.get())) {
      g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ReleaseName",
                             g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                             -1, nullptr, nullptr, nullptr);
    }
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);

  // True when this connection now owns the name; an error text when the bus
  // did not answer.
  std::optional<std::string> request_name(std::chrono::milliseconds wait, bool& owned);

  enum class HandOver { kTaken, kRefused, kNoAnswer, kCopyGone };
  HandOver hand_over(const LaunchRequest& launch, std::chrono::milliseconds wait,
                     std::string& note);
};

// `self` is the Impl that was given as user data at registration. Only HandOver is served; any
// other method gets UnknownMethod.
void SingleInstance::Impl::on_method_call(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar* method, GVariant* parameters,
                                          GDBusMethodInvocation* invocation, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  impl->thread.check("a later launch is received");
  if (g_strcmp0(method, kMethod) != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return;
  }
  gchar** arguments = nullptr;
  gchar* cwd = nullptr;
  gint64 deadline = 0;
  // ^aay yields a newly allocated, null-terminated string array and ^ay yields a newly allocated
  // string. Both are copied into the LaunchRequest and then freed.
  g_variant_get(parameters, "(^aay^ayx)", &arguments, &cwd, &deadline);
  LaunchRequest launch;
  for (gchar** arg = arguments; arg && *arg; ++arg) launch.args.emplace_back(*arg);
  launch.cwd = cwd ? cwd : "";
  g_strfreev(arguments);
  g_free(cwd);

  // Both ends read the same monotonic clock. Example: a caller waiting 2000 ms from time T sends
  // T+2,000,000. An answer at T+1,400,000 gives 1,900,000 ≤ 2,000,000, so the launch is taken. At
  // T+1,600,000 the sum is 2,100,000, so it is refused.
  const bool taken = g_get_monotonic_time() + kAnswerMarginUs <= deadline;
  // The answer goes first: the launch waits for nothing else.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", taken));
  // The callback runs only for a taken launch. A refused launch, which the caller then runs alone,
  // is never acted on here as well.
  if (taken && impl->on_later_launch) impl->on_later_launch(std::move(launch));
}

// A synchronous RequestName with do-not-queue gives an immediate yes or no instead of a place in a
// queue, and `wait` bounds the call in milliseconds. owns_name is only ever set, never cleared, so
// a refused second attempt cannot hide an earlier ownership from the destructor.
std::optional<std::string> SingleInstance::Impl::request_name(std::chrono::milliseconds wait,
                                                              bool& owned) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(wait.count()), nullptr, &error);
  if (!reply) return "the session bus did not give the name: " + take_error(error);
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  owned = answer == kPrimaryOwner || answer == kAlreadyOwner;
  owns_name = owns_name || owned;
  return std::nullopt;
}

// Sends this launch to the name's owner and classifies the outcome; `note` gets the reason text
// for every outcome except kTaken. NO_AUTO_START keeps the bus from starting a service to answer
// the call.
SingleInstance::Impl::HandOver SingleInstance::Impl::hand_over(const LaunchRequest& launch,
                                                               std::chrono::milliseconds wait,
                                                               std::string& note) {
  std::vector<const gchar*> arguments;
  for (const std::string& arg : launch.args) arguments.push_back(arg.c_str());
  // ^aay takes a null-terminated array of C strings, hence the trailing nullptr.
  arguments.push_back(nullptr);
  // The deadline is an absolute time in microseconds: now plus wait in milliseconds times 1000.
  // With the default 2000 ms, that is now plus 2,000,000.
  const gint64 deadline = g_get_monotonic_time() + wait.count() * 1000;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), name.c_str(), path.c_str(), interface.c_str(), kMethod,
      g_variant_new("(^aay^ayx)", arguments.data(), launch.cwd.c_str(), deadline),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(wait.count()),
      nullptr, &error);
  if (!reply) {
    // The copy ended between the name's answer and the call (or before it
    // could answer): the name may be free now.
    const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
    note = "the running copy did not answer (" + take_error(error) + ")";
    return gone ? HandOver::kCopyGone : HandOver::kNoAnswer;
  }
  gboolean taken = FALSE;
  g_variant_get(reply, "(b)", &taken);
  g_variant_unref(reply);
  // A false reply means the receiver found too little time left. The launch then goes on alone and
  // is not retried.
  if (!taken) note = "the running copy answered too late";
  return taken ? HandOver::kTaken : HandOver::kRefused;
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

// Every early return leaves the role at kLoneCopy with a note set. The partly built Impl is then
// destroyed, which undoes any registration already made.
SingleInstance::Decision SingleInstance::decide(const std::string& identifier,
                                                const std::string& interface,
                                                const LaunchRequest& launch,
                                                LaterLaunch on_later_launch,
                                                std::chrono::milliseconds wait) {
  Decision decision;
  GError* error = nullptr;
  // The connection is handed to impl->bus below, before any further step can fail.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    decision.note = "no session bus: " + take_error(error);
    return decision;
  }
  auto impl = std::make_unique<Impl>();
  impl->bus.reset(bus);
  impl->name = identifier;
  impl->path = object_path(identifier);
  impl->interface = interface;
  std::string xml =
      "<node><interface name='" + interface + "'>" + kMethodIntrospection + "</interface></node>";
  impl->node.reset(g_dbus_node_info_new_for_xml(xml.c_str(), &error));
  if (!impl->node) {
    decision.note = "cannot receive later launches: " + take_error(error);
    return decision;
  }
  impl->on_later_launch = std::move(on_later_launch);

  // The receiver is in place before the name is ours, so that no later launch
  // finds the name without it.
  static const GDBusInterfaceVTable vtable = {&Impl::on_method_call, nullptr, nullptr, {}};
  // impl.get() is the user data for on_method_call. It stays the same Impl address after impl
  // moves into the SingleInstance, because only the owning pointer moves.
  impl->registration = g_dbus_connection_register_object(
      bus, impl->path.c_str(), impl->node->interfaces[0], &vtable, impl.get(), nullptr, &error);
  if (impl->registration == 0) {
    decision.note = "cannot receive later launches: " + take_error(error);
    return decision;
  }

  // A second try only when the other copy ended while this launch asked it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool owned = false;
    if (auto failed = impl->request_name(wait, owned)) {
      decision.note = *failed;
      return decision;
    }
    if (owned) {
      decision.role = Role::kRunningCopy;
      // From here the Impl, with its registration and its name, lives as long as `receiver`.
      decision.receiver.reset(new SingleInstance(std::move(impl)));
      return decision;
    }
    switch (impl->hand_over(launch, wait, decision.note)) {
      case Impl::HandOver::kTaken:
        decision.role = Role::kHandedOver;
        return decision;
      case Impl::HandOver::kRefused:
      // Refused and unanswered launches go on alone, with the note that hand_over wrote.
      case Impl::HandOver::kNoAnswer:
        return decision;
      case Impl::HandOver::kCopyGone:
        break;
    }
  }
  return decision;
}

}  // namespace qd
