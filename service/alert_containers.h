// The containers that count for a monitor when it alerts: the profiles listing any of them apply.
//
// Callers hold the configuration lock (read, or write when SmartGroups cache their members) around
// every call; the arrays hold their own references and may outlive it.
#pragma once

#include <cstdint>

#include "config/collection.h"

// With "alerting.for.depth.enable" set to 0: every container in registry order, the root group
// kept, every other one kept when it holds the monitor as a child and null otherwise. Else the
// ancestry below.
config_obj_array config_containers_holding(int64_t monitor_id);
// The containers (not devices) whose members or coverage reach the monitor or its parent, each
// with its chain of ancestors, then the monitor's parent; each once. Empty when the monitor or its
// parent is not found. Both run under the configuration lock (read or write).
config_obj_array config_containers_ancestry(int64_t monitor_id);
