// The "availability" element of an alert action that may fire at every quarter hour of every day.
#pragma once

#include <string>

namespace kxtest {

inline std::string availability_always() {
  std::string s;
  for (const char* d : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
    s += std::string("<") + d + ">" + std::string(96, '1') + "</" + d + ">";
  return "<availability>" + s + "</availability>";
}

}  // namespace kxtest
