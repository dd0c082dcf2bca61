# What `cmake --install` puts where, and the Debian package CPack makes of it:
# `cmake --build build --target package` writes build/brenmoor-launcher_<version>_<arch>.deb.

include(GNUInstallDirs)

set(brenmoor_programs brenmoor-update brenmoor-publish brenmoor-trust)
if(TARGET brenmoor-launcher)
  list(PREPEND brenmoor_programs brenmoor-launcher)
endif()
install(TARGETS ${brenmoor_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(packaging ${CMAKE_SOURCE_DIR}/packaging)
install(FILES ${packaging}/brenmoor-launcher.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging}/org.brenmoorgarden.Launcher.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(icons ${CMAKE_SOURCE_DIR}/assets/icons)
install(FILES ${icons}/brenmoor-launcher.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
file(GLOB icon_pngs ${icons}/brenmoor-launcher-*.png)
foreach(png ${icon_pngs})
  string(REGEX REPLACE ".*-([0-9]+)\\.png$" "\\1" size ${png})
  install(FILES ${png}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME brenmoor-launcher.png)
endforeach()

# Debian keeps manual pages compressed.
find_program(BRENMOOR_GZIP gzip REQUIRED)
foreach(page brenmoor-update.1 brenmoor-publish.1 brenmoor-trust.1)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${BRENMOOR_GZIP} -9 -n -c ${packaging}/man/${page} > ${compressed}
    DEPENDS ${packaging}/man/${page}
    VERBATIM)
  list(APPEND man_pages ${compressed})
endforeach()
add_custom_target(brenmoor_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenmoor-launcher)
set(CPACK_PACKAGE_VENDOR "Brenmoor Garden")
set(CPACK_PACKAGE_CONTACT "Brenmoor Garden launcher team <launcher@brenmoorgarden.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher and updater of the game client Tandril")
set(CPACK_PACKAGE_DESCRIPTION
    "One octagonal window that keeps the Tandril client folder in step with its update \
server, installs a new client from the full package, repairs the folder on request and \
starts the game; with brenmoor-update, the same update without a window, and \
brenmoor-publish, which turns a client build into the tree an update server serves.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://brenmoorgarden.example/")
# The libraries' own packages, as dpkg-shlibdeps finds them from the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
