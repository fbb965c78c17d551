# `cmake --install build --prefix P`: bin/zendra, bin/marrowby and the program folder as
# share/zendra (where platform::ProgramFolder() looks for it beside PREFIX/bin); the desktop
# files come from resources/desktop. `cpack -G DEB` in the build folder makes the Debian
# package of the same tree, its library dependencies found by dpkg-shlibdeps.
# Fixed folder names: the program finds its folder as ../share/zendra from its own.
install(TARGETS zendra marrowby RUNTIME DESTINATION bin)
# Everything the build put into the program folder but the executables (installed above) and
# the pictures made for people to look at.
# The build folder's path goes into a regular expression: its special characters are escaped.
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" program_dir_regex "${ZENDRA_PROGRAM_DIR}")
install(DIRECTORY ${ZENDRA_PROGRAM_DIR}/ DESTINATION share/zendra
  USE_SOURCE_PERMISSIONS
  REGEX "^${program_dir_regex}/(zendra|marrowby|contact-sheet\\.png|dialog-previews\\.png)$" EXCLUDE)

# What every Debian package carries: the copyright file and the changelog, and the manual pages;
# compressed with -n, so that the same sources give the same bytes.
set(package_docs ${CMAKE_BINARY_DIR}/package-docs)
foreach(page changelog zendra.1 marrowby.1)
  set(source ${CMAKE_SOURCE_DIR}/resources/package/${page})
  if(page STREQUAL changelog)
    set(source ${source}.in)
  endif()
  configure_file(${source} ${package_docs}/${page} @ONLY)
  add_custom_command(OUTPUT ${package_docs}/${page}.gz
    COMMAND gzip -9nkf ${package_docs}/${page}
    DEPENDS ${package_docs}/${page}
    COMMENT "Compressing ${page}" VERBATIM)
  list(APPEND package_doc_files ${package_docs}/${page}.gz)
endforeach()
add_custom_target(zendra_package_docs ALL DEPENDS ${package_doc_files})
install(FILES ${CMAKE_SOURCE_DIR}/resources/package/copyright ${package_docs}/changelog.gz
  DESTINATION share/doc/zendra)
install(FILES ${package_docs}/zendra.1.gz ${package_docs}/marrowby.1.gz DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zendra)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "photo organiser and editor")
set(CPACK_PACKAGE_DESCRIPTION "Zendra is a photo organiser and editor: an album of the photos on the
computer, and editor tabs with layers, masks, tools and image filters. It opens
JPEG, PNG, TIFF, GIF, BMP, TGA, PCX and camera RAW files and its own layered
project files (.zdoc).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora <zendra@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zendra.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries: the face every text falls back to, the faces the dialogs are laid out
# for, xdg-open for help and links, and pkexec for the copy helper.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-liberation2, xdg-utils, pkexec")
# The desktop's file chooser (else the program asks for the path itself) and the italic faces.
# The Devanagari face for Hindi names and captions.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity, fonts-dejavu-extra, fonts-lohit-deva")
include(CPack)
