// The SmartGroups a first run makes (kxConfig's default configuration), one rule each: a pattern
// over a field (mode 5) or a state (mode 3), or none. Kept here so that what measures SmartGroup
// selections selects by the same rules as an installation has.
#pragma once

struct first_run_smartgroup {
  const char* name;
  const char* regex;   // null: a status rule or none
  const char* field;   // the field the pattern reads
  const char* status;  // null with regex null: no rule
  const char* start;   // "empty" or "full"
  const char* devices;  // "true": the SmartGroup selects devices
};

inline constexpr first_run_smartgroup first_run_smartgroups[] = {
    {"CPU Monitors", "\\i(cpu)", "type", nullptr, "empty", "false"},
    {"Memory Monitors", "\\i(memory)", "type", nullptr, "empty", "false"},
    {"Drive Space Monitors", "\\i(drive space)", "type", nullptr, "empty", "false"},
    {"Disabled Monitors", "\\i(false)", "enabled", nullptr, "empty", "false"},
    {"Suspended Monitors", "\\i(suspended)", "state.text", nullptr, "empty", "false"},
    {"Monitors in Maintenance", "\\i(maintenance)", "state.text", nullptr, "empty", "false"},
    {"Down Monitors", nullptr, nullptr, "down", "empty", "false"},
    {"Warn Monitors", nullptr, nullptr, "warn", "empty", "false"},
    {"Routers", "\\i(router)", "device.type", nullptr, "empty", "true"},
    {"Hubs/Switches", "\\i(hub_sw)", "device.type", nullptr, "empty", "true"},
    {"Servers", "\\i(server)", "device.type", nullptr, "empty", "true"},
    {"Workstations", "\\i(workstation)", "device.type", nullptr, "empty", "true"},
    {"Down Devices", nullptr, nullptr, "down", "empty", "true"},
    {"Warn Devices", nullptr, nullptr, "warn", "empty", "true"},
    {"All Monitors", nullptr, nullptr, nullptr, "full", "false"},
};
