# Installation as a Linux desktop application, and the Debian package made from the same rules.
#
#   <prefix>/bin/quilm                                    the application, the only program on PATH
#   <prefix>/lib/quilm/                                   its private folder: llama-server, vec0.so
#   <prefix>/share/quilm/                                 data read at run time (the voice-activity model)
#   <prefix>/share/applications/com.quilm.app.desktop     the menu entry
#   <prefix>/share/metainfo/com.quilm.app.metainfo.xml    AppStream metadata (software centres)
#   <prefix>/share/icons/hicolor/*/apps/com.quilm.app.*   the icon: SVG and PNGs rendered from it
#   <prefix>/share/doc/quilm/                             copyright and changelog
#   <prefix>/share/man/man1/quilm.1.gz, share/man/ru/...  the manual page
#
# quilm finds its files relative to its own executable (Quilm/Core/InstallLayout.h), so
# `cmake --install build --prefix <anywhere>` and the package (prefix /usr) run alike. The string
# tables are compiled into quilm. Per-user data (~/.local/share/Quilm, ~/.config/Quilm) is never
# installed, changed or removed by either.
#
# `scripts/package` builds and runs CPack: build/quilm_<version>_<arch>.deb. Installing only
# copies what the build made: `cmake --install` and the package never build anything first.

# The application's id names the desktop file, the icon and the AppStream component; Qt tells the
# desktop this id (QGuiApplication::setDesktopFileName), and X11 desktops match the window by its
# WM_CLASS, which is the application name ("Quilm").
file(STRINGS "${CMAKE_SOURCE_DIR}/Quilm/Core/BundleInfo.h" _bundle_id REGEX "bundleIdentifier = \"[^\"]+\"")
string(REGEX REPLACE ".*bundleIdentifier = \"([^\"]+)\".*" "\\1" QUILM_APP_ID "${_bundle_id}")
if(NOT QUILM_APP_ID STREQUAL "com.quilm.app")
    message(FATAL_ERROR "BundleInfo::bundleIdentifier ('${QUILM_APP_ID}') must match Resources/linux/com.quilm.app.*")
endif()
set(QUILM_PACKAGE_MAINTAINER "Quilm developers <packages@quilm.com>" CACHE STRING "Maintainer of the Debian package")

set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
# quilm links only the system's libraries: no search path of its own (qt_standard_project_setup's
# "$ORIGIN/../lib" would point into the system's /usr/lib).
set_target_properties(quilm PROPERTIES INSTALL_RPATH "")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(_linux "${CMAKE_SOURCE_DIR}/Resources/linux")
set(_share "${CMAKE_BINARY_DIR}/share")
configure_file("${_linux}/${QUILM_APP_ID}.desktop" "${_share}/applications/${QUILM_APP_ID}.desktop" COPYONLY)
configure_file("${_linux}/${QUILM_APP_ID}.metainfo.xml" "${_share}/metainfo/${QUILM_APP_ID}.metainfo.xml" @ONLY)
configure_file("${_linux}/changelog" "${CMAKE_BINARY_DIR}/package-doc/changelog" @ONLY)

# The icon's PNG sizes, rendered from the SVG at build time.
find_program(QUILM_RSVG_CONVERT rsvg-convert REQUIRED)
set(_icon_svg "${_linux}/${QUILM_APP_ID}.svg")
set(_icons "")
foreach(size 16 24 32 48 64 128 256 512)
    set(png "${_share}/icons/hicolor/${size}x${size}/apps/${QUILM_APP_ID}.png")
    add_custom_command(OUTPUT "${png}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${_share}/icons/hicolor/${size}x${size}/apps"
        COMMAND "${QUILM_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${_icon_svg}"
        DEPENDS "${_icon_svg}"
        COMMENT "Rendering the ${size}x${size} application icon")
    list(APPEND _icons "${png}")
    install(FILES "${png}" DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
# Debian's changelog and the manual pages, compressed without a time stamp so the package is
# reproducible
set(_changelog_gz "${CMAKE_BINARY_DIR}/package-doc/changelog.gz")
add_custom_command(OUTPUT "${_changelog_gz}"
    COMMAND gzip -9 -n -f -k "${CMAKE_BINARY_DIR}/package-doc/changelog"
    DEPENDS "${CMAKE_BINARY_DIR}/package-doc/changelog"
    COMMENT "Compressing the package's changelog")
set(_manuals "")
foreach(lang en ru)
    set(page "${_linux}/quilm.1")
    set(dest share/man/man1)
    if(NOT lang STREQUAL "en")
        set(page "${_linux}/quilm.${lang}.1")
        set(dest share/man/${lang}/man1)
    endif()
    set(gz "${_share}/man/${lang}/quilm.1.gz")
    add_custom_command(OUTPUT "${gz}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${_share}/man/${lang}"
        COMMAND gzip -9 -n -c "${page}" > "${gz}"
        DEPENDS "${page}"
        COMMENT "Compressing the ${lang} manual page")
    list(APPEND _manuals "${gz}")
    install(FILES "${gz}" DESTINATION ${dest})
endforeach()
add_custom_target(quilm_desktop_files ALL DEPENDS ${_icons} "${_changelog_gz}" ${_manuals})

install(FILES "${_icon_svg}" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${_share}/applications/${QUILM_APP_ID}.desktop" DESTINATION share/applications)
install(FILES "${_share}/metainfo/${QUILM_APP_ID}.metainfo.xml" DESTINATION share/metainfo)
install(FILES "${_linux}/copyright" "${_changelog_gz}" DESTINATION share/doc/quilm)

# The Debian package. Its dependencies on shared libraries come from dpkg-shlibdeps; what quilm
# loads without linking it is listed here: the platform plugin, Qt's SVG image plugin (every icon is
# an SVG) and the QML modules of Qt it imports, with those the file dialog's own QML imports.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quilm)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 2)
set(CPACK_PACKAGE_CONTACT "${QUILM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "meeting and dictation assistant that transcribes locally")
# (CPack puts the summary above as the first line)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quilm listens to a meeting from two sides at once, the microphone and what
the computer plays, removes the loudspeaker echo and transcribes both sides
live, so the transcript keeps the speakers apart. Speech recognition
(whisper.cpp) and the language model (llama.cpp) run on this computer.
.
It also offers push-to-talk dictation into any application, titles,
analyses and live suggestions from a local language model, and a knowledge
base of the recordings and documents.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quilm.com/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libqt6svg6, qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qt-labs-folderlistmodel, qml6-module-qt5compat-graphicaleffects, qt6-translations-l10n")
# The audio server, the secret store and the calendars' server quilm talks to (it runs without them).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio, gnome-keyring, evolution-data-server")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
