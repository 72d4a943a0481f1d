// Where the day the statistics of an installation are promoted up to ("tlogcommit", a UTC day
// number) is kept: the reporting service writes it after each roll, the monitoring service reads it.
//
// Each installation has its own, the value "tlogcommit" of the subkey "Installations\<16 hex
// digits of the SHA-256 of the installation folder's real path>" of `key` (with the folder as its
// text "Folder"), so installations sharing one layer state folder do not mark each other's days
// done. An installation without its own value reads the value "tlogcommit" of `key` itself, which
// earlier versions kept for all (never written again), so an upgraded installation goes on from its
// last roll. Functions answer Windows error numbers (2: no value). Thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

// The installation's own key below `key`; `folder` in the designed form ("." the current folder).
std::string tlogcommit_installation_key(const std::string& key, const std::string& folder);
// The installation's value, else the one of `key`; 2 when neither exists.
uint32_t tlogcommit_query(const std::string& key, const std::string& folder, platform::reg_value& out);
// Sets the installation's own value to `day`.
uint32_t tlogcommit_set(const std::string& key, const std::string& folder, uint32_t day);
