// The vSphere metric catalogue and its lookups by telemetry metric path.
//
// A `metric_path` (base/metric_path.h) is a metric's namespace split at '/'. For the catalogue the
// last three components are the group key, the instance selector and the metric key. The catalogue
// is constant data built on first use; every function here may be called from any thread.
//
// `CVSphereMonitorInfo::FindMetricInfo` throws std::runtime_error for a path that is too short or
// names no catalogue entry; the threshold lookups never throw: they log the failure and answer their
// default (0 for the lowest, 1000000000 for the highest threshold, 1013 for the type, the value
// unchanged for the conversion).
// Owned by the vSphere monitors; kept here because the record defaults read the thresholds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/metric_path.h"

// The result id of a metric the catalogue does not hold.
inline constexpr int32_t vsphere_unknown_metric_type = 1013;

struct vsphere_metric_info {
  const char* display_name;
  int32_t internal_type;  // the result entry's id, 1000 to 1012
  const char* description;
  double min_threshold;
  double max_threshold;
  double divisor;  // raw agent value / divisor = the value shown
  bool is_default;  // offered as the default choice
};

class CVSphereMonitorInfo {
 public:
  // A copy of the entry of the path's group and metric key.
  static vsphere_metric_info FindMetricInfo(metric_path path);
  // Visits every entry: groups in key order (byte order), each group's metrics in key order.
  using metric_visitor = std::function<void(const std::string& group_key, const char* group_name,
                                            const std::string& metric_key, const vsphere_metric_info& info)>;
  static void ForEachMetric(const metric_visitor& visit);
  static double GetMonitorMinThreshold(metric_path path);
  static double GetMonitorMaxThreshold(metric_path path);
  // The entry's result id; 1013 (not in the catalogue) when the lookup fails.
  static int32_t GetInternalMonitorType(metric_path path);
  // The raw value in the entry's unit (divided by its divisor); unchanged when the lookup fails.
  static double ConvertDataToSpecificUnit(double value, metric_path path);
};
