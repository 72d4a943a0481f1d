// The rule, start and kind elements of a first-run SmartGroup's tree, as the benchmarks' stores
// give them to the SmartGroups they make.
#pragma once

#include <string>

#include "config/first_run_smartgroups.h"

namespace kx_bench {

inline std::string first_run_smartgroup_text(const first_run_smartgroup& r) {
  std::string c;
  if (r.regex)
    c = std::string("<constraint><subid>0</subid><mode>5</mode><regex>") + r.regex + "</regex><name>" + r.field +
        "</name></constraint>";
  else if (r.status)
    c = std::string("<constraint><subid>0</subid><mode>3</mode><status>") + r.status + "</status></constraint>";
  return "<constraints>" + c + "</constraints><start>" + r.start + "</start><devices>" + r.devices + "</devices>";
}

}  // namespace kx_bench
