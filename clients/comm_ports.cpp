#include "clients/comm_ports.h"

#include <cctype>
#include <map>
#include <string>

#include "base/memq.h"
#include "clients/tapi_line.h"
#include "platform/serial.h"

namespace {

bool starts_nocase(const std::string& text, size_t at, const char* word) {
  for (size_t i = 0; word[i]; ++i)
    if (at + i >= text.size() || std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return true;
}

// "COM" in any case and one or more digits, nothing else; false for numbers past 32 bits.
bool com_number(const std::string& data, uint32_t& number) {
  if (data.size() < 4 || !starts_nocase(data, 0, "com")) return false;
  uint64_t n = 0;
  for (size_t i = 3; i < data.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(data[i]))) return false;
    n = n * 10 + uint64_t(data[i] - '0');
    if (n > 0xFFFFFFFFu) return false;
  }
  number = static_cast<uint32_t>(n);
  return true;
}

// "serial" in any case followed by digits up to the end.
bool names_builtin(const std::string& name) {
  size_t at = name.size();
  while (at > 0 && std::isdigit(static_cast<unsigned char>(name[at - 1]))) --at;
  return at < name.size() && at >= 6 && starts_nocase(name, at - 6, "serial");
}

}  // namespace

void comm_enumerate_ports(xml_obj* out) {
  if (!out) return;
  xml_obj* modems = xml_add_new_child(out, "modems");
  MemQ list(1024);
  tapi_list_modems(list);
  const std::string names = list.to_string();
  size_t index = 0;
  for (size_t at = 0; at < names.size();) {
    size_t end = names.find('\n', at);
    if (end == std::string::npos) end = names.size();
    std::string line = names.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    xml_add_value(modems, ("i" + std::to_string(index++)).c_str(), line.c_str());
    at = end + 1;
  }

  std::map<uint32_t, bool> ports;
  for (const auto& [name, data] : platform::serial_comm_values()) {
    uint32_t number = 0;
    if (name.size() > 2047 || data.size() > 2046 || !com_number(data, number)) continue;
    bool& builtin = ports.try_emplace(number, false).first->second;
    if (names_builtin(name)) builtin = true;
  }
  xml_obj* list_node = xml_add_new_child(out, "ports");
  size_t left = ports.size();
  for (const auto& [number, builtin] : ports)
    xml_add_value(list_node, ((builtin ? "y" : "n") + std::to_string(left--)).c_str(),
                  ("COM" + std::to_string(number)).c_str());
}
