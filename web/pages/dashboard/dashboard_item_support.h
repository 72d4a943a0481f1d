// Small pieces the dashboard item renderers share: the container an item is about, property texts
// of records and the quoted JSON texts of the item data. Under the configuration read lock the
// renderer runs with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MemQ;
class config_obj;
class config_obj_collection;
class kx6_user_obj;
struct dashboard_render_context;
struct xml_obj;

// The cell's 64-bit "id" (default: the root group's id), or the target's id when the dashboard's
// target is a container.
int64_t dashboard_item_container_id(const dashboard_render_context& ctx, const xml_obj* cell);
// Whether the id is the root group's or that of "All Managed Devices".
bool dashboard_item_is_everything(int64_t id);
// The registry's records in entry order, without a reference each: the read lock keeps them.
std::vector<config_obj*> dashboard_item_records(const config_obj_collection& registry);
// A property's text, empty when missing.
std::string dashboard_item_property(config_obj* record, const char* key);
// The record's name as the account reads it (kx6_user_obj::name_shown_to: its id where the account
// may not view it; without an account the name), and that of a monitor's container the same way.
std::string dashboard_item_name(const config_obj* record, const kx6_user_obj* user);
std::string dashboard_item_parent_name(const config_obj* monitor, const kx6_user_obj* user);
// Whether no record's name is withheld from the account: none given, or it may view monitors and
// groups.
bool dashboard_item_names_shown(const kx6_user_obj* user);
// The account when some names are withheld from it, else null: the reader lists are sorted for
// (tpl_object_list::sort), so that their order follows the names it reads.
const kx6_user_obj* dashboard_item_reader(const kx6_user_obj* user);
// A monitor's label: its instance description where the account may view it and it has one, else
// its name as the account reads it.
std::string dashboard_item_monitor_label(config_obj* monitor, const kx6_user_obj* user);
// "<text escaped>" with its double quotes.
void dashboard_item_quoted(MemQ& out, const std::string& text);
// The cell's "subid" when it has a non-empty one, else null (the item writes nothing).
const char* dashboard_item_subid(const xml_obj* cell);
