#include "monitors/vsphere_evaluate.h"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

#include "base/w32_exception.h"
#include "config/vsphere_metric_info.h"

namespace {

constexpr size_t kMaxMetrics = 61;  // what one result set can hold
constexpr int32_t kLessData = 113;
constexpr int32_t kThresholdBroken = 345;

double threshold(const xml_obj* settings, const char* path) {
  const char* text = settings ? xml_get_text(settings, path, nullptr) : nullptr;
  return text ? std::atof(text) : 0.0;
}

}  // namespace

bool vozi_metric_is_aggregate(const kx_vozi::VoziMetric& metric) {
  const auto& parts = metric.namespace_.components();
  if (parts.size() < 2) return false;
  const std::string& selector = parts[parts.size() - 2];
  return selector == "[instance=instance]" || selector == "[instance=aggr]";
}

void vsphere_evaluate_metrics(const xml_obj* settings, const kx_vozi::VoziMetricList& metrics,
                              monitor_result_buffer& result) {
  if (metrics.empty()) throw kx::w32_exception(kLessData, std::string("Received no data"));
  if (metrics.size() > kMaxMetrics)
    throw std::out_of_range("Received more data than we can store in resultset_tag structure. ");
  const kx_vozi::VoziMetric* chosen = nullptr;
  for (const kx_vozi::VoziMetric& m : metrics)
    if (vozi_metric_is_aggregate(m)) {
      chosen = &m;
      break;
    }
  if (!chosen) throw kx::w32_exception(kLessData, std::string("No aggregated data found"));
  const std::string& name = chosen->namespace_.text();
  const double value = CVSphereMonitorInfo::ConvertDataToSpecificUnit(chosen->data, chosen->namespace_);
  const double max = threshold(settings, "nv/thold/avgmax");
  const double min = threshold(settings, "nv/thold/avgmin");
  if (min != max) {
    if (value > max || value < min)
      throw kx::w32_exception(kThresholdBroken, fmt::format("Metric '{}' with value '{}' not within expected limits {} - {}",
                                                            name, value, min, max));
  } else if (value == min) {
    throw kx::w32_exception(kThresholdBroken, fmt::format("Metric '{}' with value '{}' is not as expected - '{}'", name, value, min));
  }
  result.append(CVSphereMonitorInfo::GetInternalMonitorType(chosen->namespace_), value);
}
