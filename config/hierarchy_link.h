// The container hierarchy from the stored ids: the start-up linking step, the record sets the
// configuration upgrade pages offer a new home for, and the clean-up of a tree's id lists before it
// is saved. Container cloning and the membership sync are kx6_group_obj statics (group_obj.h),
// implemented beside these in hierarchy_link.cpp.
//
// Locking: everything here runs under the configuration write lock (the start-up link runs before
// any other thread uses the store). The unparented sets are filled by the link and read afterwards
// under the configuration lock; they have no lock of their own.
#pragma once

#include <string>
#include <unordered_map>

struct xml_obj;

// Id texts (decimal) of the records that had no usable parent id at start-up, each with the value
// "false". Alive for the process.
using config_unparented_set = std::unordered_map<std::string, std::string>;
config_unparented_set& config_unparented_monitors();
config_unparented_set& config_unparented_containers();

// Turns the stored "parentid", "col" and "depends" ids of every loaded monitor and container into
// live parent ids, children and dependencies, placing what has no parent (or a parent that cannot
// take it: missing, a SmartGroup, or a container below the record itself) in the orphaned-objects
// group. The root group becomes its own parent and holds the orphaned-objects, managed-devices and
// subnets groups. Run once, after the loaders and before the cross-checks. True.
bool config_link_hierarchy();

// Removes repeated ids (compared as 64-bit numbers) from the first "col" and the first "depends"
// element of the tree; the first of each id stays, elements inside the lists are left alone.
void config_tree_scan_depends(xml_obj* tree);
