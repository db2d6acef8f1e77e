# The Debian packages, made by `cpack -G DEB` in the build directory (scripts/package.sh does it
# with Debian's build flags and checks the result with lintian). One package per install
# component:
#   torvin-convert  (component convert) the command line, its manual page, the README and the
#                   demo song. It links neither Qt nor FluidSynth, so a server or a script
#                   converts without a desktop installed.
#   torvin          (component desktop) the converter window torvin and the viewer torvin-view,
#                   with their menu entries, the exchange file type, the icon and their manual
#                   pages. It depends on torvin-convert of the same version.
# Up to 1.0.0 a single package torvin held all of it. torvin-convert now holds files that
# torvin 1.0.0 held (/usr/bin/torvin-convert, its manual page), so it Breaks and Replaces torvin
# before the split (Debian Policy 7.6.1): dpkg lets it take those files over, and an old torvin
# cannot stay installed beside it.
#
# No maintainer scripts: Debian's own file triggers update the MIME database
# (shared-mime-info), the menu's MIME cache (desktop-file-utils), the icon cache
# (hicolor-icon-theme) and the manual page index (man-db) when files land in their directories.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvin)
set(CPACK_PACKAGE_VENDOR "TORVIN developers")
set(CPACK_PACKAGE_CONTACT "${TORVIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/packaging_strip.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL convert)
if(TARGET torvin OR TARGET torvin-view)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()
# The first version of the two packages; torvin before it was the single package.
set(torvin_split_version 1.1.0)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TORVIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TORVIN_HOMEPAGE_URL}")
# Dependencies from the shared libraries each package's programs link (dpkg-shlibdeps), plus
# what the programs load at run time without linking it: zlib, for compressed lead sheets, and
# the Qt platform plugins of the window programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# Descriptions: CPack takes the first line as the summary, indents the rest and writes the
# empty line as Debian's " .". The first paragraph is the same in both, as Debian's
# Developer's Reference asks of packages from one source.
set(torvin_about "TORVIN converts the memory dump of a hand-held sequencer with built-in
accompaniment patterns, captured as an exchange file NAME.EX, into a Standard
MIDI File NAME.MID and a text listing NAME.SLG. When the dump holds a song,
it also lays the song out in playing order, writes a conductor track and
generates four backing tracks from a library of pattern files.")

set(CPACK_DEBIAN_CONVERT_PACKAGE_NAME torvin-convert)
set(CPACK_DEBIAN_CONVERT_PACKAGE_SOURCE torvin)
set(CPACK_DEBIAN_CONVERT_PACKAGE_DEPENDS "zlib1g (>= 1:1.2.0)")
set(CPACK_DEBIAN_CONVERT_PACKAGE_BREAKS "torvin (<< ${torvin_split_version})")
set(CPACK_DEBIAN_CONVERT_PACKAGE_REPLACES "torvin (<< ${torvin_split_version})")
set(CPACK_DEBIAN_CONVERT_DESCRIPTION "converter of sequencer memory dumps into MIDI files (command line)
${torvin_about}

This package holds the command line torvin-convert, which converts one file
or a whole archive at once (also into MusicXML lead sheets) and reports what
a dump holds, without a desktop: it needs neither Qt nor FluidSynth. The
README and a demo song with its pattern library come with it. The converter
window torvin and the viewer torvin-view are in the package torvin.")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME torvin)
set(CPACK_COMPONENT_DESKTOP_DEPENDS convert)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "zlib1g (>= 1:1.2.0), qt6-qpa-plugins")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "fluid-soundfont-gm | timgm6mb-soundfont")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "converter of sequencer memory dumps into MIDI files (desktop programs)
${torvin_about}

This package holds the desktop programs: torvin, the window of the
conversion, and torvin-view, which shows an exchange file or any Standard
MIDI File as a piano roll with its markers, bars and tempo, plays it through
FluidSynth with a General MIDI sound font, and exports it as audio or as a
lead sheet. Menu entries, the exchange file type and an icon come with them.
The command line torvin-convert is in the package torvin-convert.")

include(CPack)
