# Installing on Linux (GNUInstallDirs places) and the Debian package that CPack makes from it:
#   cmake --install build --prefix /usr/local
#   cpack --config build/CPackConfig.cmake -G DEB
# The program, its desktop entry and icons are installed by src/; this file adds the manual page,
# the AppStream metainfo file and the package's documents, and sets up CPack.

# The date of the release that project(VERSION) names, for the metainfo file and the changelog.
set(BRINDOCK_RELEASE_DATE "2026-12-21")
set(BRINDOCK_PACKAGE_MAINTAINER "The Brindock Crew <crew@brindock.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(dist ${PROJECT_SOURCE_DIR}/dist/linux)
set(generated ${PROJECT_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${generated})

configure_file(${dist}/org.brindock.brindock.metainfo.xml ${generated}/org.brindock.brindock.metainfo.xml
    @ONLY)
install(FILES ${generated}/org.brindock.brindock.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian wants the manual page and the changelog compressed with gzip -9n (no name, no time stamp).
execute_process(COMMAND date -u -R -d "${BRINDOCK_RELEASE_DATE} 00:00:00 UTC"
    OUTPUT_VARIABLE BRINDOCK_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${dist}/changelog.in ${generated}/changelog @ONLY)
set(manpage ${PROJECT_SOURCE_DIR}/docs/brindock.1)
add_custom_command(OUTPUT ${generated}/brindock.1.gz
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${manpage} ${generated}/brindock.1.gz
    DEPENDS ${manpage} VERBATIM)
add_custom_command(OUTPUT ${generated}/changelog.gz
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${generated}/changelog ${generated}/changelog.gz
    DEPENDS ${generated}/changelog VERBATIM)
add_custom_target(linux-docs ALL DEPENDS ${generated}/brindock.1.gz ${generated}/changelog.gz)
install(FILES ${generated}/brindock.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${dist}/copyright ${generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME brindock)
set(CPACK_PACKAGE_VENDOR "The Brindock Crew")
set(CPACK_PACKAGE_CONTACT "${BRINDOCK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play a remote Warcraft III game as if it were on the LAN")
# One paragraph, each line shorter than Debian's 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Brindock makes a Warcraft III game hosted on a remote machine show in the\n"
    "local game's LAN list, and carries the game over the internet. It works\n"
    "with the classic game, patches up to 1.29, run under Wine. The host plays\n"
    "normally and lets UDP and TCP port 6112 in.\n"
    "\n"
    "It has a window that shows each stage with an LED, and a headless mode\n"
    "for terminals and servers.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not a game itself, so not in games: a network tool that the game uses.
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Qt 6 libraries and the C++ runtime it links, found by dpkg-shlibdeps; the window's and the
# headless mode's platform plugins come with libqt6gui6.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The game runs under Wine; the window's faces are matched by these fonts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine, fonts-liberation, fonts-comic-neue")
# The GTK desktops' own file dialog for Find comes with the GTK platform theme.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine32, qt6-gtk-platformtheme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
