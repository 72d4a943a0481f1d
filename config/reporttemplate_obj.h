// Report templates (`kx8_reporttemplate_obj`): a report's data sources (which monitors and
// containers), time spans and cells (tables and charts with their columns). Type 3899959 is a
// built-in system template ("systype" device, group or system with its "syshandle"), 3899977 a
// template made by a user.
//
// Attaching a tree checks a system template's kind, strips the system keys from a user template,
// brings time spans of the older form ("rangestart", "rangelength", "forward", "granularity") into
// the "direction"/"move"/"include" form, makes every item's "subid" unique and drops "dirty" values.
//
// The record owns nothing beside its tree. Everything runs under the configuration lock: attach_tree
// and remove_object under the write lock, the queries under the read lock. covers and visible_to
// take and release references of the records they consult.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "config/config_obj.h"

class kx8_reporttemplate_obj : public config_obj {
 public:
  kx8_reporttemplate_obj(int64_t id, uint32_t type_id);
  ~kx8_reporttemplate_obj() override;

  // A system template must name a known "systype"/"syshandle" pair; a refused tree is freed when
  // adopted and the record keeps its previous tree.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // A plain deep copy ("dirty" values are already gone after attach).
  xml_ptr copy_for_save() const override;
  // Whether the data sources reach the record: a container when "members" or "depends" lists it; a
  // monitor when "monitors" lists it, when a container of "depends" has it among its dependencies,
  // or when "members" lists the root group or a container that has it among its children.
  bool covers(config_obj* record, int mode, bool flag) override;

  bool is_system() const { return system_; }
  bool everyone() const { return everyone_; }

  // "my" (any case): the user templates. Any other name: a system template whose "systype" equals it
  // without case. False for a null name.
  bool in_category(const char* name) const;
  // Whether the user may see the template: everyone may when "acmode" is "everyone" (or absent);
  // otherwise a user with the list right on "users" (always when `flag`) or on "recent" whose id
  // the "acl" lists.
  bool visible_to(int64_t user_id, bool flag) const;
  // Drops every reference to `id` from the data sources; a data source left empty goes, with every
  // cell that drew on it. Attaches the result and writes the record file. `emptied`: no data
  // source is left. Answers whether the record file was written (a failure is logged).
  bool remove_object(int64_t id, bool& emptied);

 protected:
  // ".rt." keys: "type", "inacl.<user id>", "within.mon.<id>", "within.grp.<id>", else the base
  // lookup of the rest.
  const char* class_property(const char* key, bool for_write, std::string& scratch,
                             bool& handled) const override;

 private:
  bool covers_record(const config_obj* record) const;

  bool everyone_ = true;
  bool system_ = false;
};

// ---- Helpers of the template editor, on a template tree the caller holds ----

// Gives the time span element fresh "direction" (five units "backward"), "move" and "include" (five
// units "0") elements. False for a null element.
bool rpt_template_normalise_timespan(xml_obj* timespan);
// Converts a time span of the older form (see above) into the current one.
bool rpt_template_convert_legacy_timespan(xml_obj* timespan);
// The largest "subid" (as an unsigned number) among the items of `list` and, `depth` levels down,
// their "cols" items, raised into `largest`; answers whether one was found. A null list finds none.
bool rpt_template_renumber_node(const xml_obj* list, int depth, uint32_t& largest);
// Two more than the largest sub-id of the template's items and of the extra item (may be null); 1
// when there is none.
uint32_t rpt_template_renumber(const xml_obj* tree, const xml_obj* extra);
// Makes the sub-ids of every item (data sources, time spans, cells and two levels of their columns,
// then the extra item) unique: a missing or repeated "subid" is replaced by the smallest free id
// above the largest one, placed first among the item's values. With `drop_dirty` the items lose
// their "dirty" values.
void rpt_template_collect(xml_obj* tree, bool drop_dirty, xml_obj* extra);
// The first item whose "subid" is `subid`: time spans ("ts"), data sources ("ds"), cells ("cell"),
// then the cells' columns ("col"); null (kind null) when none.
xml_obj* rpt_template_find_item(const xml_obj* tree, int64_t subid, const char*& kind);
// Empties `ids`, then keeps each value of `list` that is a decimal id not seen before (adding it to
// `ids`) and removes the others from the list.
void rpt_template_merge_table(std::unordered_set<int64_t>& ids, xml_obj* list);

// The change-set hook: a template drops `id` from its data sources (kx8_reporttemplate_obj only).
bool rpt_template_remove_object_hook(config_obj* rtemplate, int64_t id, bool& emptied);
