# Installs the build into a scratch DESTDIR and checks the layout that the
# desktop needs: the program, the desktop entry (pairing-link scheme, link
# passed on the command line) and the icon set in the hicolor theme.
# Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -DAPP_ID=... -P check_install.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(root ${WORK_DIR}/usr)
set(expected bin/quorin-divediziz share/applications/${APP_ID}.desktop)
foreach(size 16 24 32 48 64 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
endforeach()
foreach(path ${expected})
  if(NOT EXISTS ${root}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ ${root}/share/applications/${APP_ID}.desktop entry)
foreach(line "Exec=quorin-divediziz %u" "Icon=${APP_ID}" "Type=Application" "Name=Quorin Divediziz")
  string(FIND "\n${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks the line: ${line}")
  endif()
endforeach()
# Kept out of the loop: a list would split at the line's ";".
string(FIND "${entry}" "\nMimeType=x-scheme-handler/quorin-companion;\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "desktop entry lacks the pairing-link scheme")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
