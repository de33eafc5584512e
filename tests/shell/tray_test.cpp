#include "shell/tray.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

// An application that has not run has no window and no icon; the handlers'
// look-ups show in how the process ends.
using ::testing::ExitedWithCode;

TEST(TrayHandlersDeathTest, ShowLooksUpTheMainWindowAndQuitEndsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DesktopApp app;
  EXPECT_EXIT(handle_tray_menu(app, "show"), ExitedWithCode(101), "main window");
  EXPECT_EXIT(handle_tray_menu(app, "quit"), ExitedWithCode(0), "");
  EXPECT_EXIT(handle_tray_click(app, TrayClick{TrayButton::kLeft, 3, 4}), ExitedWithCode(101),
              "main window");
}

TEST(TrayHandlers, OtherIdsAndButtonsDoNothing) {
  DesktopApp app;
  for (const char* id : {"Show", "QUIT", "show ", " quit", "", "hide", "quorin-companion"}) {
    handle_tray_menu(app, id);
  }
  handle_tray_click(app, TrayClick{TrayButton::kMiddle, 0, 0});
  handle_tray_click(app, TrayClick{TrayButton::kRight, 0, 0});
  SUCCEED();
}

TEST(TrayHandlersDeathTest, BuildWithoutDefaultIconStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DesktopApp app;
  EXPECT_EXIT((void)build_tray(app), ExitedWithCode(101), "application icon");
}

}  // namespace
}  // namespace qd
