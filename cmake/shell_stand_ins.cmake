# Stand-ins for the shell's configuration, access rules and notification-area
# icon while they are built elsewhere: each is used only while its real header
# is absent. Drop this file and tests/stand_in/ once all three have landed.
foreach(part config access tray)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/shell/${part}.h)
    include_directories(BEFORE ${PROJECT_SOURCE_DIR}/tests/stand_in/${part})
    list(APPEND QD_GENERATED_SHELL_SOURCES ${PROJECT_SOURCE_DIR}/tests/stand_in/${part}/${part}_stand_in.cpp)
  endif()
endforeach()
