// Helpers for tests that talk over the session bus: asynchronous calls
// answered while the default main context is pumped, a test
// StatusNotifierWatcher that records the items that register with it, and the
// entries of a dbusmenu layout. Test thread only.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/main_loop.h"

namespace qd::test {

struct CallResult {
  GVariant* reply = nullptr;  // owned
  std::string error;          // D-Bus error name and message when reply is null
  ~CallResult() {
    if (reply != nullptr) g_variant_unref(reply);
  }
};

// A method call whose answer arrives while the default context is pumped.
inline void call(GDBusConnection* conn, const std::string& dest, const char* path,
                 const char* interface, const char* method, GVariant* params, CallResult& out) {
  bool done = false;
  struct Pending {
    CallResult* out;
    bool* done;
  };
  auto* pending = new Pending{&out, &done};
  g_dbus_connection_call(
      conn, dest.c_str(), path, interface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        p->out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr) {
          p->out->error = error->message;
          g_error_free(error);
        }
        *p->done = true;
        delete p;
      },
      pending);
  ASSERT_TRUE(pump_until([&] { return done; })) << method << " got no answer";
}

inline GDBusConnection* new_bus_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    ADD_FAILURE() << "no session bus: " << error->message;
    g_error_free(error);
    return nullptr;
  }
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (conn == nullptr) {
    ADD_FAILURE() << "cannot connect to the session bus: " << error->message;
    g_error_free(error);
  }
  return conn;
}

// Whether `name` has an owner on the bus of `conn` (the bus daemon answers).
inline bool name_has_owner(GDBusConnection* conn, const std::string& name) {
  CallResult result;
  call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
       "NameHasOwner", g_variant_new("(s)", name.c_str()), result);
  gboolean owned = FALSE;
  if (result.reply != nullptr) g_variant_get(result.reply, "(b)", &owned);
  return owned != FALSE;
}

// org.kde.StatusNotifierWatcher on its own connection, as a desktop's panel
// would run it. Records each RegisterStatusNotifierItem argument.
class TestWatcher {
 public:
  TestWatcher() : conn_(new_bus_connection()) {}
  ~TestWatcher() {
    stop();
    if (conn_ != nullptr) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }

  GDBusConnection* connection() const { return conn_; }
  const std::vector<std::string>& registered() const { return registered_; }

  // Serves the watcher object and takes the well-known name.
  void start() {
    static const char* kXml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' "
        "direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' "
        "direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "</interface></node>";
    GError* error = nullptr;
    node_ = g_dbus_node_info_new_for_xml(kXml, &error);
    ASSERT_NE(node_, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<TestWatcher*>(data);
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const char* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            self->registered_.emplace_back(service);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
           gpointer data) -> GVariant* {
          auto* self = static_cast<TestWatcher*>(data);
          const std::string_view n = name;
          if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (n == "ProtocolVersion") return g_variant_new_int32(0);
          std::vector<const char*> items;
          for (const auto& s : self->registered_) items.push_back(s.c_str());
          return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
        },
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(
        conn_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr, &error);
    ASSERT_NE(registration_, 0u) << error->message;
    CallResult owned;
    call(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
         "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), owned);
    ASSERT_NE(owned.reply, nullptr) << owned.error;
  }

  void stop() {
    if (registration_ != 0) {
      g_dbus_connection_unregister_object(conn_, registration_);
      registration_ = 0;
      CallResult released;
      call(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
           "ReleaseName", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), released);
    }
    if (node_ != nullptr) {
      g_dbus_node_info_unref(node_);
      node_ = nullptr;
    }
  }

 private:
  GDBusConnection* conn_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  std::vector<std::string> registered_;
};

// One entry of a dbusmenu layout as a panel reads it, with the entries below it.
struct MenuEntry {
  gint32 id = -1;
  std::string label;             // "" without one
  std::string children_display;  // "" without one
  std::optional<bool> enabled;
  std::vector<MenuEntry> children;
};

// The entry of one "(ia{sv}av)" layout node, and those below it.
inline MenuEntry menu_entry(GVariant* node) {
  MenuEntry entry;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &entry.id, &props, &children);
  const char* text = nullptr;
  if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
  if (g_variant_lookup(props, "children-display", "&s", &text)) entry.children_display = text;
  gboolean enabled = FALSE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled != FALSE;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    entry.children.push_back(menu_entry(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return entry;
}

// The root entry of a GetLayout reply ("(u(ia{sv}av))").
inline MenuEntry menu_layout(GVariant* reply) {
  GVariant* root = g_variant_get_child_value(reply, 1);
  MenuEntry entry = menu_entry(root);
  g_variant_unref(root);
  return entry;
}

}  // namespace qd::test
