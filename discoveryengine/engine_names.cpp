#include "discoveryengine/engine_names.h"

#include <sys/random.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/file_replace.h"
#include "base/memq.h"
#include "platform/ascii.h"
#include "platform/ini.h"
#include "platform/layer_root.h"
#include "platform/paths.h"

namespace vhd {

namespace {
constexpr const char* settings_file = "VHDiscoveryEngine12.cfg";
constexpr const char* section = "FolderLocations";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
}  // namespace

std::string SanitizeApplicationName(std::string_view text) {
  static const std::pair<char, const char*> table[] = {
      {'\\', "-"}, {'"', " "}, {'/', "_"}, {':', "."}, {'*', "_-"}, {'<', "_L"}, {'>', "_G"}, {'?', "_Q"}, {'|', "_P"}};
  // Replacements never produce a character a later row replaces, so one pass gives the table's order.
  std::string out;
  for (char c : text) {
    const char* with = nullptr;
    for (const auto& [from, to] : table)
      if (c == from) with = to;
    if (with)
      out += with;
    else
      out += c;
  }
  return out;
}

std::string GetDefaultStorageFolder() { return platform::layer_root() + "\\appdata\\Varnholt\\DiscoveryEngine\\"; }

std::string GetFolderForApplication(std::string_view application) {
  const std::string def = GetDefaultStorageFolder();
  const std::string value =
      platform::ini_read_string(platform::native_path(def + settings_file), section, application, def, 260);
  return value.empty() ? def : value;
}

std::string MakeDiscoveryFilename(std::string_view application, bool temporary) {
  if (application.empty()) return {};
  const std::string suffix = temporary ? NewGuidText() : std::string();
  return GetFolderForApplication(application) + "\\" + std::string(application) + suffix + ".dat";
}

bool SplitDiscoveryFilename(std::string_view path, std::string& folder, std::string& file) {
  folder.clear();
  file.clear();
  if (path.empty()) return false;
  const size_t at = path.rfind('\\');
  if (at == std::string_view::npos) return true;
  folder = std::string(path.substr(0, at + 1));
  file = std::string(path.substr(at + 1));
  return true;
}

std::string DiscoveryKey(std::string_view path) { return platform::ascii_lower(path); }

std::string NewGuidText() {
  uint8_t b[16] = {};
  if (getrandom(b, sizeof b, 0) != ssize_t(sizeof b)) {
    for (uint8_t& x : b) x = uint8_t(std::rand());
  }
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

bool WriteFolderLocation(std::string_view application, std::string_view folder) {
  auto unsafe = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
  if (application.empty() || unsafe(application) || unsafe(folder) || application.find('=') != std::string_view::npos ||
      trim(application).empty() || trim(application).front() == '[' || trim(application).front() == ';')
    return false;
  const std::string def = GetDefaultStorageFolder();
  std::string native_folder;
  if (platform::native_path(def, native_folder) != 0 || platform::make_private_folder(native_folder) != 0) return false;
  const std::string file = def + settings_file;

  std::vector<std::string> lines;
  {
    std::ifstream in(platform::native_path(file), std::ios::binary);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
    }
  }
  const std::string entry = std::string(application) + "=" + std::string(folder);
  bool inside = false, done = false;
  size_t section_end = std::string::npos;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string_view l = trim(lines[i]);
    if (!l.empty() && l.front() == '[') {
      if (inside) break;
      const size_t close = l.find(']');
      inside = close != std::string_view::npos && platform::ascii_iequals(trim(l.substr(1, close - 1)), section);
      if (inside) section_end = i + 1;
      continue;
    }
    if (!inside) continue;
    if (!l.empty() && l.front() != ';') section_end = i + 1;
    const size_t eq = l.find('=');
    if (eq != std::string_view::npos && platform::ascii_iequals(trim(l.substr(0, eq)), application)) {
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    if (section_end == std::string::npos) {
      lines.push_back(std::string("[") + section + "]");
      lines.push_back(entry);
    } else {
      lines.insert(lines.begin() + long(section_end), entry);
    }
  }
  MemQ text;
  for (const std::string& l : lines) {
    text.append(l.data(), l.size());
    text.append("\r\n", 2);
  }
  return file_replace(file, text, false);
}

}  // namespace vhd
