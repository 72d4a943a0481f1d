// Where the report store lives and what it takes from the reporting program, set before the
// store is used (the program at start-up, tests with folders of their own).
#pragma once

#include <cstdint>
#include <string>

namespace rptstore {

struct store_options {
  // The reporting service's folder (its current folder when it runs): ".\dbstore", "virtual.temp",
  // the hot source ".\dbtmp".
  std::string program_folder = ".";
  // The monitoring service's statistics folder; empty: found from its service registration.
  std::string tlog_folder;
  // The key that holds `tlogcommit`.
  std::string registry_key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrix\\Kestrix8";
  // The installation identifier written into the store's files (the server settings record's id).
  int64_t server_settings_id = 0;
  uint32_t (*now)() = nullptr;  // null: the system clock
};
store_options& store_settings();

uint32_t store_now();
// `name` below the program folder, in the designed form.
std::string store_path(const std::string& name);

}  // namespace rptstore
