# The manual pages, the package's documents, and the Debian package of the
# whole install: `cmake --build build --target package` (or `make package`)
# writes build/kv30-updater_<version>_<arch>.deb.

# Debian's tools want manual pages and the changelog compressed, without a
# time stamp, so that the same tree gives the same package.
set(kv30_gzipped)
function(kv30_gzip source dir)
  get_filename_component(leaf ${source} NAME)
  add_custom_command(OUTPUT ${dir}/${leaf}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${dir}/${leaf}
    COMMAND gzip -9nf ${dir}/${leaf}
    DEPENDS ${source})
  set(kv30_gzipped ${kv30_gzipped} ${dir}/${leaf}.gz PARENT_SCOPE)
endfunction()

file(GLOB kv30_manuals ${PROJECT_SOURCE_DIR}/man/*.1)
foreach(page ${kv30_manuals})
  kv30_gzip(${page} ${CMAKE_BINARY_DIR}/man)
endforeach()
install(FILES ${kv30_gzipped} DESTINATION share/man/man1)
set(kv30_manuals_gz ${kv30_gzipped})

set(kv30_gzipped)
kv30_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging)
add_custom_target(kv30-documents ALL DEPENDS ${kv30_manuals_gz} ${kv30_gzipped})
install(FILES ${kv30_gzipped} ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/kv30-updater)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kv30-updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KV-30 Updater Team <updater@kv30.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read from the libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the KV-30 USB audio interface")
set(CPACK_PACKAGE_DESCRIPTION
  "FWUpdater writes firmware 1.01 into a KV-30 USB audio interface, in a\n\
desktop window, in the terminal, or headless for scripts. The package also\n\
holds kv30d, the driver for real KV-30 devices, with its udev rule and\n\
systemd user units; the simulated KV-30 kernel (kv30-simd) with its control\n\
tool (kv30-sim), which plug, unplug and break virtual devices; and\n\
fwupdater-active, which tells scripts whether an updater runs.")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageStrip.cmake)
include(CPack)
