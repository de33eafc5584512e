# Extras of the shell tests: the Brotli encoder and GdkPixbuf for the
# configuration tests, and the notification-area icon tests, which need a
# session bus of their own (dbus-run-session).
if(TARGET shell_tests)
  target_link_libraries(shell_tests PRIVATE PkgConfig::BROTLIENC PkgConfig::GTK)
endif()
