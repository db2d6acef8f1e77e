# The Debian package, made by `cpack -G DEB` in the build directory (scripts/package.sh does it
# with Debian's build flags and checks the result with lintian).
#
# No maintainer scripts: Debian's own file triggers update the MIME database
# (shared-mime-info), the menu's MIME cache (desktop-file-utils), the icon cache
# (hicolor-icon-theme) and the manual page index (man-db) when files land in their directories.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvin)
set(CPACK_PACKAGE_VENDOR "TORVIN developers")
set(CPACK_PACKAGE_CONTACT "${TORVIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter of sequencer memory dumps into MIDI files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TORVIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TORVIN_HOMEPAGE_URL}")
# The long description; CPack puts the summary above it, indents it and writes the empty line
# as Debian's " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "TORVIN converts the memory dump of a hand-held sequencer with built-in
accompaniment patterns, captured as an exchange file NAME.EX, into a Standard
MIDI File NAME.MID and a text listing NAME.SLG. When the dump holds a song,
it also lays the song out in playing order, writes a conductor track and
generates four backing tracks from a library of pattern files.

The package holds the desktop program torvin, the command line
torvin-convert, the exchange file type for the desktop, and a demo song.")
# Dependencies from the shared libraries the programs link (dpkg-shlibdeps), plus what the
# programs load at run time without linking it: zlib, for compressed lead sheets, and the Qt
# platform plugins of the window programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "zlib1g (>= 1:1.2.0)")
if(TARGET torvin OR TARGET torvin-view)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins")
endif()

include(CPack)
