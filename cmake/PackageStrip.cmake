# Run by CPack after the install into its staging folder (CPACK_PRE_BUILD_SCRIPTS): the programs
# are split as Debian's own packages are. Each program's debugging information goes, with its
# debug sections compressed, into <staging>-debug/usr/lib/debug/.build-id/<xx>/<rest>.debug,
# named by the program's build id; the program itself is stripped (without the compiler's and
# the linker's .comment notes either) and gets a .gnu_debuglink to that file. PackageDebug.cmake
# then makes the debug package of that folder.
# The libraries the programs need are found here too, by dpkg-shlibdeps on just the programs,
# and added to the package's Depends: CPack's own way runs `file` on every installed file first,
# which takes longer than the rest of the packaging. (A pre-build script runs in the scope the
# Debian generator reads its variables from.)
find_program(objcopy NAMES objcopy REQUIRED)
find_program(strip NAMES strip REQUIRED)
find_program(readelf NAMES readelf REQUIRED)
find_program(shlibdeps NAMES dpkg-shlibdeps REQUIRED)
set(staging "${CPACK_TEMPORARY_DIRECTORY}")
set(debug_root "${staging}-debug")
file(REMOVE_RECURSE "${debug_root}")
file(GLOB programs LIST_DIRECTORIES false "${staging}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
if(NOT programs)
  message(FATAL_ERROR "PackageStrip: no programs in ${staging}${CPACK_PACKAGING_INSTALL_PREFIX}/bin")
endif()
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "PackageStrip: ${ARGN} failed: ${error}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()
set(build_ids "")
foreach(program IN LISTS programs)
  run(env LC_ALL=C ${readelf} -n "${program}")
  if(NOT output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "PackageStrip: ${program} has no build id")
  endif()
  set(debug_file "${debug_root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  list(APPEND build_ids "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  get_filename_component(folder "${debug_file}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  run(${objcopy} --only-keep-debug --compress-debug-sections "${program}" "${debug_file}")
  file(CHMOD "${debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  run(${strip} --remove-section=.comment --remove-section=.note "${program}")
  run(${objcopy} --add-gnu-debuglink=${debug_file} "${program}")
endforeach()
file(WRITE "${debug_root}.build-ids" "${build_ids}")

# dpkg-shlibdeps wants a debian/control where it runs.
set(work "${staging}-shlibdeps")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/debian/control" "Source: ${CPACK_PACKAGE_NAME}\n")
execute_process(COMMAND ${shlibdeps} -O ${programs} WORKING_DIRECTORY "${work}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(NOT result EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "PackageStrip: dpkg-shlibdeps failed: ${error}")
endif()
if(CPACK_DEBIAN_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
