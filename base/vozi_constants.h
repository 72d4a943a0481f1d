// Constant tables of the telemetry agent link, shared by the agent client and the web pages: the
// names of task schedule kinds and task states, and the agent's fixed names. Constant data, readable
// by any thread; no start-up order to respect (nothing here has a constructor that runs at load).
#pragma once

#include <cstdint>

namespace kx_vozi {

// Schedule kinds of agent task definitions: 0 "simple", 1 "windowed", 2 "cron".
// Task states: 0 "running", 1 "stopped", 2 "disabled", 3 "ended", 4 "unknown".
// Both answer null for a value outside the table.
const char* schedule_kind_name(int32_t kind);
const char* task_state_name(int32_t state);
// The value of a name of either table; false when the name is not in it (exact comparison).
bool schedule_kind_value(const char* name, int32_t& out);
bool task_state_value(const char* name, int32_t& out);

inline constexpr const char* collector_plugin_name = "vsphere";
inline constexpr const char* collector_plugin_program = "vozi-plugin-collector-vsphere.exe";
inline constexpr const char* publisher_plugin_name = "kxmon";
inline constexpr const char* publisher_plugin_program = "vozi-plugin-publisher-kxmon.exe";
inline constexpr const char* agent_service_name = "KestrixVozi";
inline constexpr const char* vsphere_host_metric_prefix = "/quorvel/vmware/vsphere/host";
inline constexpr const char* metric_setting = "nv/vozi/metric";
inline constexpr const char* target_setting = "nv/vozi/target";
// The text one status page compares with.
inline constexpr const char* false_text = "false";

}  // namespace kx_vozi
