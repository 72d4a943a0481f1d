// Where a test or benchmark binary finds the repository, its build and the programs it runs.
// The answers are this build's absolute paths, compiled into one source the build generates per
// binary (cmake/kx.cmake) and into no other object: a test object's command line and text then
// hold no path of the clone, so the compiler cache serves it in any clone or worktree.
#pragma once

#include <string>
#include <string_view>

namespace kx_test {

// The repository's root folder.
const char* source_dir();
// The build folder (CMake's binary folder).
const char* binary_dir();
// This binary's fixture folder, tests/<folder>/data.
const char* test_data();
// The built file of a program this binary's tests run, by its CMake target name ("kxservice"),
// as listed with kx_test_programs() in tests/<folder>/CMakeLists.txt; any other name ends the
// run with a message naming it.
const char* program_file(std::string_view target);

// A path below those folders: source_path("web/templates") is source_dir() + "/web/templates".
inline std::string path_below(const char* folder, std::string_view below) {
  std::string path = folder;
  path += '/';
  path += below;
  return path;
}
inline std::string source_path(std::string_view below) { return path_below(source_dir(), below); }
inline std::string binary_path(std::string_view below) { return path_below(binary_dir(), below); }
inline std::string data_path(std::string_view below) { return path_below(test_data(), below); }

// The first lines of a test's own browser script: tests/harness on the module path, so the script
// starts its browser with chromium.py's start() as the page kit does.
inline std::string chromium_path() {
  return "import sys\nsys.path.insert(0, '" + source_path("tests/harness") + "')";
}

}  // namespace kx_test
