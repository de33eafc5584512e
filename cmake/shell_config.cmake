# The compiled-in configuration: host tools that turn config/ and ui/ into
# generated sources of qd_shell (identity and window, access rules, the
# Brotli-compressed page files, the default window icon),
# and the PNG icon set that installation uses.
find_package(ZLIB REQUIRED)

set(QD_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(QD_ICON_DIR ${QD_GENERATED_DIR}/icons)
file(MAKE_DIRECTORY ${QD_GENERATED_DIR} ${QD_ICON_DIR})

add_executable(qd_config_gen tools/config_gen.cpp)
target_link_libraries(qd_config_gen PRIVATE nlohmann_json::nlohmann_json)
add_executable(qd_resolve_access tools/resolve_access.cpp)
target_link_libraries(qd_resolve_access PRIVATE nlohmann_json::nlohmann_json)
add_executable(qd_embed_page tools/embed_page.cpp)
target_link_libraries(qd_embed_page PRIVATE PkgConfig::BROTLIENC)
add_executable(qd_draw_icon tools/draw_icon.cpp)
target_link_libraries(qd_draw_icon PRIVATE ZLIB::ZLIB)

add_custom_command(
  OUTPUT ${QD_GENERATED_DIR}/app_config_data.cpp
  COMMAND qd_config_gen ${PROJECT_SOURCE_DIR}/config/app.json ${QD_GENERATED_DIR}/app_config_data.cpp
  DEPENDS qd_config_gen ${PROJECT_SOURCE_DIR}/config/app.json
  COMMENT "Generating the compiled-in configuration")

file(GLOB QD_PERMISSION_MANIFESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/permissions/*.json)
add_custom_command(
  OUTPUT ${QD_GENERATED_DIR}/access_table.cpp
  COMMAND qd_resolve_access ${QD_GENERATED_DIR}/access_table.cpp
          ${PROJECT_SOURCE_DIR}/config/capabilities/main.json ${QD_PERMISSION_MANIFESTS}
  DEPENDS qd_resolve_access ${PROJECT_SOURCE_DIR}/config/capabilities/main.json ${QD_PERMISSION_MANIFESTS}
  COMMENT "Resolving the access rules of the page")

# The page files are written alongside; a file that does not exist yet is left
# out of the table, and the glob makes the build reconfigure when one appears.
set(QD_PAGE_FILES
  /index.html ui/index.html
  /assets/index-BDBtPlgP.js ui/assets/index-BDBtPlgP.js
  /assets/index-CEo9O_aT.css ui/assets/index-CEo9O_aT.css)
file(GLOB_RECURSE QD_UI_PRESENT CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/*)
set(QD_PAGE_ARGS)
set(QD_PAGE_DEPENDS)
list(LENGTH QD_PAGE_FILES n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET QD_PAGE_FILES ${i} key)
  list(GET QD_PAGE_FILES ${j} path)
  list(APPEND QD_PAGE_ARGS ${key} ${PROJECT_SOURCE_DIR}/${path})
  if(EXISTS ${PROJECT_SOURCE_DIR}/${path})
    list(APPEND QD_PAGE_DEPENDS ${PROJECT_SOURCE_DIR}/${path})
  endif()
endforeach()
add_custom_command(
  OUTPUT ${QD_GENERATED_DIR}/page_files.cpp
  COMMAND qd_embed_page ${QD_GENERATED_DIR}/page_files.cpp ${QD_PAGE_ARGS}
  DEPENDS qd_embed_page ${QD_PAGE_DEPENDS}
  COMMENT "Compressing the page files")

set(QD_ICON_PNGS)
foreach(size 16 24 32 48 64 256)
  list(APPEND QD_ICON_PNGS ${QD_ICON_DIR}/${size}x${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${QD_GENERATED_DIR}/default_icon.cpp ${QD_ICON_PNGS}
  COMMAND qd_draw_icon ${QD_GENERATED_DIR}/default_icon.cpp ${QD_ICON_DIR}
  DEPENDS qd_draw_icon
  COMMENT "Drawing the icon")
add_custom_target(qd_icons ALL DEPENDS ${QD_ICON_PNGS})

set(QD_GENERATED_SHELL_SOURCES
  ${QD_GENERATED_DIR}/app_config_data.cpp
  ${QD_GENERATED_DIR}/access_table.cpp
  ${QD_GENERATED_DIR}/page_files.cpp
  ${QD_GENERATED_DIR}/default_icon.cpp)
