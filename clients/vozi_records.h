// The records that travel between the service and the telemetry agent: the task record the service
// posts and reads back (with its schedule), the plug-in record the agent reports, and the metric record
// kept for each measurement the agent's publisher posts. JSON values are nlohmann-json values.
//
// Reading fails only by exception: the JSON library's parse error for text that is not JSON (not
// wrapped), else std::runtime_error naming the reader and the JSON library's error text. A failed read
// keeps the fields read before the failure. Plain values, no shared state.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/metric_path.h"

namespace kx_vozi {

using json = nlohmann::json;

struct VoziSchedule {
  int32_t type = 0;  // base/vozi_constants.h: 0 "simple", 1 "windowed", 2 "cron"
  std::string interval;  // the vSphere monitors write seconds with the suffix "s"
  std::string start_time;  // "start_timestamp"
  std::string stop_time;  // "stop_timestamp"

  // "type" (std::out_of_range "invalid map<K, T> key" for a type outside the table), "interval", and
  // the two times only when not empty.
  json ToJson() const;
  // "type" compared ignoring case (no match: 0), "interval" required, the times only when present.
  void FromJson(json value);
};

struct VoziTaskDefinition {
  std::string name;
  VoziSchedule schedule;
  uint32_t max_failures = 10;  // "max-failures"
  json plugins;  // the task's one plug-in workflow object; a record read back holds the agent's whole value
  std::string id;  // assigned by the agent

  // {"version": 2, "schedule", "max-failures", "plugins": [plugins]}.
  json ToJson() const;
  void ParseJson(const std::string& text);
  // "name" and "id" required texts, "schedule", "max-failures" when present (number or boolean),
  // "plugins" copied as it stands (null when absent).
  void ParseJson(const json& value);
};

struct VoziPluginInfo {
  std::string name;
  std::string status;
  std::string href;  // the plug-in's full address at the agent
  std::string version;
  bool is_signed = false;

  // Four required texts and the boolean "signed"; `is_signed` is set only when all were read.
  void ParseJson(const json& value);
};

struct VoziMetric {
  std::map<std::string, std::string> tags;
  metric_path namespace_{std::string_view()};
  std::string unit;
  int32_t version = 0;
  double data = 0;
  int64_t timestamp = 0;  // seconds since 1970-01-01 UTC
};

using VoziMetricList = std::list<VoziMetric>;

}  // namespace kx_vozi
