// The page of the Device Manager (devices/manage) rendered from its template "si_config.devices",
// with the template functions that list its devices, groups, SmartGroups and monitors by name.
//
// Each list is the store's records of its kind sorted by name without case, equal names in the
// registry's order. The order (the ids) of each list is kept between requests while the records
// version (config/status_version.h) is the same (a monitor's state change leaves it), and brought up
// to date by the records that changed after a write (config/kept_name_order.h), so a request costs
// the page it shows:
//   devmgr_load(name[, pagesize, page])  the current list (.sel.) takes the page of the list `name`
//                                        ("devices", "groups", "filters", "monitors"), all of it
//                                        without a page size; size and page are read as
//                                        .sel.set_pagesize and .sel.set_page read them
//   devmgr_foreach(part)                 the part once per record of the current list from its
//                                        position on, as .sel.foreach_items, the containers'
//                                        states given by what is kept of them (kept_judgments.h)
//   devmgr_count(name), devmgr_page(name), devmgr_pagemax(name)
//                                        the list's length, the page shown and the number of pages
// Everything runs under the configuration read hold the rendering takes; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "web/server/cgi_dispatch.h"

// The ids of the list `name` in the order the page shows them; empty for another name. Kept and
// brought up to date as above, unless status_rows_memo_enable(false) (then worked out from nothing).
// Under the read hold.
std::shared_ptr<const std::vector<int64_t>> device_manager_order(const std::string& name);

// The whole page, `vars` its page variables ("hhint", "id"), under a read hold of its own.
std::string device_manager_text(kx6_viewstate_obj* session, kx6_user_obj* user,
                                const std::vector<std::pair<std::string, std::string>>& vars);
