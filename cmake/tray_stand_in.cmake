# Stand-in for the web-view shell's application while it is built on another
# branch: used only when src/platform/desktop/desktop_app.h is absent. Drop
# this file and tests/stand_in/desktop_app/ once the real one has landed.
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/platform/desktop/desktop_app.h)
  include_directories(BEFORE ${PROJECT_SOURCE_DIR}/tests/stand_in/desktop_app)
  list(APPEND QD_GENERATED_SHELL_SOURCES ${PROJECT_SOURCE_DIR}/tests/stand_in/desktop_app/desktop_app_stand_in.cpp)
endif()
