/*
 * Serves a notification-area icon over D-Bus as two objects, an item at kItemPath and its menu at
 * kMenuPath. One vtable serves both, and its callbacks route by interface name into one Impl.
 * create() checks the picture against its size, registers both objects, takes a bus name unique
 * within the process and watches for the watcher service, announcing the item each time that
 * service appears. Properties and layouts are built on demand from the stored settings. Item
 * clicks, and "clicked" events on enabled menu entries, reach the settings' callbacks only after
 * the D-Bus reply is sent, because a callback may destroy the notifier. The destructor undoes the
 * watch, both registrations and the name.
 */
#include "platform/desktop/status_notifier.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <utility>

namespace qd {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// Written from the published descriptions of the two interfaces. Title and
// ToolTip are left out: the item has neither.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Every GetLayout reports this same revision; nothing here changes the entries after create() and
// no LayoutUpdated signal is sent.
constexpr guint32 kLayoutRevision = 1;

// Numbers the icons made in this process so that each gets a distinct bus-name suffix. It is
// atomic, so concurrent create() calls still get different numbers.
std::atomic<int> g_item_count{0};

// dbusmenu labels mark an access key with "_"; a literal one is doubled.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    // "Save_as" becomes "Save__as", so the underscore is shown rather than taken as an access-key
    // mark.
    if (c == '_') out += '_';
  }
  return out;
}

bool wanted(const std::vector<std::string>& names, const char* name) {
  // An empty list of property names asks for all of them.
  if (names.empty()) return true;
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

std::vector<std::string> string_list(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter iter;
  const char* s = nullptr;
  // "&s" borrows each string from the variant, so each one is copied into a std::string while the
  // caller still holds the variant.
  g_variant_iter_init(&iter, as);
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

}  // namespace

// Reorders each 4-byte pixel from R,G,B,A to A,R,G,B, the byte order that IconPixmap carries. The
// bytes of an incomplete last pixel are dropped: 10 input bytes give 8 output bytes.
std::vector<std::uint8_t> rgba_to_argb32_network(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

// Holds its own reference on the bus, the parsed introspection, both registration ids, the watch
// id and the bus name. An empty bus_name means the name was never obtained, and the destructor
// then releases none.
struct StatusNotifier::Impl {
  GDBusConnection* bus = nullptr;
  StatusNotifierSettings settings;
  std::string bus_name;
  GDBusNodeInfo* node = nullptr;
  guint item_registration = 0;
  guint menu_registration = 0;
  guint watch = 0;

  ~Impl() {
    // The watch ends first so that on_watcher_appeared cannot reach a dying Impl. The node and the
    // bus reference go last, because the steps before them still use the bus.
    if (watch != 0) g_bus_unwatch_name(watch);
    if (item_registration != 0) g_dbus_connection_unregister_object(bus, item_registration);
    if (menu_registration != 0) g_dbus_connection_unregister_object(bus, menu_registration);
    if (!bus_name.empty() && !g_dbus_connection_is_closed(bus)) {
      g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ReleaseName",
                             g_variant_new("(s)", bus_name.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) g_object_unref(bus);
  }

  void register_with_watcher() {
    // No reply is awaited: a watcher that refuses or is gone changes nothing.
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }

  // --- the item ---

  GVariant* item_property(const char* name) {
    // Each read builds a fresh value. An unknown name gives nullptr, which on_property turns into
    // InvalidArgs.
    const std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(settings.id.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName") return g_variant_new_string("");
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(StatusNotifier::kMenuPath);
    if (n == "IconPixmap") {
      GVariantBuilder pixmaps;
      g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
      // With no picture, the pixmap list is empty instead of holding a zero-size image.
      if (!settings.rgba.empty()) {
        const std::vector<std::uint8_t> argb = rgba_to_argb32_network(settings.rgba);
        // g_variant_new_fixed_array copies the bytes, so `argb` may end with this scope; "@ay"
        // hands the new variant to the builder.
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&pixmaps, "(ii@ay)", settings.width, settings.height, bytes);
      }
      return g_variant_builder_end(&pixmaps);
    }
    return nullptr;
  }

  void item_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
    const std::string_view m = method;
    gint32 x = 0, y = 0;
    // The callback and the click are copied into locals before the reply. Only Activate (left
    // button) and SecondaryActivate (middle button) fill them; every other item method just gets
    // an empty reply.
    std::function<void(const TrayClick&)> on_click;
    TrayClick click{TrayButton::kLeft, 0, 0};
    if (m == "Activate" || m == "SecondaryActivate") {
      g_variant_get(params, "(ii)", &x, &y);
      click = TrayClick{m == "Activate" ? TrayButton::kLeft : TrayButton::kMiddle, x, y};
      on_click = settings.on_click;
    }
    // ContextMenu and Scroll: the host shows the menu; scrolling means nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (on_click) on_click(click);  // may destroy *this
  }

  // --- the menu: item 0 is the root, entry i has the id i + 1 ---

  bool valid_id(gint32 id) const {
    // Ids run from 0, the root, up to the entry count. With 3 entries, 0 through 3 are valid, and
    // -1 and 4 are not.
    return id >= 0 && static_cast<std::size_t>(id) <= settings.entries.size();
  }

  // Adds only the requested properties. The root has only children-display; an entry has type, its
  // escaped label, enabled and an always-true visible. Entries are indexed by id - 1, so callers
  // pass only ids that valid_id accepted.
  GVariant* menu_item_properties(gint32 id, const std::vector<std::string>& names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      if (wanted(names, "children-display")) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
      }
    } else {
      const TrayMenuEntry& entry = settings.entries[static_cast<std::size_t>(id - 1)];
      if (wanted(names, "type"))
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
      if (wanted(names, "label")) {
        g_variant_builder_add(&props, "{sv}", "label",
                              g_variant_new_string(menu_label(entry.text).c_str()));
      }
      if (wanted(names, "enabled")) {
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
      }
      if (wanted(names, "visible"))
        g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  // A depth of -1 means unlimited and 0 means the node alone. Only the root has children. With
  // entries a and b, layout(0, -1) gives (0, root props, [(1, a's props, []), (2, b's props,
  // [])]).
  GVariant* menu_layout(gint32 id, gint32 depth, const std::vector<std::string>& names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (std::size_t i = 0; i < settings.entries.size(); ++i) {
        g_variant_builder_add(
            &children, "v",
            menu_layout(static_cast<gint32>(i + 1), depth < 0 ? -1 : depth - 1, names));
      }
    }
    return g_variant_new("(i@a{sv}@av)", id, menu_item_properties(id, names),
                         g_variant_builder_end(&children));
  }

  // --- the menu's methods, one each; kMenuMethods below maps the names to them ---

  void get_layout(GVariant* params, GDBusMethodInvocation* invocation) {
    gint32 parent = 0, depth = 0;
    GVariant* names_v = nullptr;
    // "@as" returns a new reference to the names array, which is released right after the names
    // are copied.
    g_variant_get(params, "(ii@as)", &parent, &depth, &names_v);
    const std::vector<std::string> names = string_list(names_v);
    g_variant_unref(names_v);
    if (!valid_id(parent)) return invalid_id(invocation, parent);
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(u@(ia{sv}av))", kLayoutRevision, menu_layout(parent, depth, names)));
  }

  // Ids outside the range are silently left out; the reply lists the valid ids in the order they
  // were asked.
  void get_group_properties(GVariant* params, GDBusMethodInvocation* invocation) {
    GVariant* ids_v = nullptr;
    GVariant* names_v = nullptr;
    g_variant_get(params, "(@ai@as)", &ids_v, &names_v);
    const std::vector<std::string> names = string_list(names_v);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantIter iter;
    gint32 id = 0;
    g_variant_iter_init(&iter, ids_v);
    while (g_variant_iter_next(&iter, "i", &id)) {
      if (valid_id(id))
        g_variant_builder_add(&out, "(i@a{sv})", id, menu_item_properties(id, names));
    }
    g_variant_unref(ids_v);
    g_variant_unref(names_v);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  }

  void get_property(GVariant* params, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    if (!valid_id(id)) return invalid_id(invocation, id);
    // ref_sink takes the floating dictionary so it can be released after the lookup. A name that
    // menu_item_properties does not produce, such as "label" on the root, gives nullptr and so
    // InvalidArgs.
    GVariant* props = g_variant_ref_sink(menu_item_properties(id, {name}));
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(props);
    if (value == nullptr) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such property");
      return;
    }
    // "(v)" takes its own reference on the non-floating value from the lookup, so the lookup's
    // reference is released afterwards.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  }

  void event(GVariant* params, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    const char* event_id = nullptr;
    // Passing nullptr skips the event's data and timestamp.
    g_variant_get(params, "(i&svu)", &id, &event_id, nullptr, nullptr);
    if (!valid_id(id)) return invalid_id(invocation, id);
    std::function<void(const std::string&)> on_menu;
    std::string entry_id;
    take_event(id, event_id, on_menu, entry_id);
    // take_event fills only locals, so the reply goes out first and the callback, which may
    // destroy *this, runs last.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (on_menu) on_menu(entry_id);  // may destroy *this
  }

  void event_group(GVariant* params, GDBusMethodInvocation* invocation) {
    GVariantIter* iter = nullptr;
    g_variant_get(params, "(a(isvu))", &iter);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<std::string> chosen;
    std::function<void(const std::string&)> on_menu;
    gint32 id = 0;
    const char* event_id = nullptr;
    // g_variant_iter_loop frees the previous step's values itself, and "&s" borrows the event id.
    // Invalid ids are collected as idErrors and do not stop the other events.
    while (g_variant_iter_loop(iter, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
      if (!valid_id(id)) {
        g_variant_builder_add(&errors, "i", id);
        continue;
      }
      std::string entry_id;
      take_event(id, event_id, on_menu, entry_id);
      if (!entry_id.empty()) chosen.push_back(entry_id);
    }
    g_variant_iter_free(iter);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    if (on_menu) {
      // Callbacks run after the reply, one for each chosen entry in the order of the events.
      // on_menu is the same settings callback for every click, so it is copied once.
      for (const std::string& entry_id : chosen) on_menu(entry_id);  // may destroy *this
    }
  }

  void about_to_show(GVariant* params, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (!valid_id(id)) return invalid_id(invocation, id);
    // False: nothing needs updating before the menu opens.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  }

  void about_to_show_group(GVariant* params, GDBusMethodInvocation* invocation) {
    GVariant* ids_v = nullptr;
    g_variant_get(params, "(@ai)", &ids_v);
    GVariantBuilder updates, errors;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    GVariantIter iter;
    gint32 id = 0;
    g_variant_iter_init(&iter, ids_v);
    while (g_variant_iter_next(&iter, "i", &id)) {
      // The updates list stays empty; only out-of-range ids come back, as errors.
      if (!valid_id(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_unref(ids_v);
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(@ai@ai)", g_variant_builder_end(&updates), g_variant_builder_end(&errors)));
  }

  void menu_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation);

  // Only "clicked" on an enabled entry means anything.
  void take_event(gint32 id, const char* event, std::function<void(const std::string&)>& on_menu,
                  std::string& entry_id) {
    // The root, any event other than "clicked", and a disabled entry all leave both outputs
    // untouched. Callers have already checked the id's range.
    if (id == 0 || std::string_view(event) != "clicked") return;
    const TrayMenuEntry& entry = settings.entries[static_cast<std::size_t>(id - 1)];
    if (!entry.enabled) return;
    entry_id = entry.id;
    on_menu = settings.on_menu;
  }

  static void invalid_id(GDBusMethodInvocation* invocation, gint32 id) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               ("no menu item " + std::to_string(id)).c_str());
  }

  GVariant* menu_property(const char* name) {
    const std::string_view n = name;
    // Menu properties are fixed values; an unknown name gives nullptr and so InvalidArgs through
    // on_property.
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
};

namespace {

using Impl = StatusNotifier::Impl;

// Binds a menu method name to the Impl member that handles it, so menu_call can dispatch through a
// pointer to member.
struct MenuMethod {
  std::string_view name;
  void (Impl::*handle)(GVariant* params, GDBusMethodInvocation* invocation);
};

constexpr MenuMethod kMenuMethods[] = {
    {"GetLayout", &Impl::get_layout},
    {"GetGroupProperties", &Impl::get_group_properties},
    {"GetProperty", &Impl::get_property},
    {"Event", &Impl::event},
    {"EventGroup", &Impl::event_group},
    {"AboutToShow", &Impl::about_to_show},
    {"AboutToShowGroup", &Impl::about_to_show_group},
};

}  // namespace

void StatusNotifier::Impl::menu_call(const char* method, GVariant* params,
                                     GDBusMethodInvocation* invocation) {
  for (const MenuMethod& entry : kMenuMethods) {
    // A linear search over the table; a name found nowhere in it gets UnknownMethod below.
    if (entry.name == method) return (this->*entry.handle)(params, invocation);
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                             method);
}

namespace {

// Both objects are registered with the same Impl as user data, so the interface name alone decides
// between item and menu. Exceptions are caught here so that none crosses into the C library.
void on_method(GDBusConnection*, const char*, const char*, const char* interface,
               const char* method, GVariant* params, GDBusMethodInvocation* invocation,
               gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  try {
    if (std::string_view(interface) == kItemInterface) {
      impl->item_call(method, params, invocation);
    } else {
      impl->menu_call(method, params, invocation);
    }
  } catch (const std::exception& e) {
    // The invocation may already be answered; a callback's failure is dropped.
    g_warning("notification-area icon: %s", e.what());
  } catch (...) {
    g_warning("notification-area icon: unknown failure");
  }
}

// An exception or an unknown name both end in InvalidArgs through `error`.
GVariant* on_property(GDBusConnection*, const char*, const char*, const char* interface,
                      const char* name, GError** error, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  GVariant* value = nullptr;
  try {
    value = std::string_view(interface) == kItemInterface ? impl->item_property(name)
                                                          : impl->menu_property(name);
  } catch (...) {
    value = nullptr;
  }
  if (value == nullptr)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
  return value;
}

// Runs each time the watcher's name gains an owner, so a restarted watcher learns about the item
// again.
void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  static_cast<Impl*>(data)->register_with_watcher();
}

// There is no setter, so every property is read-only.
const GDBusInterfaceVTable kVTable = {on_method, on_property, nullptr, {}};

}  // namespace

Result<std::unique_ptr<StatusNotifier>> StatusNotifier::create(GDBusConnection* bus,
                                                               StatusNotifierSettings settings) {
  if (bus == nullptr) return fail("no session bus for the notification-area icon");
  // A non-empty picture needs a positive size and exactly width*height*4 bytes: 16×16 needs 1024.
  // An empty picture is allowed and gives an empty IconPixmap.
  if (!settings.rgba.empty() &&
      (settings.width <= 0 || settings.height <= 0 ||
       settings.rgba.size() != static_cast<std::size_t>(settings.width) *
                                   static_cast<std::size_t>(settings.height) * 4)) {
    return fail("the notification-area icon's picture does not match its size");
  }
  auto impl = std::make_unique<Impl>();
  // Takes its own reference on the bus, which ~Impl releases.
  impl->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  impl->settings = std::move(settings);

  GError* error = nullptr;
  impl->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  // Turns the pending GError into a failure text and clears it, so each step can reuse `error`.
  // Any early return destroys impl, which undoes the registrations already made.
  const auto failure = [&error](const char* what) {
    std::string text =
        std::string(what) + ": " + (error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(std::move(text));
  };
  if (impl->node == nullptr) return failure("notification-area icon interface");
  // Both objects share kVTable and the same Impl; on_method tells them apart by interface.
  impl->item_registration = g_dbus_connection_register_object(
      bus, kItemPath, g_dbus_node_info_lookup_interface(impl->node, kItemInterface), &kVTable,
      impl.get(), nullptr, &error);
  if (impl->item_registration == 0) return failure("cannot serve the notification-area icon");
  impl->menu_registration = g_dbus_connection_register_object(
      bus, kMenuPath, g_dbus_node_info_lookup_interface(impl->node, kMenuInterface), &kVTable,
      impl.get(), nullptr, &error);
  if (impl->menu_registration == 0) return failure("cannot serve the notification-area menu");

  // The item prefix followed by the process id and the running count: the second icon of process
  // 1234 ends in "-1234-2".
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                           std::to_string(++g_item_count);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) return failure("cannot name the notification-area icon");
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // Under do-not-queue, any answer other than primary ownership means the name is held elsewhere.
  if (result != 1 /* primary owner */)
    return fail("the notification-area icon's bus name is taken: " + name);
  // bus_name is set only here, so ~Impl releases a name only after it was actually obtained.
  impl->bus_name = name;

  // Called at once when a watcher runs, and whenever one appears later.
  impl->watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_watcher_appeared, nullptr, impl.get(), nullptr);
  // The Impl pointer that GDBus holds stays valid, because only its owner changes.
  return std::unique_ptr<StatusNotifier>(new StatusNotifier(std::move(impl)));
}

StatusNotifier::StatusNotifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusNotifier::~StatusNotifier() = default;

const std::string& StatusNotifier::bus_name() const { return impl_->bus_name; }

}  // namespace qd
