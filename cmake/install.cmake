# Installing (cmake --install build --prefix DIR) and packaging (cpack) the
# desktop application: the program, its desktop entry, icons and AppStream
# metadata; a .deb for Debian and the .tar.gz update package.

include(GNUInstallDirs)

# The release date of VELKIN_VERSION, for the AppStream metadata.
set(VELKIN_RELEASE_DATE "2026-12-16")

# Release builds keep their debug information: packaging splits it off into
# files beside the packages and ships the program stripped.
string(APPEND CMAKE_C_FLAGS_RELEASE " -g")
string(APPEND CMAKE_CXX_FLAGS_RELEASE " -g")

set(VELKIN_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)
set(VELKIN_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

# ---- the program -------------------------------------------------------------
# The program, and the desktop host with the embedded interface in its
# version's folder, <prefix>/lib/velkin/<version>/velkin-desktop.so, where the
# program looks for it; nothing else is read at run time.
install(TARGETS velkin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velkin_desktop_module LIBRARY DESTINATION lib/velkin/${VELKIN_VERSION})

# ---- desktop entry and AppStream metadata --------------------------------------
configure_file(${VELKIN_PACKAGING_DIR}/velkin.desktop.in ${VELKIN_PACKAGING_OUT}/${VELKIN_APP_ID}.desktop @ONLY)
configure_file(${VELKIN_PACKAGING_DIR}/velkin.metainfo.xml.in ${VELKIN_PACKAGING_OUT}/${VELKIN_APP_ID}.metainfo.xml
  @ONLY)
install(FILES ${VELKIN_PACKAGING_OUT}/${VELKIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VELKIN_PACKAGING_OUT}/${VELKIN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# ---- icons: the interface's icon, and PNGs rendered from it at build time ------
find_program(VELKIN_RSVG_CONVERT rsvg-convert)
if(NOT VELKIN_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert (Debian package librsvg2-bin) renders the icons: run scripts/install-deps.sh")
endif()
set(VELKIN_ICON_SVG ${CMAKE_SOURCE_DIR}/ui/public/icon.svg)
set(VELKIN_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
set(velkin_icon_pngs)
foreach(size 32 128 256)
  set(png ${VELKIN_PACKAGING_OUT}/icons/${size}x${size}/${VELKIN_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELKIN_PACKAGING_OUT}/icons/${size}x${size}
    COMMAND ${VELKIN_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${VELKIN_ICON_SVG}
    DEPENDS ${VELKIN_ICON_SVG}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND velkin_icon_pngs ${png})
  install(FILES ${png} DESTINATION ${VELKIN_ICON_DIR}/${size}x${size}/apps)
endforeach()
add_custom_target(velkin_icons ALL DEPENDS ${velkin_icon_pngs})
install(FILES ${VELKIN_ICON_SVG} DESTINATION ${VELKIN_ICON_DIR}/scalable/apps RENAME ${VELKIN_APP_ID}.svg)

# ---- packages ---------------------------------------------------------------------
# cpack packs what has been built and builds nothing itself (not the tests).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" VELKIN_PLATFORM_KEY)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME velkin)
set(CPACK_PACKAGE_VERSION ${VELKIN_VERSION})
set(CPACK_PACKAGE_VENDOR Velkin)
set(CPACK_PACKAGE_CONTACT "Velkin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local-first API workspace")
set(CPACK_PACKAGE_DESCRIPTION "Velkin keeps HTTP (GraphQL included), WebSocket and server-sent-events requests \
in projects with environments and variables, sends and tests them, and keeps history and cookies per project. \
It imports and exports common formats, shares projects through git, edits OpenAPI documents and runs local \
mock servers. Everything stays on your machine.")
# The update package: velkin-<version>-<platform key>.tar.gz holding one
# folder of the same name with the installed tree (bin/velkin,
# lib/velkin/<version>/velkin-desktop.so, share/...).
set(CPACK_PACKAGE_FILE_NAME velkin-${VELKIN_VERSION}-${VELKIN_PLATFORM_KEY})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Debian: dependencies from the linked shared libraries; the program stripped,
# its debug information in the -dbgsym package beside it.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries the program opens on first use are not linked, so not found above.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VELKIN_LAZY_PACKAGE_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS git)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The archive: the program and the desktop module stripped, their debug
# information in .debug files beside the archive.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/split_debug.cmake)
include(CPack)

# ---- tests -----------------------------------------------------------------------
# Installed into a temporary prefix: the files validate, and the program starts
# from its desktop entry and shows its window.
add_test(NAME packaging.install
  COMMAND ${CMAKE_SOURCE_DIR}/tests/with-secret-service.sh
    ${CMAKE_SOURCE_DIR}/tests/with-xvfb.sh
    ${CMAKE_SOURCE_DIR}/tests/packaging/install_test.sh ${CMAKE_BINARY_DIR} ${VELKIN_APP_ID})
# The .deb, its debug package and the update archive as CPack makes them.
add_test(NAME packaging.packages
  COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/packages_test.sh ${CMAKE_BINARY_DIR} ${VELKIN_APP_ID} ${VELKIN_VERSION}
    ${VELKIN_PLATFORM_KEY})
set_tests_properties(packaging.install PROPERTIES LABELS packaging TIMEOUT 300 RESOURCE_LOCK desktop_window)
set_tests_properties(packaging.packages PROPERTIES LABELS packaging TIMEOUT 900)
