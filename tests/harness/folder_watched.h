// Whether a folder is watched through inotify by this process: the moment a watcher thread has set
// its watch, so that a test writes, or stops it, after that instead of after a guessed pause.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace kx_test {

// An inotify descriptor's fdinfo lists each watch with the watched inode in hexadecimal.
bool folder_watched(const std::string& folder);

// Waits up to a minute for the watch.
bool wait_folder_watched(const std::string& folder);

}  // namespace kx_test
