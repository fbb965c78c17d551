# Shared build helpers. Each folder builds one static library zd_<folder> and, beside it,
# one test executable <folder>_tests from <folder>/tests/*.cpp.

set(ZENDRA_WARNINGS -Wall -Wextra)

# Build time on a small machine: with ZENDRA_UNITY the libraries' sources compile eight to one
# compiler run, so the inline code of the headers they share is generated once per batch, not
# once per file. It is for one-off builds such as CI: an edit recompiles its whole batch. The
# tests of the folders in ZENDRA_UNITY_TESTS batch too; the other folders' test files still
# share file-local helper names (a folder joins once its clashing names are renamed).
option(ZENDRA_UNITY "Compile the libraries' sources in batches" OFF)
set(ZENDRA_UNITY_BATCH 8 CACHE STRING "Sources per batch with ZENDRA_UNITY")

# Extra compile options of the test sources only (the test command builds them at -O0: they
# are most of the compile work, and their own run time barely moves).
set(ZENDRA_TEST_FLAGS "" CACHE STRING "Compile options of the test sources")

# Sources that compile on their own even with ZENDRA_UNITY: those that see the X11 headers
# (their macros, None among them, break the next file's enums) or libwmf's (U16 and U32), those listed here whose
# file-local names meet another file's in one batch, and the platform sources the copy helper
# links: it runs as root and must load only the C and C++ runtimes, which a batch holding the
# image code would not allow.
set(ZENDRA_UNITY_APART
  batch/BatchPrintDialog.cpp batch/InstantFilterDialog.cpp batch/MakeAutomation.cpp editor/tools/FreeCropTool.cpp
  raster/RasterTGA.cpp tools/SkinImagesIcons.cpp
  platform/File.cpp platform/Path.cpp platform/RaisedRights.cpp platform/SystemMessageBoxUnlinked.cpp platform/Text.cpp
  platform/JpegSegments.cpp platform/Metafile.cpp)
set(ZENDRA_UNITY_TESTS ui tools copyhelper raster)

function(zd_unity target)
  if(NOT ZENDRA_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZENDRA_UNITY_BATCH})
  # In a batch a file's own types count as the batch's: a header's class holding one warns.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(src IN LISTS sources)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${source_dir})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    file(STRINGS ${path} x11 REGEX "^#include [<\"](X11/|SDL_syswm)" LIMIT_COUNT 1)
    if(x11 OR rel IN_LIST ZENDRA_UNITY_APART)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

if(ZENDRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# zd_quick_start(<target>): in the sanitizer build, an executable the tests start over and over
# (each test case is a process of its own) is
# linked without PIE, so its one to two million relative relocations are applied once by the
# linker instead of at every start: about a third of a second of processor time per start.
# Installed programs keep the platform's PIE (the package build has no ZENDRA_SANITIZE).
function(zd_quick_start target)
  if(ZENDRA_SANITIZE)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# ThreadSanitizer: its own build folder (scripts/tsan.sh); it cannot share a binary with ASan.
if(ZENDRA_TSAN)
  if(ZENDRA_SANITIZE OR ZENDRA_FUZZ)
    message(FATAL_ERROR "ZENDRA_TSAN builds alone: turn ZENDRA_SANITIZE and ZENDRA_FUZZ off")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The image kernels a user waits on (the resizers, the smart enlargement with its deblur and
# resolution step, the convolution of the smart shrink's unsharp step, the Gaussian blur, the
# colour conversions and the dither of every open and save) compile at ZENDRA_HOT_LEVEL in every build type, after the
# build type's own level: at -O2 GCC vectorises only loops that need neither a remainder loop nor
# a run-time alias check, and these run up to half the speed or less there (the default build is
# RelWithDebInfo, -O2). Their bytes do not depend on the level: no fast-math, so the vector
# forms do the same arithmetic. The sanitizer and ThreadSanitizer builds compile them the same
# way, so the tests run the code users get. app test ZendraBuildFlags checks the default and the
# package build.
set(ZENDRA_HOT_LEVEL -O3 CACHE STRING "Optimisation level of the hot image kernels in every build type")
set(ZENDRA_HOT_SOURCES
  algorithms/ImageSize.cpp algorithms/X3Enlarge.cpp algorithms/IterAntiBlur.cpp algorithms/ResEnhance.cpp
  imaging/ConvolutionKernel.cpp imaging/ColourTables.cpp algorithms/GaussBlur.cpp algorithms/Inpainting.cpp)

# zd_library(<name> SOURCES ... [DEPS ...])
function(zd_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(zd_${name} STATIC ${ARG_SOURCES})
  target_compile_options(zd_${name} PRIVATE ${ZENDRA_WARNINGS})
  # Source options come after the build type's flags on the command line, so their level wins.
  # (A source with options of its own stays out of ZENDRA_UNITY's batches.)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    if(rel IN_LIST ZENDRA_HOT_SOURCES AND ZENDRA_HOT_LEVEL)
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${ZENDRA_HOT_LEVEL}")
    endif()
  endforeach()
  zd_unity(zd_${name})
  if(ARG_DEPS)
    target_link_libraries(zd_${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZENDRA_LIBRARIES zd_${name})
endfunction()

# zd_tests(<folder> [DEPS ...]): builds <folder>/tests/*.cpp into <folder>_tests and
# registers every test case with CTest. The working directory is the test's binary folder;
# ZENDRA_SOURCE_DIR and ZENDRA_BINARY_DIR are set for tests that need files.
# No test reaches the session bus of the desktop it runs on, nor starts one through dbus-launch
# ("disabled:" is an address of no known kind): a started bus would outlive the test's X server.
set(ZENDRA_TEST_BUS "DBUS_SESSION_BUS_ADDRESS=disabled:")
set(ZENDRA_TEST_WEIGHT 3 CACHE STRING "ctest slots a test outside the end-to-end ones takes")
function(zd_tests folder)
  if(NOT ZENDRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TEST_FILTER" "DEPS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${folder}_tests ${test_sources})
  zd_quick_start(${folder}_tests)
  target_compile_options(${folder}_tests PRIVATE ${ZENDRA_WARNINGS} ${ZENDRA_TEST_FLAGS})
  if(folder IN_LIST ZENDRA_UNITY_TESTS)
    zd_unity(${folder}_tests)
  endif()
  target_link_libraries(${folder}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${folder}_tests PRIVATE
    ZENDRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZENDRA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # TEST_FILTER (a gtest filter) leaves out cases the folder lists apart, with other properties.
  set(filter)
  if(ARG_TEST_FILTER)
    set(filter TEST_FILTER ${ARG_TEST_FILTER})
  endif()
  # The program's end-to-end tests (app) mostly wait on Xvfb, on the program and on paced input;
  # the other folders' tests keep a processor busy. ctest counts the latter as ZENDRA_TEST_WEIGHT
  # slots of its -j, so a run with -j that many times the cores keeps the cores busy with one
  # heavy test each, or with several waiting ones (scripts/test.sh).
  set(weight ${ZENDRA_TEST_WEIGHT})
  if(folder STREQUAL "app")
    set(weight 1)
  endif()
  # The listing runs before the tests; on a loaded machine, or under ThreadSanitizer, starting
  # an executable can take longer than the default five seconds.
  gtest_discover_tests(${folder}_tests ${filter}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${folder}."
    PROPERTIES PROCESSORS ${weight} ENVIRONMENT "ZENDRA_TEST=1;ZENDRA_DEBUG=1;ZENDRA_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZENDRA_BINARY_DIR=${CMAKE_BINARY_DIR};${ZENDRA_TEST_BUS}")
endfunction()

if(ZENDRA_FUZZ)
  # Undefined behaviour stops the run at its first report, as in the test build, so that the
  # fuzzer keeps the input as a finding instead of going on.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  # The program and the tools link the same instrumented libraries.
  add_link_options(-fsanitize=address,undefined)
endif()

# zd_folder_library(<name> [DIRS subdir ...] [DEPS ...]): the library zd_<name> from every .cpp
# in the folder (and the listed subfolders). Several people add files to one folder at once,
# so sources are found, not listed. A folder with no sources yet builds nothing.
function(zd_folder_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d IN LISTS ARG_DIRS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(NOT sources)
    return()
  endif()
  zd_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()
