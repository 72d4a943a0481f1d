#include "config/vsphere_metric_info.h"

#include <fmt/format.h>

#include <map>
#include <stdexcept>

#include "base/logger.h"

namespace {

struct metric_group {
  const char* display_name;
  std::map<std::string, vsphere_metric_info> metrics;
};

const std::map<std::string, metric_group>& catalogue() {
  static const std::map<std::string, metric_group> c = {
      {"cpu",
       {"CPU",
        {{"usage", {"Usage", 1001, "CPU usage as a percentage during the interval.", 0, 80, 100, true}},
         {"capacity", {"Total capacity", 1000, "Total CPU capacity on ESX host.", 0, 0, 1, false}},
         {"coreCounts", {"CPU core count", 1002, "CPU cores on ESX host.", 0, 0, 1, false}}}}},
      {"disk",
       {"Disk",
        {{"read", {"Read", 1003, "Average number of kilobytes read from the disk each second during the collection interval.", 0, 0, 1, false}},
         {"write", {"Write", 1004, "Average number of kilobytes written to disk each second during the collection interval.", 0, 0, 1, false}}}}},
      {"net",
       {"Network",
        {{"bytesRx", {"Bytes rx", 1005, "Average amount of data received per second.", 0, 0, 1, false}},
         {"bytesTx", {"Bytes tx", 1006, "Average amount of data transmitted per second.", 0, 0, 1, false}}}}},
      {"mem",
       {"Memory",
        {{"consumed", {"Consumed", 1007, "Amount of host physical memory consumed by a virtual machine, host, or cluster.", 0, 0, 1048576, false}},
         {"totalCapacity", {"Total capacity", 1008, "Total amount of memory reservation used by and available for powered-on virtual machines and vSphere services on the host.", 0, 0, 1024, false}},
         {"usage", {"Usage", 1009, "Memory usage as percent of total configured or available memory.", 0, 80, 100, true}}}}},
      {"other",
       {"Other",
        {{"configuredvms", {"Configured VMs", 1012, "Configured VMs on the ESX host.", 0, 0, 1, false}},
         {"runningvms", {"Running VMs", 1011, "Running VMs on the ESX host.", 0, 0, 1, true}},
         {"uptime", {"Uptime", 1010, "Uptime of the ESX host.", 0, 0, 86400, true}}}}},
  };
  return c;
}

// The entry's field, or `fallback` with one log line when the lookup fails.
template <class T>
T field_or(const char* caller, metric_path path, T vsphere_metric_info::*field, T fallback) {
  try {
    return CVSphereMonitorInfo::FindMetricInfo(std::move(path)).*field;
  } catch (const std::exception& e) {
    service_logger()->warn("{} - {}", caller, e.what());
    return fallback;
  }
}

}  // namespace

vsphere_metric_info CVSphereMonitorInfo::FindMetricInfo(metric_path path) {
  const auto& parts = path.components();
  const size_t n = parts.size();
  if (n < 3)
    throw std::runtime_error(fmt::format("Namespace '{}' isn't long enough to be able to find correct data", path.text()));
  try {
    return catalogue().at(parts[n - 3]).metrics.at(parts[n - 1]);
  } catch (const std::out_of_range& e) {
    throw std::runtime_error(fmt::format("[{}] Cannot find data for namespace '{}'", e.what(), path.text()));
  }
}

void CVSphereMonitorInfo::ForEachMetric(const metric_visitor& visit) {
  for (const auto& [group_key, group] : catalogue())
    for (const auto& [metric_key, info] : group.metrics) visit(group_key, group.display_name, metric_key, info);
}

double CVSphereMonitorInfo::GetMonitorMinThreshold(metric_path path) {
  return field_or("CVSphereMonitorInfo::GetMonitorMinThreshold", std::move(path), &vsphere_metric_info::min_threshold, 0.0);
}

double CVSphereMonitorInfo::GetMonitorMaxThreshold(metric_path path) {
  return field_or("CVSphereMonitorInfo::GetMonitorMaxThreshold", std::move(path), &vsphere_metric_info::max_threshold,
                      1000000000.0);
}

int32_t CVSphereMonitorInfo::GetInternalMonitorType(metric_path path) {
  return field_or("CVSphereMonitorInfo::GetInternalMonitorType", std::move(path), &vsphere_metric_info::internal_type,
                      vsphere_unknown_metric_type);
}

double CVSphereMonitorInfo::ConvertDataToSpecificUnit(double value, metric_path path) {
  const double divisor =
      field_or("CVSphereMonitorInfo::ConvertDataToSpecificUnit", std::move(path), &vsphere_metric_info::divisor, 1.0);
  return value / divisor;
}
