# Run by CPack after the program's package is made (CPACK_POST_BUILD_SCRIPTS): the debug package
# <name>-dbgsym of what PackageStrip.cmake split off, as Debian makes its automatic debug
# packages (Package-Type ddeb, Build-Ids, a doc folder that is a link to the program's, for the
# same version of the program only), beside the program's package.
find_program(dpkg_deb NAMES dpkg-deb REQUIRED)
set(debug_root "${CPACK_TEMPORARY_DIRECTORY}-debug")
file(READ "${debug_root}.build-ids" build_ids)
string(REPLACE ";" " " build_ids "${build_ids}")
set(name "${CPACK_DEBIAN_PACKAGE_NAME}")
if(NOT name)
  string(TOLOWER "${CPACK_PACKAGE_NAME}" name)
endif()
set(version "${CPACK_PACKAGE_VERSION}")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)

file(MAKE_DIRECTORY "${debug_root}/usr/share/doc")
file(CREATE_LINK "${name}" "${debug_root}/usr/share/doc/${name}-dbgsym" SYMBOLIC)
# The sums of the files and the installed size in KiB, as dpkg counts it.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${debug_root}" "${debug_root}/usr/*")
list(SORT files)
set(sums "")
set(kib 0)
foreach(f IN LISTS files)
  if(NOT IS_SYMLINK "${debug_root}/${f}")
    file(MD5 "${debug_root}/${f}" md5)
    string(APPEND sums "${md5}  ${f}\n")
    file(SIZE "${debug_root}/${f}" bytes)
    math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
  endif()
endforeach()
file(MAKE_DIRECTORY "${debug_root}/DEBIAN")
file(WRITE "${debug_root}/DEBIAN/md5sums" "${sums}")
file(WRITE "${debug_root}/DEBIAN/control" "Package: ${name}-dbgsym
Source: ${name}
Version: ${version}
Auto-Built-Package: debug-symbols
Architecture: ${arch}
Maintainer: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}
Installed-Size: ${kib}
Depends: ${name} (= ${version})
Section: debug
Priority: optional
Description: debug symbols for ${name}
Build-Ids: ${build_ids}
Package-Type: ddeb
")
# Debian's archive of debug packages serves them as .deb files, which apt installs by path.
set(out "${CPACK_PACKAGE_DIRECTORY}/${name}-dbgsym_${version}_${arch}.deb")
# The debug sections are compressed already: a light gzip on top.
execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zgzip -z1 --build "${debug_root}" "${out}"
  OUTPUT_QUIET RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "PackageDebug: dpkg-deb failed: ${error}")
endif()
message(STATUS "- package: ${out} generated.")
