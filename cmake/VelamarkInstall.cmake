# `cmake --install`: the program and its page helper (in a folder of its own under the library
# folder, where the program looks for it relative to itself), its launcher entry for the
# applications menu and its icon in the hicolor theme (the product logo as drawn, and rendered at
# three sizes by tools/render_app_icon.c).
include(GNUInstallDirs)
set(VELAMARK_APP_ID it.velamark.desktopapp)

install(TARGETS velamark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velamark_web RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/velamark)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${PROJECT_SOURCE_DIR}/web/src/icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${VELAMARK_APP_ID}.svg)
install(CODE "
  set(VELAMARK_APP_ID \"${VELAMARK_APP_ID}\")
  set(VELAMARK_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(VELAMARK_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(VELAMARK_LAUNCHER_TEMPLATE \"${PROJECT_SOURCE_DIR}/data/launcher.desktop.in\")
  set(VELAMARK_STAGING \"${PROJECT_BINARY_DIR}/launcher\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallLauncher.cmake\")
")
