# `cmake --install build --prefix P`: bin/zendra, bin/marrowby and the program folder as
# share/zendra (where platform::ProgramFolder() looks for it beside PREFIX/bin); the desktop
# files and the copy helper's polkit action come from resources/desktop. `cpack -G DEB` in the
# build folder makes the Debian package of the same tree, its library dependencies found by
# dpkg-shlibdeps, and the package of its debugging information (PackageStrip.cmake and
# PackageDebug.cmake).
# Fixed folder names: the program finds its folder as ../share/zendra from its own.
install(TARGETS zendra marrowby RUNTIME DESTINATION bin)
# Everything the build put into the program folder but the executables (installed above) and
# the pictures made for people to look at.
# The build folder's path goes into a regular expression: its special characters are escaped.
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" program_dir_regex "${ZENDRA_PROGRAM_DIR}")
# Data only, so the same modes whatever the checkout's umask gave the sources.
install(DIRECTORY ${ZENDRA_PROGRAM_DIR}/ DESTINATION share/zendra
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  REGEX "^${program_dir_regex}/(zendra|marrowby|contact-sheet\\.png|dialog-previews\\.png)$" EXCLUDE)

# What every Debian package carries: the copyright file and the changelog, and the manual pages;
# compressed with -n, so that the same sources give the same bytes. The changelog's date is the
# release date the AppStream description gives too.
execute_process(COMMAND env LC_ALL=C date -u -R -d "${ZENDRA_RELEASE_DATE}"
  OUTPUT_VARIABLE ZENDRA_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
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
# What lintian reports of the package that is meant so, each with its reason.
install(FILES ${CMAKE_SOURCE_DIR}/resources/package/lintian-overrides DESTINATION share/lintian/overrides
  RENAME zendra)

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
# The programs are shipped stripped, each with a .gnu_debuglink to its debugging information,
# which goes into zendra-dbgsym (/usr/lib/debug/.build-id/), made from the same build as Debian's
# own debug packages are: a crash address in the installed program is symbolised once that
# package is installed. CPack's own strip would lose the information, and its debug package
# lists its staging paths in md5sums and lacks the doc folder: the two scripts do it instead.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageStrip.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageDebug.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora <zendra@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The library dependencies come from dpkg-shlibdeps, run by PackageStrip.cmake.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# Beyond the libraries: the face every text falls back to, the faces the dialogs are laid out
# for, xdg-open for help and links, and pkexec for the copy helper.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-liberation2, xdg-utils, pkexec")
# The desktop's file chooser (else the program asks for the path itself) and the italic faces.
# The Devanagari face for Hindi names and captions.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity, fonts-dejavu-extra, fonts-lohit-deva")
include(CPack)
