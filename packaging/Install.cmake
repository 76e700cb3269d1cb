# Installing the program as a Linux desktop program, and packaging it for Debian.
#
#   cmake --install build --prefix /usr/local
#   cd build && cpack -G DEB
#
# Layout below the prefix: the program in bin/, its viewer component in the private
# library folder lib/tavrin-atlas/ (the program looks there, relative to itself), the
# menu entry, icons and AppStream data under share/. An installed program keeps its
# files in the user's data folder, never beside itself.

set(TAVRIN_APP_ID "io.github.tavrin.AtlasManager")
set(TAVRIN_INSTALL_LIBDIR "lib/tavrin-atlas")

install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TAVRIN_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TAVRIN_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${TAVRIN_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
# Rendered from the SVG with: rsvg-convert -w 256 -h 256 (kept in the tree, so building
# needs no SVG renderer).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${TAVRIN_APP_ID}-256.png
        DESTINATION share/icons/hicolor/256x256/apps RENAME ${TAVRIN_APP_ID}.png)

set(CPACK_PACKAGE_NAME "tavrin-atlas")
set(CPACK_PACKAGE_VENDOR "Tavrin")
set(CPACK_PACKAGE_VERSION "${TAVRIN_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keep, download and view atlases of standard construction drawings")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop program that keeps and shows collections of PDF atlases (bound standard\nconstruction drawings): an online catalogue with one-click downloads and a local\nlibrary arranged into categories, with an embedded PDF viewer.")
set(CPACK_PACKAGE_CONTACT "Tavrin <tavrin@users.noreply.github.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Library dependencies come from dpkg-shlibdeps (dpkg-dev); the CJK font is what the
# window's texts need and no library asks for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
