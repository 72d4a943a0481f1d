#include "discoveryengine/os_names.h"

#include "platform/ascii.h"

namespace vhd {

namespace {

struct os_row {
  int32_t vendor;
  const char* needle;
  bool in_lower;      // searched in the lower-cased description, else as written
  const char* name;   // null: the text after the needle
};

constexpr os_row rows[] = {
    {9, "IOS", false, "Cisco IOS"},
    {9, "CatOS", false, "Cisco CatOS"},
    {9, "Catalyst Operating", false, "Cisco CatOS"},
    {99, "software:", true, nullptr},
    {311, "version 5.2 ", true, "Windows Server 2003"},
    {311, "version 6.0 ", true, "Windows Vista"},
    {311, "version 5.1 ", true, "Windows XP"},
    {311, "version 5.0 ", true, "Windows 2000"},
    {311, " 4.10 ", true, "Windows 98"},
    {311, " 4.90 ", true, "Windows Me"},
    {311, " 4.1 ", true, "Windows NT 4"},
    {311, " 4.", true, "Windows 95"},
    {311, " 3.51 ", true, "Windows NT 3.51"},
    {1916, "extremexos", true, "ExtremeXOS"},
    {2636, "junos", true, "JUNOS"},
    {8072, "redhat", true, "Linix - RedHat"},
    {8072, "fedora", true, "Linix - Fedora"},
    {8072, "aix", true, "AIX"},
    {8072, "irix", true, "IRIX"},
    {8072, "hp-ux", true, "HP-UX"},
    {8072, "osx", true, "OSX"},
};

}  // namespace

std::string OperatingSystemName(int32_t vendor, std::string_view description) {
  const std::string lower = platform::ascii_lower(description);
  for (const os_row& r : rows) {
    if (r.vendor != vendor) continue;
    const std::string_view hay = r.in_lower ? std::string_view(lower) : description;
    const size_t at = hay.find(r.needle);
    if (at == std::string_view::npos) continue;
    if (r.name) return r.name;
    return std::string(description.substr(at + std::string_view(r.needle).size()));
  }
  return {};
}

}  // namespace vhd
