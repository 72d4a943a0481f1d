// Application names, storage folders and discovery file names of the engine.
//
// A discovery is named by its file: the application's storage folder, a backslash, the cleaned
// application name, a braced GUID for a temporary discovery, ".dat". Storage folders come from the
// section FolderLocations of VHDiscoveryEngine12.cfg in the default folder, which is the common
// AppData folder (<layer root>\appdata) followed by "\Varnholt\DiscoveryEngine\". Paths keep their
// designed form; a discovery's look-up key is its path in lower case. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vhd {

std::string SanitizeApplicationName(std::string_view text);
std::string GetDefaultStorageFolder();
std::string GetFolderForApplication(std::string_view application);
// Empty for an empty application.
std::string MakeDiscoveryFilename(std::string_view application, bool temporary);
// Folder up to and including the last backslash, and the rest; false for an empty path. A path
// without backslash succeeds with both parts empty.
bool SplitDiscoveryFilename(std::string_view path, std::string& folder, std::string& file);
// The look-up key: ASCII letters lowered, other bytes (UTF-8 sequences) kept.
std::string DiscoveryKey(std::string_view path);
// A new GUID in registry form, upper-case hex, braces included.
std::string NewGuidText();

// Writes application = folder into FolderLocations of the settings file (temporary file, then rename).
// Refused (false, nothing written) when either text holds CR, LF or NUL, or the application is empty,
// holds "=" or starts with "[" or ";": such an entry would add or break lines of the file.
bool WriteFolderLocation(std::string_view application, std::string_view folder);

}  // namespace vhd
