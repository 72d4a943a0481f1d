# kx_library(<folder> [DEPS <targets>...])
#   One static library kx_<folder> from every .cpp below the folder (subfolders included).
#   Sources include each other as "folder/file.h" from the repository root.
function(kx_library name)
  cmake_parse_arguments(KX "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(kx_${name} STATIC ${srcs})
  target_include_directories(kx_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kx_${name} PUBLIC ${KX_DEPS} Threads::Threads)
endfunction()

# kx_program(<name> SOURCES <files> [DEPS <targets>...])
#   One executable, written to the build's bin/ folder, carrying the project's version as a note.
configure_file(${CMAKE_CURRENT_LIST_DIR}/program_version.c.in ${CMAKE_BINARY_DIR}/program_version.c @ONLY)
function(kx_program name)
  cmake_parse_arguments(KX "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${KX_SOURCES} ${CMAKE_BINARY_DIR}/program_version.c)
  target_link_libraries(${name} PRIVATE ${KX_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# kx_install_program(<target> [FOLDERS <folders>...])
#   After each build the program (an executable or shared library) is copied into the build's
#   installation folder (<build>/install), with the named folders below it made, so every build type
#   leaves a folder that runs as it is. The copy is made when the program is linked (so a build of
#   the target alone refreshes it) and, by a step of the full build, whenever the installed file is
#   missing: a removed installation folder is made again by the next build.
set(KX_INSTALL_DIR ${CMAKE_BINARY_DIR}/install)
function(kx_install_program target)
  cmake_parse_arguments(KX "" "" "FOLDERS" ${ARGN})
  set(folders ${KX_INSTALL_DIR})
  foreach(f ${KX_FOLDERS})
    list(APPEND folders ${KX_INSTALL_DIR}/${f})
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folders}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${KX_INSTALL_DIR}/
    VERBATIM)
  kx_install_when_missing(${target} ${folders})
endfunction()

# kx_install_when_missing(<target> <folders>...)
#   The step of the full build that copies the target's file into the installation folder (the
#   folders made first) whenever the installed file is missing or older than the built one.
function(kx_install_when_missing target)
  # The file's name without a generator expression, which an output cannot name a target in.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(installed ${KX_INSTALL_DIR}/${CMAKE_SHARED_LIBRARY_PREFIX}${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    set(installed ${KX_INSTALL_DIR}/${target}${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  add_custom_command(OUTPUT ${installed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KX_INSTALL_DIR} ${ARGN}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${KX_INSTALL_DIR}/
    COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${installed}
    DEPENDS ${target}
    VERBATIM)
  add_custom_target(${target}_installed ALL DEPENDS ${installed})
endfunction()

# kx_test_paths(<binary> <data folder>)
#   Compiles into the test or benchmark binary one generated source with the build's paths
#   (tests/harness/test_paths.h): the only object of the binary that holds a path of the clone, so
#   every other one is the same in any clone or worktree and the compiler cache serves it.
function(kx_test_paths binary data)
  set(KX_PATHS_BINARY ${binary})
  set(KX_PATHS_DATA ${data})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/test_paths.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/${binary}_paths.cpp.in @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${binary}_paths.cpp
    INPUT ${CMAKE_CURRENT_BINARY_DIR}/${binary}_paths.cpp.in TARGET ${binary})
  target_sources(${binary} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${binary}_paths.cpp)
endfunction()

# kx_test_programs(<binary> <program targets>...)
#   The binary's tests run these built programs: kx_test::program_file("<target>") is the file.
function(kx_test_programs binary)
  foreach(program ${ARGN})
    set_property(TARGET ${binary} APPEND PROPERTY KX_TEST_PROGRAMS
      "{\"${program}\", R\"kxpath($<TARGET_FILE:${program}>)kxpath\"},")
  endforeach()
endfunction()

# kx_browser_tests_take_two_cores(<test target> <sources>...)
#   The tests of each suite whose file drives headless Chromium (it asks kx_test::browser_ready())
#   count as two of ctest's parallel slots: the browser, its renderer and the sanitized service keep
#   more than one core busy at times, and a parallel run that started them all at once made each of
#   them wait for the others. Where ctest runs on fewer than four cores (nproc, which a taskset
#   narrows) they count as one: a walk keeps about one core busy on average, waiting on its pages
#   the rest of the time (its waits end at the pages' events, not at a machine's speed), so two
#   slots of two would leave the other core idle for the whole walk.
#   They are also started first where ctest has no times of an earlier run
#   (a fresh clone), so that the short tests run after them on a quieter machine instead of beside
#   them. Read at configure time: a suite that starts using the browser counts once CMake runs again.
function(kx_browser_tests_take_two_cores target)
  set(suites "")
  foreach(src ${ARGN})
    file(STRINGS ${src} asks REGEX "browser_ready\\(\\)")
    if(asks)
      file(STRINGS ${src} decls REGEX "^TEST(_F)?\\([A-Za-z0-9_]+,")
      foreach(decl ${decls})
        string(REGEX REPLACE "^TEST(_F)?\\(([A-Za-z0-9_]+),.*" "\\2" suite "${decl}")
        list(APPEND suites ${suite})
      endforeach()
    endif()
  endforeach()
  if(NOT suites)
    return()
  endif()
  list(REMOVE_DUPLICATES suites)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_cores.cmake)
  file(WRITE ${file} "set(kx_browser_suites ${suites})
execute_process(COMMAND nproc OUTPUT_VARIABLE kx_cores OUTPUT_STRIP_TRAILING_WHITESPACE)
set(kx_browser_slots 2)
if(kx_cores MATCHES \"^[0-9]+$\" AND kx_cores LESS 4)
  set(kx_browser_slots 1)
endif()
foreach(test IN LISTS ${target}_TESTS)
  string(REGEX REPLACE \"\\\\..*\" \"\" suite \"\${test}\")
  list(FIND kx_browser_suites \"\${suite}\" at)
  if(at GREATER -1)
    set_tests_properties(\"\${test}\" PROPERTIES PROCESSORS \${kx_browser_slots} COST 100)
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# kx_test_costs(<test target>)
#   ctest starts its tests by cost, the longest first; without the times of an earlier run (a fresh
#   clone, as CI builds) every test costs the same and a long one may start last, alone on a core
#   while the others idle. tests/test_costs.txt names the long tests with their seconds in a
#   parallel run, read when ctest runs (an edit needs no new configure), and they cost that.
function(kx_test_costs target)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_costs.cmake)
  file(WRITE ${file} "file(STRINGS \"${CMAKE_SOURCE_DIR}/tests/test_costs.txt\" kx_cost_lines REGEX \"^[^#]\")
foreach(line IN LISTS kx_cost_lines)
  if(line MATCHES \"^([^ ]+) +([0-9]+)\")
    list(FIND ${target}_TESTS \"\${CMAKE_MATCH_1}\" at)
    if(at GREATER -1)
      set_tests_properties(\"\${CMAKE_MATCH_1}\" PROPERTIES COST \${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# The process-wide set-up every test binary runs (static initialisers only), compiled once: an object
# library, so that the link takes its objects although nothing refers to them.
if(KX_TESTS)
  add_library(kx_test_harness OBJECT ${CMAKE_SOURCE_DIR}/tests/harness/program_signals.cpp
    ${CMAKE_SOURCE_DIR}/tests/harness/snmp_tool_state.cpp)
  target_include_directories(kx_test_harness PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
endif()

# kx_test_pch(<binary> <sources>...)
#   A test binary of many files parses GoogleTest and the standard library once, into a precompiled
#   header that every one of its files includes first (a fifth to a third of a test file's compile).
#   ccache serves such files only when they are compiled with -fpch-preprocess and it is told to
#   ignore what it cannot see through the header (its macros, __TIME__): the binary's own launcher.
#   Its inode cache keeps it from hashing the header (over 100 MB) again for each file it serves.
set(KX_TEST_PCH_HEADERS <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath> <cstring> <deque>
  <filesystem> <fstream> <list> <numeric> <random> <span> <thread> <unordered_set>)
function(kx_test_pch binary)
  list(LENGTH ARGN count)
  if(count LESS 8)
    return()  # the header would cost more than it saves
  endif()
  # Only in the test build (Debug, as scripts/test.sh makes it): through a precompiled header GCC 12
  # no longer takes the standard library's inlined string copies for system-header code, and at -O2
  # and above warns falsely of their bounds (as its bug 105329), which -Werror makes errors.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  target_precompile_headers(${binary} PRIVATE ${KX_TEST_PCH_HEADERS})
  target_compile_options(${binary} PRIVATE -fpch-preprocess)
  if(CCACHE_PROGRAM)
    set_property(TARGET ${binary} PROPERTY CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_INODECACHE=true ${CCACHE_PROGRAM})
  endif()
endfunction()

# The bodies of the harness headers (tests/harness/*.h), compiled once for every test and benchmark
# binary instead of in each file that includes them: a static library, so a binary takes only the
# objects it calls. It comes first on a binary's link line, before the product libraries it calls.
if(KX_TESTS OR KX_BENCH)
  if(NOT TARGET GTest::gtest)
    find_package(GTest CONFIG REQUIRED)  # the fixtures derive from GoogleTest's, benchmarks use them too
  endif()
  file(GLOB kx_test_kit_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/harness/*.cpp)
  list(FILTER kx_test_kit_srcs EXCLUDE REGEX "/(program_signals|snmp_tool_state)\\.cpp$")
  add_library(kx_test_kit STATIC ${kx_test_kit_srcs})
  target_include_directories(kx_test_kit PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(kx_test_kit PUBLIC kx_platform GTest::gtest Threads::Threads)
  kx_test_pch(kx_test_kit ${kx_test_kit_srcs})
endif()

# kx_tests(<folder> [RECURSE] [DEPS <targets>...] [PROPERTIES <ctest properties>...])
#   One GoogleTest binary test_<folder> from tests/<folder>/*.cpp (with RECURSE also from its area
#   subfolders; never bench/ or data/), and, with KX_BENCH,
#   one Google Benchmark binary bench_<folder> from tests/<folder>/bench/*.cpp.
#   Tests find their fixture files through kx_test::test_data() (tests/<folder>/data) and
#   kx_test::source_dir() (harness/test_paths.h).
function(kx_tests name)
  cmake_parse_arguments(KX "RECURSE" "" "DEPS;PROPERTIES" ${ARGN})
  if(KX_TESTS)
    if(KX_RECURSE)
      file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
      list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/(bench|data)/")
    else()
      file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    if(srcs)
      add_executable(test_${name} ${srcs})
      target_link_libraries(test_${name} PRIVATE kx_test_kit ${KX_DEPS} kx_test_harness GTest::gtest GTest::gmock GTest::gtest_main)
      target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)  # "harness/..."
      kx_test_paths(test_${name} ${CMAKE_CURRENT_SOURCE_DIR}/data)
      kx_test_pch(test_${name} ${srcs})
      # A browser walk of two minutes alone takes several times that at -j30 beside other builds.
      gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 600 ${KX_PROPERTIES})
      kx_browser_tests_take_two_cores(test_${name} ${srcs})
      kx_test_costs(test_${name})
    endif()
  endif()
  if(KX_BENCH)
    file(GLOB bsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
    if(bsrcs)
      add_executable(bench_${name} ${bsrcs})
      target_link_libraries(bench_${name} PRIVATE kx_test_kit ${KX_DEPS} benchmark::benchmark benchmark::benchmark_main)
      target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)  # "harness/..."
      kx_test_paths(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/data)
      # Benchmarks are built to keep them working, with the sanitizers' false warnings (std::regex
      # under -fsanitize) not made errors.
      target_compile_options(bench_${name} PRIVATE -Wno-error)
    endif()
  endif()
endfunction()
