#include "web/pages/dashboard/dashboard_content_items.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/reporttemplate_obj.h"
#include "config/store_load.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/dashboard/dashboard_item_support.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_list_provider.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_system_provider.h"
#include "web/server/tpl_tables.h"

// The templates these renderers evaluate (tpl_tables.h).
namespace {
constexpr const char* dashboard_content_items_templates_names[] = {"help.webr.getstarted"};
}  // namespace
const tpl_name_table dashboard_content_items_templates{dashboard_content_items_templates_names};

namespace {

bool is_search(const dashboard_render_context& ctx, int64_t id) { return ctx.session && id == ctx.session->id(); }

void quoted_data(dashboard_render_context& ctx, const std::string& text) {
  ctx.items.append_str("dashctx[t1]=");
  dashboard_item_quoted(ctx.items, text);
  ctx.items.append_byte(';');
}

void single(MemQ& out, const char* key, const std::string& value, bool first = false) {
  if (!first) out.append_byte(',');
  out.append_str(key);
  out.append_str(":'");
  json_escape_string(out, value.c_str());
  out.append_byte('\'');
}

// Writes one category of "my_reports"; a category without templates writes nothing.
void my_reports_write_category(MemQ& out, bool& first, const char* category, const config_obj_array& templates,
                               const kx6_user_obj* user) {
  bool any = false;
  const bool all = user && user->can("users", "edit");
  for (config_obj* r : templates) {
    auto* t = dynamic_cast<kx8_reporttemplate_obj*>(r);
    if (!t || !t->in_category(category)) continue;
    // Only the templates the report browser would open for this user.
    if (!all && !(user && t->visible_to(user->id(), false))) continue;
    if (!any) {
      if (!first) out.append_byte(',');
      first = false;
      out.append_byte('"');
      out.append_str(category);
      out.append_str("\":[");
    } else {
      out.append_byte(',');
    }
    any = true;
    out.append_byte('{');
    single(out, "id", std::to_string(t->id()), true);
    single(out, "name", xml_get_text(t->tree(), "nv/ui/name", ""));
    out.append_byte('}');
  }
  if (any) out.append_byte(']');
}

}  // namespace

void raw_html(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  if (!id) return;
  const char* content = xml_value_text(cell, "content");
  dashboard_item_begin(ctx, id, "raw_html");
  quoted_data(ctx, content ? content : "");
}

void getstarted(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  if (!id) return;
  tpl_list_store lists;
  tpl_context tc;
  tc.add_provider(tpl_list_provider, &lists);
  if (ctx.session) tc.add_provider(tpl_object_provider, static_cast<config_obj*>(ctx.session));
  tc.add_provider(tpl_system_provider, ctx.user);
  tc.add_provider(tpl_template_provider, nullptr);
  MemQ text;
  tc.eval_text("help.webr.getstarted", text, 0);
  dashboard_item_begin(ctx, id, "getstarted");
  quoted_data(ctx, text.read_string());
}

std::string map_resource_scale(const char* setting) {
  if (!setting) return "auto";
  if (strcasecmp(setting, "auto") == 0) return "auto";
  double v = *setting ? std::strtod(setting, nullptr) : 100;
  if (std::isnan(v)) v = 1;
  v = std::min(200.0, std::max(1.0, v));
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

void map_resource(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  if (!id) return;
  int64_t map = xml_get_int64(cell, "mapid", 0);
  if (!map && ctx.target) map = ctx.target->id();
  std::string name;
  if (is_search(ctx, map)) {
    name = "Unsupported Group";
  } else {
    config_ref c = cfg_containers().find(map);
    name = dashboard_item_property(c.get(), ".grp.nv/ui/name");
    if (name.empty()) name = "Deleted Group";
  }
  const char* xy = xml_value_text(cell, "xy");
  dashboard_item_begin(ctx, id, "map_resource");
  MemQ& out = ctx.items;
  out.append_str("dashctx[t1]={");
  single(out, "mapid", std::to_string(map), true);
  single(out, "name", name);
  single(out, "scale", map_resource_scale(xml_value_text(cell, "scale")));
  single(out, "xy", xy ? xy : "auto");
  out.append_str("};");
}

void my_reports(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  if (!id) return;
  dashboard_item_begin(ctx, id, "my_reports");
  MemQ& out = ctx.items;
  out.append_str("dashctx[t1]={");
  if (!ctx.user || !ctx.user->has_access("recent", 8)) {
    out.append_str("error:'Your account does not have permission to view Reports'};");
    return;
  }
  config_obj_array templates = cfg_rtemplates().get_all();
  bool first = true;
  my_reports_write_category(out, first, "my", templates, ctx.user);
  if (ctx.target) {
    const uint32_t type = ctx.target->type_id();
    if (is_search(ctx, ctx.target->id())) {
      my_reports_write_category(out, first, "system", templates, ctx.user);
    } else if (type == config_typeid::device) {
      my_reports_write_category(out, first, "device", templates, ctx.user);
    } else if (type == config_typeid::root_group) {
      my_reports_write_category(out, first, "system", templates, ctx.user);
      my_reports_write_category(out, first, "group", templates, ctx.user);
    } else if (config_is_container_type(type)) {
      my_reports_write_category(out, first, "group", templates, ctx.user);
    }
  }
  out.append_str("};");
}

void dashboard_content_items_install() {
  dashboard_item_set_renderer("raw_html", raw_html);
  dashboard_item_set_renderer("getstarted", getstarted);
  dashboard_item_set_renderer("map_resource", map_resource);
  dashboard_item_set_renderer("my_reports", my_reports);
}
