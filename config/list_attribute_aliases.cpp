/*
 * Maps short attribute names to the property keys a list rule reads, through one constant table
 * that is either handed out whole or searched by alias. In list_select.cpp a pattern rule looks up
 * each of its names here once and uses the text itself as the key when no row matches.
 */
#include "config/list_attribute_aliases.h"

#include <strings.h>

namespace {

// Columns are alias, monitor key, container key, parent key. A device selection takes the parent
// key, or the monitor key where that is null: "device.os" gives ".mon.parent.props/os", read on
// the device, while "mon.failures" gives ".mon.failures", read on its monitors. Results are not
// looked up again, so the "device.id" that "id" yields stays a key.
constexpr list_attribute_alias rows[] = {
    {"name", ".mon.nv/ui/name", ".grp.nv/ui/name", ".mon.parent.nv/ui/name"},
    {"id", ".mon.id", ".grp.id", "device.id"},
    {"typeid", ".mon.typeid", ".grp.typeid", ".mon.parent.typeid"},
    {"type", ".mon.type", ".grp.type", "device.type"},
    {"taglevel", ".mon.taglevel", ".grp.taglevel", ".mon.parent.taglevel"},
    {"status.text", ".mon.status", ".grp.status", ".mon.parent.status"},
    {"state.text", ".mon.schedule", ".grp.status.text", ".mon.parent.status.text"},
    {"severity", ".mon.severity", ".grp.severity.both", ".mon.parent.severity.both"},
    {"device.state.text", ".mon.parent.status.text", ".grp.status.text", nullptr},
    {"device.sysname", ".mon.parent.props/sysname", ".grp.props/sysname", nullptr},
    {"device.type", ".mon.parent.props/type", ".grp.props/type", nullptr},
    {"device.vendor", ".mon.parent.props/vendor", ".grp.props/vendor", nullptr},
    {"device.os", ".mon.parent.props/os", ".grp.props/os", nullptr},
    {"device.sysdesc", ".mon.parent.props/sysdesc", ".grp.props/sysdesc", nullptr},
    {"device.contact", ".mon.parent.props/contact", ".grp.props/contact", nullptr},
    {"device.location", ".mon.parent.props/location", ".grp.props/location", nullptr},
    {"device.id", ".mon.parent.id", ".grp.id", nullptr},
    {"mon.failures", ".mon.failures", nullptr, nullptr},
    {"mon.critfailures", ".mon.critfailures", nullptr, nullptr},
    {"mon.alertssent", ".mon.alertssent", nullptr, nullptr},
    {"mon.lastrun", ".mon.lastrun", nullptr, nullptr},
    {"mon.severity", ".mon.severity", nullptr, nullptr},
    {"mon.state.text", ".mon.schedule", nullptr, nullptr},
    {"mon.nextrun", ".mon.nextrun", nullptr, nullptr},
    {"mon.resetat", ".mon.resetat", nullptr, nullptr},
    {"mon.inprogress", ".mon.inprogress", nullptr, nullptr},
    {"mon.avail", ".mon.avail", nullptr, nullptr},
    {"mon.avail.len", ".mon.avail_len", nullptr, nullptr},
    {"mon.duration", ".mon.duration", nullptr, nullptr},
    {"mon.utc.up", ".mon.up_utc", nullptr, nullptr},
    {"mon.utc.fail", ".mon.fail_utc", nullptr, nullptr},
    {"mon.stats.enabled", ".mon.stats/enabled", nullptr, nullptr},
    {"mon.status.text", ".mon.status", nullptr, nullptr},
    {"mon.addr.desc", ".mon.addrdesc", nullptr, nullptr},
    {"mon.addr.descshort", ".mon.addrdesc.2", nullptr, nullptr},
    {"mon.parent.name", ".mon.parent.nv/ui/name", nullptr, nullptr},
};
// The header promises 36 rows, so adding or removing one stops the build until both numbers are
// changed.
static_assert(sizeof(rows) / sizeof(rows[0]) == 36);

}  // namespace

const list_attribute_alias* list_attribute_aliases(size_t* count) {
  // A caller that needs no count may pass null.
  if (count) *count = sizeof(rows) / sizeof(rows[0]);
  return rows;
}

const list_attribute_alias* list_attribute_alias_find(const char* name) {
  if (!name) return nullptr;
  // Iterating by reference matters: the returned address must be that of the static row, which
  // outlives the call.
  for (const list_attribute_alias& r : rows)
    if (strcasecmp(r.alias, name) == 0) return &r;
  return nullptr;
}
