// The container rows of the groups view kept between requests. Working out the rows means the
// status of every container (a walk of every monitor below it), the sort and each row's cells;
// between two requests that see the same store and the same monitor states they come out the
// same, so they are kept under a stamp: the status version (config/status_version.h) and a
// fingerprint of what the SmartGroups compute as members, which the version does not follow.
//
// A key names everything else the text depends on. For the container rows: the containers asked
// for, in registry order, and whether the user may view containers (a row's name is its id
// otherwise); the hide flags and the counts are then each request's own. For a whole groups view
// or detail view reply (one row holding the reply after its time): the fields, settings and rights
// it reads (see status_data.cpp); the time is each request's own. A small number of keys is kept,
// the least recently used going first, and rows of an older stamp are never answered. Any thread; callers hold the configuration read lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct status_kept_row {
  int status;        // the row's state code
  std::string text;  // the row's JSON, without a separating comma
};
using status_kept_rows = std::vector<status_kept_row>;

struct status_rows_stamp {
  uint64_t version = 0;
  uint64_t smartgroups = 0;
  bool operator==(const status_rows_stamp&) const = default;
};

// The stamp of the store as it is now; under the read lock.
status_rows_stamp status_rows_stamp_now();

// The rows kept under the key at that stamp, or null.
std::shared_ptr<const status_kept_rows> status_rows_find(const std::string& key, const status_rows_stamp& stamp);
// Keeps the rows under the key (replacing what was kept there).
void status_rows_keep(const std::string& key, const status_rows_stamp& stamp, std::shared_ptr<const status_kept_rows> rows);

// Off: nothing is answered or kept (the rows are worked out at every request); what was kept
// before stays, and is answered again once on if its stamp is still current. On by default.
void status_rows_memo_enable(bool on);
bool status_rows_memo_enabled();
