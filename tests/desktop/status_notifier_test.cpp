/*
 * Runs the StatusNotifier on a real session bus, with a TestWatcher standing in for the panel's
 * registry. The tests cover registration, re-registration after a watcher restart, the item's
 * properties, the menu layout, clicks and menu events, destruction from inside a callback,
 * rejected settings and pixel byte order. The fixture gives each test a 2 x 1 picture and two menu
 * entries, and records the callbacks in menu_ids_ and clicks_. Calls reach the item from the
 * watcher's own connection, as a panel's would.
 */
#include "platform/desktop/status_notifier.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/session_bus.h"

namespace qd {
namespace {

using test::call;
using test::CallResult;
using test::pump_for;
using test::pump_until;
using test::TestWatcher;

// The item interface, the menu interface and the standard properties interface, as named on the
// bus.
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";
constexpr const char* kProps = "org.freedesktop.DBus.Properties";

class StatusNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr) << "these tests need a session bus (run under dbus-run-session)";
    // A 2 x 1 picture with distinct bytes shows the byte order.
    settings_.id = "quorin-companion";
    settings_.rgba = {1, 2, 3, 4, 250, 251, 252, 0};
    settings_.width = 2;
    settings_.height = 1;
    settings_.entries = {{"show", "Show Quorin Divediziz", true}, {"quit", "Quit", true}};
    settings_.on_menu = [this](const std::string& id) { menu_ids_.push_back(id); };
    settings_.on_click = [this](const TrayClick& click) { clicks_.push_back(click); };
  }
  void TearDown() override {
    // The item is released while the fixture still holds its reference to the bus.
    item_.reset();
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  void create_item() {
    auto created = StatusNotifier::create(bus_, settings_);
    ASSERT_TRUE(created.ok()) << created.error();
    item_ = std::move(*created);
  }

  // Calls the item as the panel would, from the watcher's connection.
  void host_call(const char* path, const char* interface, const char* method, GVariant* params,
                 CallResult& out) {
    // The call leaves from the watcher's connection, so the item sees a separate bus client, not
    // itself.
    call(watcher_.connection(), item_->bus_name(), path, interface, method, params, out);
  }

  GDBusConnection* bus_ = nullptr;
  TestWatcher watcher_;
  StatusNotifierSettings settings_;
  std::unique_ptr<StatusNotifier> item_;
  std::vector<std::string> menu_ids_;
  std::vector<TrayClick> clicks_;
};

TEST_F(StatusNotifierTest, RegistersWithARunningWatcher) {
  watcher_.start();
  create_item();
  // Registration arrives asynchronously, so the main loop is pumped until the watcher has recorded
  // it.
  ASSERT_TRUE(pump_until([&] { return !watcher_.registered().empty(); }));
  EXPECT_EQ(watcher_.registered().front(), item_->bus_name());
  // rfind at position 0 is a prefix test on the item's bus name.
  EXPECT_EQ(item_->bus_name().rfind("org.kde.StatusNotifierItem-", 0), 0u);
}

TEST_F(StatusNotifierTest, WithoutWatcherWaitsAndRegistersWhenOneAppears) {
  create_item();
  // With no watcher for 200 ms, the item must keep waiting rather than fail.
  pump_for(std::chrono::milliseconds(200));
  watcher_.start();
  ASSERT_TRUE(pump_until([&] { return !watcher_.registered().empty(); }));
  EXPECT_EQ(watcher_.registered().back(), item_->bus_name());
  // A watcher that restarts gets the item again.
  watcher_.stop();
  pump_for(std::chrono::milliseconds(100));
  watcher_.start();
  // A second entry in registered() shows that the item registered again after the restart.
  ASSERT_TRUE(pump_until([&] { return watcher_.registered().size() >= 2; }));
  EXPECT_EQ(watcher_.registered().back(), item_->bus_name());
}

TEST_F(StatusNotifierTest, ItemProperties) {
  watcher_.start();
  create_item();
  CallResult all;
  host_call(StatusNotifier::kItemPath, kProps, "GetAll", g_variant_new("(s)", kItem), all);
  ASSERT_NE(all.reply, nullptr) << all.error;
  // GetAll answers a tuple holding one dictionary; child 0 is that dictionary.
  GVariant* props = g_variant_get_child_value(all.reply, 0);
  const auto text = [&](const char* key) {
    GVariant* v = g_variant_lookup_value(props, key, G_VARIANT_TYPE_STRING);
    std::string s = v != nullptr ? g_variant_get_string(v, nullptr) : "<absent>";
    if (v != nullptr) g_variant_unref(v);
    return s;
  };
  EXPECT_EQ(text("Id"), "quorin-companion");
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Status"), "Active");
  // The item leaves out Title and ToolTip altogether, rather than sending empty values.
  EXPECT_EQ(text("Title"), "<absent>");
  GVariant* tooltip = g_variant_lookup_value(props, "ToolTip", nullptr);
  EXPECT_EQ(tooltip, nullptr);

  // is_menu starts TRUE, so the false result proves the property was read.
  gboolean is_menu = TRUE;
  ASSERT_TRUE(g_variant_lookup(props, "ItemIsMenu", "b", &is_menu));
  EXPECT_FALSE(is_menu);
  const char* menu = nullptr;
  ASSERT_TRUE(g_variant_lookup(props, "Menu", "&o", &menu));
  EXPECT_STREQ(menu, StatusNotifier::kMenuPath);

  GVariant* pixmaps = g_variant_lookup_value(props, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  gsize n = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  // Each pixel's alpha moves to the front: RGBA 1,2,3,4 becomes 4,1,2,3, and 250,251,252,0 becomes
  // 0,250,251,252.
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + n),
            (std::vector<std::uint8_t>{4, 1, 2, 3, 0, 250, 251, 252}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
  g_variant_unref(props);
}

TEST_F(StatusNotifierTest, MenuLayoutAndProperties) {
  watcher_.start();
  // The third entry checks that its underscore is doubled in the label and that a disabled entry
  // is reported as disabled.
  settings_.entries.push_back({"under_score", "A_B", false});
  create_item();
  CallResult layout;
  host_call(StatusNotifier::kMenuPath, kMenu, "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), layout);
  ASSERT_NE(layout.reply, nullptr) << layout.error;
  const test::MenuEntry root = test::menu_layout(layout.reply);
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.children_display, "submenu");
  ASSERT_EQ(root.children.size(), 3u);
  const struct {
    gint32 id;
    const char* label;
    bool enabled;
  } expected[] = {{1, "Show Quorin Divediziz", true}, {2, "Quit", true}, {3, "A__B", false}};
  for (std::size_t i = 0; i < 3; ++i) {
    const test::MenuEntry& entry = root.children[i];
    EXPECT_EQ(entry.id, expected[i].id);
    EXPECT_EQ(entry.label, expected[i].label);
    EXPECT_EQ(entry.enabled, expected[i].enabled);
    EXPECT_TRUE(entry.children.empty());
  }

  // Depth 0 gives the root alone; a named property list filters.
  CallResult shallow;
  host_call(StatusNotifier::kMenuPath, kMenu, "GetLayout",
            g_variant_new("(ii^as)", 0, 0, (const char* const[]){"label", nullptr}), shallow);
  ASSERT_NE(shallow.reply, nullptr) << shallow.error;
  EXPECT_TRUE(test::menu_layout(shallow.reply).children.empty());

  CallResult group;
  host_call(
      StatusNotifier::kMenuPath, kMenu, "GetGroupProperties",
      g_variant_new("(@ai^as)",
                    g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, (const gint32[]){2, 7}, 2, 4),
                    (const char* const[]){"label", nullptr}),
      group);
  ASSERT_NE(group.reply, nullptr) << group.error;
  gchar* printed = g_variant_print(group.reply, FALSE);
  EXPECT_STREQ(printed, "([(2, {'label': <'Quit'>})],)");
  g_free(printed);

  CallResult about;
  host_call(StatusNotifier::kMenuPath, kMenu, "AboutToShow", g_variant_new("(i)", 0), about);
  ASSERT_NE(about.reply, nullptr) << about.error;

  CallResult version;
  host_call(StatusNotifier::kMenuPath, kProps, "Get", g_variant_new("(ss)", kMenu, "Version"),
            version);
  ASSERT_NE(version.reply, nullptr) << version.error;
  printed = g_variant_print(version.reply, FALSE);
  // The menu interface reports version 3.
  EXPECT_STREQ(printed, "(<uint32 3>,)");
  g_free(printed);
}

TEST_F(StatusNotifierTest, ClicksAndMenuEventsReachTheCallbacks) {
  watcher_.start();
  create_item();
  CallResult r1, r2, r3, r4, r5, r6, r7;
  host_call(StatusNotifier::kItemPath, kItem, "Activate", g_variant_new("(ii)", 10, 20), r1);
  host_call(StatusNotifier::kItemPath, kItem, "SecondaryActivate", g_variant_new("(ii)", 1, 2), r2);
  host_call(StatusNotifier::kItemPath, kItem, "ContextMenu", g_variant_new("(ii)", 1, 2), r3);
  // Activate records a left click with its coordinates and SecondaryActivate records a middle
  // click. ContextMenu records nothing, which leaves two clicks.
  ASSERT_EQ(clicks_.size(), 2u);
  EXPECT_EQ(clicks_[0].button, TrayButton::kLeft);
  EXPECT_EQ(clicks_[0].x, 10);
  EXPECT_EQ(clicks_[0].y, 20);
  EXPECT_EQ(clicks_[1].button, TrayButton::kMiddle);

  const guint32 now = 0;
  host_call(StatusNotifier::kMenuPath, kMenu, "Event",
            g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), now), r4);
  host_call(StatusNotifier::kMenuPath, kMenu, "Event",
            g_variant_new("(isvu)", 1, "hovered", g_variant_new_int32(0), now), r5);
  host_call(StatusNotifier::kMenuPath, kMenu, "Event",
            g_variant_new("(isvu)", 9, "clicked", g_variant_new_int32(0), now), r6);
  // An event for the unknown id 9 gets an error reply. The hover on id 1 reaches no callback, so
  // only the click on id 2 ("quit") is recorded.
  EXPECT_EQ(r6.reply, nullptr);
  EXPECT_EQ(menu_ids_, std::vector<std::string>{"quit"});

  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events, "(isvu)", 1, "clicked", g_variant_new_int32(0), now);
  g_variant_builder_add(&events, "(isvu)", 5, "clicked", g_variant_new_int32(0), now);
  host_call(StatusNotifier::kMenuPath, kMenu, "EventGroup", g_variant_new("(a(isvu))", &events),
            r7);
  ASSERT_NE(r7.reply, nullptr) << r7.error;
  gchar* printed = g_variant_print(r7.reply, FALSE);
  // EventGroup answers the ids it could not find, here [5], and still delivers the click on id 1
  // ("show").
  EXPECT_STREQ(printed, "([5],)");
  g_free(printed);
  EXPECT_EQ(menu_ids_, (std::vector<std::string>{"quit", "show"}));
}

// "Quit" may end the item from inside its own callback.
TEST_F(StatusNotifierTest, CallbackMayDestroyTheItem) {
  watcher_.start();
  settings_.on_menu = [this](const std::string& id) {
    menu_ids_.push_back(id);
    // Destroys the item while it is still handling this event; the call must return without
    // touching the freed item.
    item_.reset();
  };
  create_item();
  // The name is kept, since item_ is gone after the event.
  const std::string name = item_->bus_name();
  CallResult r;
  call(watcher_.connection(), name, StatusNotifier::kMenuPath, kMenu, "Event",
       g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u), r);
  EXPECT_EQ(menu_ids_, std::vector<std::string>{"quit"});
  EXPECT_EQ(item_, nullptr);
  CallResult after;
  call(watcher_.connection(), name, StatusNotifier::kItemPath, kItem, "Activate",
       g_variant_new("(ii)", 0, 0), after);
  // Once destroyed, the item no longer answers Activate, and no click is recorded.
  EXPECT_EQ(after.reply, nullptr);
  EXPECT_TRUE(clicks_.empty());
}

TEST(StatusNotifierSettingsCheck, RejectsAPictureOfTheWrongSizeAndNoBus) {
  StatusNotifierSettings settings;
  // A 2 x 2 picture needs 16 bytes, so 15 makes create fail.
  settings.rgba.assign(15, 0);
  settings.width = 2;
  settings.height = 2;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  EXPECT_FALSE(StatusNotifier::create(bus, settings).ok());
  // A null bus fails as well, even with default settings.
  EXPECT_FALSE(StatusNotifier::create(nullptr, StatusNotifierSettings{}).ok());
  g_object_unref(bus);
}

TEST(ArgbConversion, NetworkByteOrder) {
  // Each 4-byte pixel is reordered the same way: 10,20,30,40 becomes 40,10,20,30.
  EXPECT_EQ(rgba_to_argb32_network({10, 20, 30, 40, 1, 2, 3, 255}),
            (std::vector<std::uint8_t>{40, 10, 20, 30, 255, 1, 2, 3}));
}

}  // namespace
}  // namespace qd
