// Store initialisation: the singleton records and the first step of loading the store.
//
// Besides the folders of per-id records the store keeps one current record per singleton kind
// (server settings, log settings, network list, content generators, network scan, whiteboard,
// internal maintenance, quirks, the orphaned-objects, managed-devices and subnets groups, the four
// default dashboards, discovery recommendations, update settings, and the two kept only in memory:
// the report connection info and the tasks index), kept in cfg_singletons (singletons.h).
//
// `config_store_init` runs once at start-up, on the start-up thread, before the folder loaders
// (store_load.h): it loads every singleton file of .\config, replaces a missing, unreadable or
// unusable one by its default (one line in the load message queue, and the default is written),
// brings a few of them up to date and answers the build number the previous run recorded.
//
// Thread safety: runs on the start-up thread before other threads use the store; config_new_id and
// config_new_id_now are safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "config/config_obj.h"
#include "config/singletons.h"

class MemQ;

// A new record id (see config_new_object_id).
inline int64_t config_new_id() { return config_new_object_id(); }
// A new id whose low half is the current time instead of the start time (content generators and
// the report connection info are given such ids).
int64_t config_new_id_now();

// Loads the singletons (see above). `queue` (may be null) receives one line per problem.
// `previous_build` is set to 0 at entry and then to the update settings' "lastbuild" (0 when
// missing). Always true.
bool config_store_init(MemQ* queue, uint32_t& previous_build);

// The preparation of a new installation (the configuration tool's first run) writes the default
// file of every stored singleton kind whose file is not there, as config_store_init would make it,
// and the root report when .\config\reports holds none, as the reports loader would make it, so
// that the service's first start has nothing to replace and says nothing about it. Files that
// exist, usable or not, are left to config_store_init. This computer's services cannot be listed
// here: the discovery recommendations carry a mark ("seedservices" "true") that has config_store_init
// add them at the next start and take the mark off. No record becomes current. Answers the names of the files that could not be written.
std::vector<std::string> config_store_write_missing_defaults();

// What the discovery subsystem adds to the start-up; it lies above the store and installs them
// before the store loads. `repair_scan_list` repairs (and saves) the network scan list read from its
// file; `seed_service_catalogue` adds this machine's services to new default discovery settings and
// saves them. A null hook leaves the step as it is without discovery.
struct config_store_hooks {
  bool (*repair_scan_list)() = nullptr;
  void (*seed_service_catalogue)() = nullptr;
};
void config_store_set_hooks(const config_store_hooks& hooks);

// Completes a content-generator settings tree with the default generators it lacks ("SNMP Trap",
// "Event Log", "File Watching", names compared exactly). Answers the same tree.
xml_obj* cgen_add_default_generators(xml_obj* tree);

// The running build, recorded in the update settings as "lastbuild".
inline constexpr uint32_t config_running_build = 110;
