# The Linux release as a Debian package (CPack): the executable, brivel-node (a link to the
# system's node) and server/ under /opt/brivel, a link /usr/bin/brivel-desktop, the desktop
# entry and the icons. Dependencies: what dpkg-shlibdeps finds, plus the programs the shell
# starts. No maintainer scripts. scripts/package.sh builds it.

# Installing must not build everything (tests, benchmarks): the package needs the shell only.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(brivel_prefix opt/brivel)
set(packaging_links ${PROJECT_BINARY_DIR}/packaging-links)
file(MAKE_DIRECTORY ${packaging_links}/opt ${packaging_links}/bin)
# The shell starts its server as brivel-node beside itself; the package points it at the
# distribution's node, which the nodejs dependency brings.
file(CREATE_LINK /usr/bin/node ${packaging_links}/opt/brivel-node SYMBOLIC)
file(CREATE_LINK /${brivel_prefix}/brivel-desktop ${packaging_links}/bin/brivel-desktop SYMBOLIC)

install(TARGETS brivel-desktop RUNTIME DESTINATION ${brivel_prefix})
install(FILES ${packaging_links}/opt/brivel-node DESTINATION ${brivel_prefix})
install(DIRECTORY ${BRIVEL_PACKAGE_SERVER_DIR}/ DESTINATION ${brivel_prefix}/server)
install(FILES ${packaging_links}/bin/brivel-desktop DESTINATION usr/bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/brivel-desktop.desktop DESTINATION usr/share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/icons/32x32.png DESTINATION usr/share/icons/hicolor/32x32/apps
        RENAME brivel-desktop.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128.png DESTINATION usr/share/icons/hicolor/128x128/apps
        RENAME brivel-desktop.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png DESTINATION usr/share/icons/hicolor/256x256/apps
        RENAME brivel-desktop.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brivel-desktop)
set(CPACK_PACKAGE_VERSION ${BRIVEL_VERSION})
set(CPACK_PACKAGE_VENDOR Brivel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brivel desktop app")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brivel <support@brivel.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nodejs, xdg-utils, xclip | wl-clipboard")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_OUTPUT_FILE_PREFIX ${BRIVEL_DIST_DIR})
include(CPack)
