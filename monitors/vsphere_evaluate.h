// The judgement of a vSphere monitor's telemetry results: the first aggregate metric (its instance
// selector "[instance=instance]" or "[instance=aggr]"), converted to the catalogue's unit, against the
// thresholds "nv/thold/avgmin" and "nv/thold/avgmax". Stateless.
#pragma once

#include "base/xml.h"
#include "clients/vozi_records.h"
#include "config/monitor_result.h"

// At least two namespace components, the second-to-last an aggregate selector.
bool vozi_metric_is_aggregate(const kx_vozi::VoziMetric& metric);

// Appends {the metric's result id, value}. Throws kx::w32_exception 113 for no metrics or no aggregate
// one, 345 for a value outside the thresholds (equal bounds: the value may not equal them), and
// std::out_of_range for more than 61 metrics.
void vsphere_evaluate_metrics(const xml_obj* settings, const kx_vozi::VoziMetricList& metrics,
                              monitor_result_buffer& result);
