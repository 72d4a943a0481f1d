// List selection by constraints: the monitors or devices that a criteria tree selects, for
// SmartGroups, the list pages and the dashboard items.
//
// Criteria tree: "devices" ("true" without case, or any text beginning with '1': devices, i.e.
// records of type id 3899973; else monitors), "start" ("full" without case: start with every record
// of the kind; else with none) and "constraints", whose child elements are the rules in order. A
// rule's "mode" (decimal digits only, else the rule is ignored): odd adds its matches, even removes
// them; mode / 2 picks the kind of match: 0 membership of container "id" (the monitors below it at
// every level, for a SmartGroup the monitors its rules select even where it lists devices; devices
// are selected through their monitors), 1 "status" ("up", "warn", "down", "lost", "offline"), 2
// "regex" over the properties named by its "name" values (aliases of list_attribute_aliases
// allowed), 3 tag "tagname" with an optional "regex" for its value. An adding rule is skipped while
// the selection is still the full start, a removing one while it is empty.
//
// Locking: callers hold the configuration read lock for the evaluation and while they use the
// records; every record of a selected collection carries its own reference.
// Owned by the web interface's list pages; kept here because SmartGroup records select through it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "config/collection.h"

struct xml_obj;
class tpl_list_store;
class tpl_object_list;

// The selection, in the order the rules found the records (one reference each). A null criteria
// tree selects nothing.
std::unique_ptr<config_obj_collection> select_monitors_by_constraints(const xml_obj* criteria);
std::unique_ptr<config_obj_collection> select_devices_by_constraints(const xml_obj* criteria);
// The same selection (monitors or devices as the criteria say), in the same order, without
// references: the caller's read lock keeps the records.
std::vector<config_obj*> list_select_records(const xml_obj* criteria);

// Whether the selection of the criteria holds `record`, judged from that record alone (as fast for
// one record of 50,000 as of ten); empty when a rule needs the other records: the members of a
// container, or devices judged by their monitors' properties. False for a record of the other kind.
std::optional<bool> list_selects_record(const xml_obj* criteria, config_obj* record);

// Whether rules that read states (status rules, patterns over a monitor's state name) keep their
// answers between selections under read holds and judge again only the records whose monitors'
// states changed since (on unless turned off; tests compare with the selection worked out afresh).
void list_select_keep_state_answers(bool on);
// Whether pattern rules on values only writes change (kinds, "enabled", a device's properties)
// keep their matches between selections under read holds, judging again after a write only the
// records the edit journal names (config/edit_journal.h); on unless turned off, as above.
void list_select_keep_written_matches(bool on);

// Appends the selection (monitors or devices as the criteria say) to the store's current list and
// answers that list; a busy list gets nothing but is still answered. Null without a store, without
// a list in it or without criteria.
tpl_object_list* list_select_by_constraints(tpl_list_store* store, const xml_obj* criteria);
