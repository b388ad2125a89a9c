# The Windows folder of the programs built against Qt for mingw, laid out by
# `cmake --install build/windows-cross --prefix DIR --component desktop`: DIR/bin holds the four
# programs, the Qt DLLs and the mingw runtime they import, the plugins kesp-ui loads (platforms,
# image formats, icon engines, styles, TLS) in folders beside them, the QML modules under qml/
# and a qt.conf that says so. The folder runs as it is, copied to a Windows machine or under wine.
if(NOT MINGW OR NOT TARGET kesp-ui)
  return()
endif()

set(_programs kesp-ui)
foreach(_program IN ITEMS kesp kesp-service kesp-mcp)
  if(TARGET ${_program})
    list(APPEND _programs ${_program})
  endif()
endforeach()
install(TARGETS ${_programs} RUNTIME DESTINATION bin COMPONENT desktop)

foreach(_kind IN ITEMS platforms imageformats iconengines styles tls)
  if(IS_DIRECTORY ${KESP_QT_MINGW}/plugins/${_kind})
    install(DIRECTORY ${KESP_QT_MINGW}/plugins/${_kind} DESTINATION bin COMPONENT desktop
            FILES_MATCHING PATTERN "*.dll")
  endif()
endforeach()
# kesp-ui's views import QtQuick, its Controls (the Basic style), Layouts and Window; QtQml is
# what they build on.
install(DIRECTORY ${KESP_QT_MINGW}/qml/QtQml ${KESP_QT_MINGW}/qml/QtQuick DESTINATION bin/qml
        COMPONENT desktop PATTERN "*.qmltypes" EXCLUDE PATTERN "*.a" EXCLUDE)
file(WRITE ${CMAKE_BINARY_DIR}/qt.conf "[Paths]\nPrefix = .\nPlugins = .\nQmlImports = qml\n")
install(FILES ${CMAKE_BINARY_DIR}/qt.conf DESTINATION bin COMPONENT desktop)

# The DLLs: whatever the programs and plugins import, from the Qt and mingw runtime folders.
kesp_qt_mingw_dll_dirs(_dll_dirs)
find_program(KESP_MINGW_OBJDUMP NAMES ${KESP_MINGW_TRIPLE}-objdump objdump REQUIRED)
find_program(KESP_MINGW_STRIP NAMES ${KESP_MINGW_TRIPLE}-strip)
install(CODE "
  set(BIN \"\${CMAKE_INSTALL_PREFIX}/bin\")
  set(SEARCH \"${_dll_dirs}\")
  set(OBJDUMP \"${KESP_MINGW_OBJDUMP}\")
  set(STRIP \"${KESP_MINGW_STRIP}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/KespDeployDlls.cmake\")
" COMPONENT desktop)
