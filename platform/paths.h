// The one mapping from the system's path texts to the operating system's.
//
// Path texts keep their designed form (".\logs\kxfatal.log") in code, messages and settings; whatever
// hands a path to the operating system or to a library passes it through native_path first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Designed path -> native path: every '\' becomes '/'. Drive-letter forms ("C:\x", "c:x") and
// "\\server\share" forms are refused with ERROR_PATH_NOT_FOUND (3). Answers 0 and fills `out`.
uint32_t native_path(std::string_view designed, std::string& out);

// Same, for callers that treat a refused path as "no such path": the empty text when refused.
std::string native_path(std::string_view designed);

// Containment of a path that comes from outside (a page, a peer, a stored setting) below `base`.
// Accepts only relative paths whose components are not "." or ".." after mapping; refuses rooted,
// drive, UNC and empty forms and embedded NULs with ERROR_INVALID_NAME (123). On success `out` is
// base + "/" + the cleaned relative path, in native form.
uint32_t contained_path(std::string_view base, std::string_view outside, std::string& out);

}  // namespace platform
