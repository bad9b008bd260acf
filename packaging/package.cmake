# The Linux release as a Debian package (CPack): the executable, brivel-node (the pinned Node.js
# runtime, a real file) and server/ under /opt/brivel, a link /usr/bin/brivel-desktop, the
# desktop entry, the icons, a manual page, and the copyright, changelog and lintian overrides
# that Debian expects. Dependencies: what dpkg-shlibdeps finds, plus the programs the shell
# starts and libdpkg-perl, with which it checks an update's dependencies before dpkg unpacks
# anything. No maintainer scripts. scripts/package.sh builds it.

# Installing must not build everything (tests, benchmarks): the package needs the shell only.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The Node.js runtime the server runs on, fetched and checked against its pin by
# scripts/fetch-node.sh. The tests use the same file, so what is tested is what ships.
set(BRIVEL_NODE_PINS ${PROJECT_SOURCE_DIR}/packaging/node-runtime.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BRIVEL_NODE_PINS})
execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-node.sh
                OUTPUT_VARIABLE BRIVEL_NODE_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "could not get the pinned Node.js runtime (scripts/fetch-node.sh)")
endif()
set(BRIVEL_NODE_RUNTIME ${BRIVEL_NODE_RUNTIME_DIR}/bin/node)

# Debian's view of the release: the architecture this machine builds for, and the version with
# "-" as "~", so that a pre-release such as 1.5.0-beta.1 sorts before 1.5.0 (a native package
# carries no Debian revision, so the version holds no "-").
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE BRIVEL_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE arch_result)
if(NOT arch_result EQUAL 0 OR BRIVEL_DEB_ARCH STREQUAL "")
  message(FATAL_ERROR "dpkg --print-architecture failed: the package is built on Debian")
endif()
string(REPLACE "-" "~" BRIVEL_DEB_VERSION "${BRIVEL_VERSION}")
# scripts/package.sh names the package it reports from these.
set(BRIVEL_DEB_ARCH ${BRIVEL_DEB_ARCH} CACHE INTERNAL "")
set(BRIVEL_DEB_VERSION ${BRIVEL_DEB_VERSION} CACHE INTERNAL "")

set(brivel_prefix opt/brivel)
set(brivel_doc usr/share/doc/brivel-desktop)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_out}/bin)
file(CREATE_LINK /${brivel_prefix}/brivel-desktop ${packaging_out}/bin/brivel-desktop SYMBOLIC)

# The copyright file, machine-readable, with Node.js's licence as its package carries it. Each
# licence line is indented by one space and an empty line is written " .".
file(READ ${BRIVEL_NODE_RUNTIME_DIR}/LICENSE node_license)
string(REGEX REPLACE "[ \t]+\n" "\n" node_license "${node_license}")
string(STRIP "${node_license}" node_license)
string(REPLACE "\n" "\n " node_license " ${node_license}")
string(REPLACE "\n \n" "\n .\n" node_license "${node_license}")
string(REPLACE "\n \n" "\n .\n" node_license "${node_license}")
file(WRITE ${packaging_out}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: brivel-desktop
Upstream-Contact: Brivel <support@brivel.app>
Source: https://brivel.app

Files: *
Copyright: Brivel
License: proprietary
 All rights reserved. Brivel may be used under the terms it is distributed with.

Files: opt/brivel/brivel-node
Copyright: Node.js contributors. All rights reserved.
License: Node.js
${node_license}
")

# A Debian-native changelog, compressed as Debian keeps it. The date follows
# SOURCE_DATE_EPOCH when that is set, so a reproducible build gives the same file.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${packaging_out}/changelog
"brivel-desktop (${BRIVEL_DEB_VERSION}) unstable; urgency=medium

  * Brivel ${BRIVEL_VERSION}.

 -- Brivel <support@brivel.app>  ${changelog_date}
")
execute_process(COMMAND gzip -9nf -k ${packaging_out}/changelog RESULT_VARIABLE gzip_result)
execute_process(COMMAND gzip -9nf -c ${PROJECT_SOURCE_DIR}/packaging/brivel-desktop.1
                OUTPUT_FILE ${packaging_out}/brivel-desktop.1.gz RESULT_VARIABLE man_result)
if(NOT gzip_result EQUAL 0 OR NOT man_result EQUAL 0)
  message(FATAL_ERROR "could not compress the changelog or the manual page")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/brivel-desktop.1)

# 0755 directories and 0644 files whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

install(TARGETS brivel-desktop RUNTIME DESTINATION ${brivel_prefix})
install(PROGRAMS ${BRIVEL_NODE_RUNTIME} DESTINATION ${brivel_prefix} RENAME brivel-node)
install(DIRECTORY ${BRIVEL_PACKAGE_SERVER_DIR}/ DESTINATION ${brivel_prefix}/server
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
install(FILES ${packaging_out}/bin/brivel-desktop DESTINATION usr/bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.brivel.desktop.desktop DESTINATION usr/share/applications)
install(FILES ${packaging_out}/brivel-desktop.1.gz DESTINATION usr/share/man/man1)
install(FILES ${packaging_out}/copyright ${packaging_out}/changelog.gz DESTINATION ${brivel_doc})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/brivel-desktop.lintian-overrides
        DESTINATION usr/share/lintian/overrides RENAME brivel-desktop)
install(FILES ${PROJECT_SOURCE_DIR}/icons/32x32.png DESTINATION usr/share/icons/hicolor/32x32/apps
        RENAME brivel-desktop.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128.png DESTINATION usr/share/icons/hicolor/128x128/apps
        RENAME brivel-desktop.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png DESTINATION usr/share/icons/hicolor/256x256/apps
        RENAME brivel-desktop.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BRIVEL_DEB_PACKAGE})
set(CPACK_PACKAGE_VERSION ${BRIVEL_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${BRIVEL_DEB_VERSION})
set(CPACK_PACKAGE_VENDOR Brivel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brivel desktop app")
set(CPACK_PACKAGE_DESCRIPTION "Brivel's desktop app: a native window around Brivel's local web server.
The package ships the Node.js runtime that the server runs on, so the app
does not depend on the system's Node.js. The app finds, verifies and
installs its own updates.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://brivel.app)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brivel <support@brivel.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, xclip | wl-clipboard, pkexec | policykit-1, libdpkg-perl")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${BRIVEL_DEB_ARCH})
set(CPACK_OUTPUT_FILE_PREFIX ${BRIVEL_DIST_DIR})
include(CPack)
