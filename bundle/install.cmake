# cmake --install BUILD --prefix P lays out:
#   P/lib/kv30-updater/FWUpdater.app/   the application bundle
#   P/bin/FWUpdater                     a link to the bundle's program
#   P/bin/kv30-sim, kv30-simd, fwupdater-active
#   P/share/applications/kv30-updater.desktop, P/share/icons/hicolor/scalable/apps/kv30-updater.svg
# (the manual pages and the package's documents: cmake/Package.cmake)
# The bundle finds its resources from the program's real path, so the link works.
set(kv30_app lib/kv30-updater/FWUpdater.app)
install(TARGETS FWUpdater RUNTIME DESTINATION ${kv30_app}/Contents/MacOS)
install(FILES ${KV30_BUNDLE_RESOURCES} DESTINATION ${kv30_app}/Contents/Resources)
install(TARGETS kv30-sim kv30-simd fwupdater-active RUNTIME DESTINATION bin)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/kv30-updater.svg DESTINATION share/icons/hicolor/scalable/apps)
# Written at install time: the entry names the program under the prefix given then.
install(CODE "
  set(KV30_UPDATER_BIN \"\${CMAKE_INSTALL_PREFIX}/bin/FWUpdater\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${kv30_app}/Contents/MacOS/FWUpdater \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/FWUpdater\" SYMBOLIC)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/kv30-updater.desktop.in
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/kv30-updater.desktop\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/kv30-updater.desktop\")
")
