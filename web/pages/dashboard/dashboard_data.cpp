/*
 * Turns a dashboard request into a JavaScript program in two steps. choose() resolves the object
 * in view and brings the trail, the session's editor copy and its pending event in line with it;
 * write_program() then walks the copy's layout, with rows, columns and cells nested through
 * write_children(). The walk fills the render context's layout text, item scripts and per-cell
 * tables, so those are read only after it has ended. ajax_dashboard_text() runs both steps under
 * the store hold each needs and, when the cells produced a report request, begins a session event
 * and sends it.
 */
#include "web/pages/dashboard/dashboard_data.h"

#include <strings.h>

#include <string>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/report_link.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/dashboard/dashboard_copy.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/pages/dashboard/dashboard_shared_cells.h"
#include "web/pages/devices/group_tree.h"
#include "web/pages/devices/tree_js.h"
#include "web/server/http_reply.h"

namespace {

// Leads the description of an event begun here, followed by the target's id: target 2004 gives
// "dash2rptsrv;2004". choose() rebuilds the same text to tell whether a pending event still
// belongs to the view, so both places have to compose it alike.
constexpr const char* event_prefix = "dash2rptsrv;";

// The range test relies on the default dashboards' type ids running without a gap from the
// monitor's to the home view's. choose() discards an editor copy whose typeid fails here.
bool is_dashboard_type(int64_t t) {
  return (t >= config_typeid::default_monitor_dashboard && t <= config_typeid::default_home_dashboard) ||
         t == config_typeid::dashboard;
}

// The root group is tested first because it is a container too and would otherwise come out as
// "group". Whatever is neither root, monitor nor device is a "group", the session's search
// included. choose() compares the result with the copy's "subtype".
const char* context_kind_of(const config_obj* target) {
  if (target->id() == cfg_root_group_id().load()) return "home";
  if (config_is_monitor_type(target->type_id())) return "monitor";
  if (target->type_id() == config_typeid::device) return "device";
  return "group";
}

// Takes the words context_kind_of() returns; "home" and any unknown word give the home dashboard.
uint32_t default_dashboard_type(const std::string& kind) {
  if (kind == "group") return config_typeid::default_group_dashboard;
  if (kind == "device") return config_typeid::default_device_dashboard;
  if (kind == "monitor") return config_typeid::default_monitor_dashboard;
  return config_typeid::default_home_dashboard;
}


// The session's search as a SmartGroup of the request alone.
config_ref search_group(int64_t id, const xml_obj* search) {
  // The id and type are written into a clone, so the search saved in the view state keeps its own
  // values.
  xml_ptr tree(xml_clone(search));
  xml_set_value(tree.get(), "id", std::to_string(id).c_str());
  xml_set_value(tree.get(), "typeid", "3899979");
  xml_set_value_at_path(tree.get(), "nv/ui/name", xml_get_text(search, "name", ""));
  config_ref group(config_create_object(config_typeid::smart_group, id));
  // The tree is released only once the group exists: if creation failed, the test stops at !group
  // and the xml_ptr still frees the clone.
  if (!group || !group->attach_tree(tree.release(), true)) return nullptr;
  return group;
}

// The parent shown for the target.
int64_t parent_of(config_obj* target, int64_t qid) {
  switch (target->type_id()) {
    case config_typeid::subnets_group:
    case config_typeid::managed_devices:
    case config_typeid::system_group:
    case config_typeid::subnet:
    case config_typeid::orphaned_group:
    case config_typeid::smart_group:
    case config_typeid::group:
    case config_typeid::root_group: {
      kx6_group_obj* g = config_as_group(target);
      return g ? g->parent_id() : 0;
    }
    // A device's parent comes from the request, not from its record, so the answer names the group
    // through which the browser reached the device.
    case config_typeid::device: return qid;
    default: break;
  }
  if (auto* m = dynamic_cast<kx6_monitor_obj*>(target)) return m->parentid;
  return 0;
}

bool named(const xml_item* it, const char* name) { return it->is_element() && ::strcasecmp(it->name, name) == 0; }

// Writes the child list and also the brace that closes the literal its caller opened. A null
// element gives an empty list.
void write_children(dashboard_render_context& ctx, const xml_obj* element) {
  ctx.layout.append_str("c:[");
  // One counter serves all three writers, so commas fall right in mixed lists. A cell that is left
  // out does not advance it and so leaves no stray comma.
  int counter = 0;
  for (const xml_item* it = element ? element->first : nullptr; it; it = it->next) {
    if (named(it, "cell")) dashboard_write_cell(ctx, it->child, counter);
    else if (named(it, "col")) dashboard_write_col(ctx, it->child, counter);
    else if (named(it, "row")) dashboard_write_row(ctx, it->child, counter);
  }
  ctx.layout.append_str("]}");
}

// The trailing comma is fine because write_children() puts its "c:[" after it. Without a subid the
// key is left out altogether.
void write_subid(dashboard_render_context& ctx, const xml_obj* element) {
  const char* subid = element ? xml_value_text(element, "subid") : nullptr;
  if (!subid) return;
  ctx.layout.append_str("id:'");
  json_escape_string(ctx.layout, subid);
  ctx.layout.append_str("',");
}

// What the first step decided.
struct dashboard_choice {
  unsigned status = 200;
  config_ref target;
  int64_t dashboard_id = 0;
  // Starts as the request's wish to do without the layout; choose() clears it when it puts a fresh
  // default dashboard in place, since the layout has then changed.
  bool nolayout = false;
  bool changes = false;  // a dry run met a change of the view state and stopped there
};

// The first step: the trail, the target, the editor copy and the event. A dry run (read lock)
// changes nothing and stops at the first change it would make, with `changes` set; otherwise the
// write lock is held and the changes are made.
dashboard_choice choose(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user,
                        bool dry, bool& refused) {
  dashboard_choice d;
  // Stands before the changes to the copy and the event as "if (change()) return d;". In a dry run
  // it notes the change and ends the step; otherwise it returns false and the change goes ahead.
  auto change = [&] {
    d.changes = dry;
    return dry;
  };
  const int64_t id = cgi_request_int64("id", query, body, 0);
  // Without a tid the root group is in view, which is the home view.
  const int64_t tid = cgi_request_int64("tid", query, body, cfg_root_group_id().load());
  const int64_t qid = cgi_request_int64("qid", query, body, 0);
  d.nolayout = cgi_field_bool("nolayout", query, false);
  // Refusal is told apart from the status, which stays 200, so callers have to test `refused`
  // before they use the choice.
  refused = !user || !user->has_access("dashboard", 8);
  if (refused) return d;
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs) {
    d.status = 404;
    return d;
  }
  // A request without layout leaves the trail as it is.
  if (!d.nolayout) {
    if (dry) {
      // Both ids are asked about in one call, in the order the real run applies them, because the
      // second update builds on the first.
      if (crumbs_update_changes(vs, {qid, tid}) && change()) return d;
    } else {
      crumbs_update(vs, qid);
      crumbs_update(vs, tid);
    }
  }
  d.target = cfg_monitors().find(tid);
  if (!d.target) d.target = cfg_containers().find(tid);
  // The session's own id as tid means its saved search. It is tried last, and without a
  // "ui/search" the target stays null and the answer is 404.
  if (!d.target && tid == session->id())
    if (const xml_obj* search = xml_find_path(vs, "ui/search", nullptr, nullptr, false)) d.target = search_group(tid, search);
  if (!d.target) {
    d.status = 404;
    return d;
  }
  const std::string kind = context_kind_of(d.target.get());
  xml_obj* object = xml_find_child(vs, "object");
  // The view state has a single "object" node, which may hold a copy of some other type of record.
  // Such a copy is removed, together with the event that went with it.
  if (object && !is_dashboard_type(xml_get_int64(object, "typeid", 0))) {
    if (change()) return d;
    dashboard_copy_take(vs, nullptr);
    session->end_event();
    // The node has just been removed, so the old pointer must not be used; null also makes the
    // branches below treat the session as having no copy.
    object = nullptr;
  }
  // An explicit id asks for that very dashboard. The other two branches serve requests without
  // one: first a missing copy or one of another kind, then a copy that is out of date.
  if (id) {
    config_ref dashboard = cfg_dashboards().find(id);
    const bool same = object && xml_get_int64(object, "id", 0) == id;
    // A copy already open under this id is kept even when its record is gone; 404 is only for an
    // id with neither a copy nor a record.
    if (!same && !dashboard) {
      d.status = 404;
      return d;
    }
    // A copy that another session's change overtook is taken again, so the page shows that change.
    if (!same || (dashboard && !dashboard_copy_current(vs, dashboard.get()))) {
      if (change()) return d;
      session->end_event();
      dashboard_copy_take(vs, dashboard.get());
    }
  } else if (!object || ::strcasecmp(xml_get_text(object, "subtype", ""), kind.c_str()) != 0) {
    // Reached when there is no copy or its subtype differs from the kind in view. Going from one
    // device to another keeps the "device" copy, a user's dashboard of that subtype too; going
    // from a device to a monitor replaces it.
    if (change()) return d;
    // The copy is removed before the default is looked up, so a missing default leaves the session
    // without a copy instead of with one of the wrong kind.
    dashboard_copy_take(vs, nullptr);
    session->end_event();
    d.nolayout = false;
    config_ref dashboard = cfg_singleton_get(default_dashboard_type(kind));
    if (!dashboard) {
      d.status = 404;
      return d;
    }
    dashboard_copy_take(vs, dashboard.get());
  } else if (config_ref dashboard = dashboard_copy_record(object);
             dashboard && !dashboard_copy_current(vs, dashboard.get())) {
    // A copy for which dashboard_copy_record() finds no record does not get here and stays as it
    // is.
    if (change()) return d;
    session->end_event();
    dashboard_copy_take(vs, dashboard.get());
  }
  // Read again because dashboard_copy_take() may have replaced or removed the node since the first
  // look.
  object = xml_find_child(vs, "object");
  d.dashboard_id = object ? xml_get_int64(object, "id", 0) : 0;
  // A pending event is kept only while both its sponsor, the dashboard, and its target match. One
  // described as "dash2rptsrv;2004" is ended when tid 2010 is requested, so a chart of the former
  // view cannot count as this one's.
  if (xml_find_child(vs, "event")) {
    const std::string desc = event_prefix + std::to_string(tid);
    if (session->get_event_sponsor() != d.dashboard_id || !session->event_desc_is(desc.c_str())) {
      if (change()) return d;
      session->end_event();
    }
  }
  return d;
}

// The tree of the trail's group for "KX.aux.recvtree".
void write_tree(MemQ& out, const xml_obj* vs, config_obj* target, kx6_viewstate_obj* session, bool minimal,
                const kx6_user_obj* user) {
  // Selects by the trail, not by the target. Group 12 alone gives "12", and with device 40 it
  // gives "12.40". If group 12 is gone or is of one of the three types tested below, the text is
  // "12;invalid".
  const int64_t group = xml_get_int64(vs, "ui2/crumbs/group", 0);
  const int64_t device = xml_get_int64(vs, "ui2/crumbs/device", 0);
  std::string selection = std::to_string(group);
  if (device) {
    config_ref g = cfg_containers().find(group);
    const uint32_t t = g ? g->type_id() : 0;
    if (!g || t == config_typeid::managed_devices || t == config_typeid::subnet || t == config_typeid::smart_group)
      selection += ";invalid";
    else selection += "." + std::to_string(device);
  }
  // For the session's search the selection is the session's id, whatever the trail says; the list
  // asked for is still the trail's group.
  if (target->id() == session->id()) selection = std::to_string(target->id());
  const std::string list = std::to_string(group);
  group_visit_set visit;
  out.append_str("KX.aux.recvtree(");
  tree_js_write(visit, out, list.c_str(), "", true, minimal, true, selection.c_str(), group_tree_reader(user));
  out.append_str(");");
}

}  // namespace

// One instance for the whole process, built at the first call with both hooks null. The request
// code therefore tests each hook before calling it.
dashboard_report_hooks& dashboard_report_hooks_get() {
  static dashboard_report_hooks hooks;
  return hooks;
}

// Opens the literal and leaves the closing brace to write_children(). A row without subid or
// children becomes {t:'row',c:[]}.
void dashboard_write_row(dashboard_render_context& ctx, const xml_obj* row, int& counter) {
  if (counter++) ctx.layout.append_byte(',');
  ctx.layout.append_str("{t:'row',");
  write_subid(ctx, row);
  write_children(ctx, row);
}

// Like a row, but with a width that the column's cells can read from the context while their items
// are rendered.
void dashboard_write_col(dashboard_render_context& ctx, const xml_obj* col, int& counter) {
  if (counter++) ctx.layout.append_byte(',');
  ctx.layout.append_str("{t:'col',");
  write_subid(ctx, col);
  const char* width = xml_value_text(col, "width");
  if (width) {
    ctx.layout.append_str("w:'");
    json_escape_string(ctx.layout, width);
    ctx.layout.append_str("',");
  }
  // Saved and put back around the children, so a nested column's width does not reach the cells
  // after it. A column without a width sets an empty one and does not inherit: inside a column of
  // "60" its cells see "", and the cells that follow it see "60" again.
  const std::string outer = ctx.column_width;
  ctx.column_width = width ? width : "";
  write_children(ctx, col);
  ctx.column_width = outer;
}

// Cells lacking a subid or kind, of an unknown kind, or not allowed on this kind of dashboard are
// dropped before the counter moves. For the others it writes the layout literal, adds to the
// per-cell tables and then has the item rendered.
void dashboard_write_cell(dashboard_render_context& ctx, const xml_obj* cell, int& counter) {
  const char* subid = xml_value_text(cell, "subid");
  const char* kind = xml_value_text(cell, "kind");
  if (!subid || !kind) return;
  const dashboard_item_kind* item = dashboard_item_find(kind);
  if (!item || !dashboard_item_allowed(*item, ctx.kind)) return;
  if (counter++) ctx.layout.append_byte(',');
  ctx.layout.append_str("{t:'cell',id:'");
  json_escape_string(ctx.layout, subid);
  ctx.layout.append_str("'}");
  ctx.cell_id = subid;
  // Each table entry ends with a comma, and write_program() takes off the last one. The kind
  // written is that of the item found, not the cell's own text.
  MemQ kind_entry(64);
  kind_entry.append_byte('\'');
  json_escape_string(kind_entry, subid);
  kind_entry.append_str("':'");
  json_escape_string(kind_entry, item->kind);
  kind_entry.append_str("',");
  ctx.cell_kinds += kind_entry.read_string();
  // A cell pointed at a monitor (a chart or gauges on a container's dashboard) is titled by it; one
  // pointed at a monitor or a map's group that was deleted says so.
  bool gone = false;
  if (const int64_t about = xml_get_int64(cell, "id", 0)) {
    if (config_ref m = cfg_monitors().find(about)) {
      MemQ name(64);
      name.append_byte('\'');
      json_escape_string(name, subid);
      name.append_str("':'");
      json_escape_string(name, xml_get_text(m->tree(), "nv/ui/name", ""));
      name.append_str("',");
      ctx.cell_names += name.read_string();
    } else {
      gone = true;
    }
  }
  // The session's own id is a valid map too, though cfg_containers() does not hold it, so it must
  // not count as deleted.
  if (const int64_t map = xml_get_int64(cell, "mapid", 0); map && !cfg_containers().find(map) &&
                                                            !(ctx.session && map == ctx.session->id()))
    gone = true;
  if (gone) {
    MemQ entry(32);
    entry.append_byte('\'');
    json_escape_string(entry, subid);
    entry.append_str("':true,");
    ctx.cell_gone += entry.read_string();
  }
  int64_t number = 0;
  // With `only` set, just the listed cells get their data. The test comes this late because the
  // layout, kinds, names and gone marks are wanted for all cells; a subid that is not a number is
  // never in the set.
  if (ctx.only && (!config_read_id_digits(subid, number) || !ctx.only->count(number))) return;
  dashboard_render_shared(ctx, cell, *item);
}

// Walks the home layout as a request would, but throws the text away: what counts is what
// dashboard_render_shared() keeps on the way. The root group has to exist as well as the
// dashboard.
void dashboard_warm_home_cells() {
  config_store_hold hold("dashboard warm-up", false);
  const group_status_memo statuses;
  config_ref dashboard = cfg_singleton_get(config_typeid::default_home_dashboard);
  config_ref root = cfg_containers().find(cfg_root_group_id().load());
  if (!dashboard || !root) return;
  const xml_obj* layout = xml_find_child(dashboard->tree(), "layout");
  if (!layout) return;
  dashboard_render_context ctx;
  // The references to the session and the root group stay in scope through the walk because the
  // context holds only plain pointers to them.
  const config_ref session = dashboard_shared_cells_session();
  ctx.session = static_cast<kx6_viewstate_obj*>(session.get());
  ctx.target = root.get();
  ctx.kind = xml_get_text(dashboard->tree(), "subtype", "home");
  int counter = 0;
  dashboard_write_row(ctx, layout, counter);
  ctx.release();
}

namespace {

// Steps 8 and 9 up to "KX.nv.dashevt=" under the caller's read lock: the program so far into
// `out`, and the chart cells' report request (null without one).
xml_ptr write_program(const dashboard_choice& d, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user, dashboard_render_context& ctx, MemQ& out) {
  // The items read the same containers' statuses many times over; the read lock keeps them still.
  const group_status_memo statuses;
  // "tree" is read from the body alone, "dominimal" from the query or the body.
  const bool tree = cgi_field_bool("tree", body, false);
  const bool minimal = cgi_field_bool("dominimal", query, false) || cgi_field_bool("dominimal", body, false);
  const xml_obj* vs = session->tree();
  const xml_obj* object = xml_find_child(vs, "object");
  ctx.target = d.target.get();
  ctx.kind = object ? xml_get_text(object, "subtype", "home") : "home";
  ctx.session = session;
  ctx.user = user;
  dashboard_read_item_fields(ctx, body);

  // Opens a function expression that ajax_dashboard_text() closes, so the text is no valid program
  // until the caller has finished it.
  out.append_str("(function(){KX.nv.rptconnected=");
  out.append_str(rpt_link_connected() ? "true;" : "false;");
  if (tree) write_tree(out, vs, d.target.get(), session, minimal, user);
  out.append_str("var dashctx={};dashctx.info={qpid:'");
  out.append(std::to_string(parent_of(d.target.get(), cgi_request_int64("qid", query, body, 0))));
  out.append_str("',qid:'");
  out.append(std::to_string(d.target->id()));
  out.append_str("',qt:'");
  out.append(std::to_string(d.target->type_id()));
  out.append_str("',qn:\"");
  json_escape_string(out, kx6_user_obj::name_shown_to(d.target.get(), user).c_str());
  out.append_str("\",qcrumbs:");
  crumbs_write_js(vs, user, out);
  out.append_str("};var dashitems=dashctx.items=[];var t1,t2;");

  ctx.layout.append_str("dashctx['layout']=");
  int counter = 0;
  const xml_obj* layout = object ? xml_find_child(object, "layout") : nullptr;
  xml_ptr empty;
  // A copy without a layout is written as an empty row, so dashctx.layout still has its usual
  // shape.
  if (!layout) empty.reset(xml_new());
  dashboard_write_row(ctx, layout ? layout : empty.get(), counter);
  ctx.layout.append_byte(';');
  // The walk has to run even when the layout is not wanted, because it also fills the items and
  // the cell tables; only its text is left out.
  if (!d.nolayout) out.append(ctx.layout.read_string());
  out.append(ctx.items.read_string());
  // The cells' kinds and the dashboard's own kind, for the browser to name and offer items.
  out.append_str("dashctx.kinds={");
  if (!ctx.cell_kinds.empty()) ctx.cell_kinds.pop_back();
  out.append(ctx.cell_kinds);
  out.append_str("};dashctx.names={");
  if (!ctx.cell_names.empty()) ctx.cell_names.pop_back();
  out.append(ctx.cell_names);
  out.append_str("};dashctx.gone={");
  if (!ctx.cell_gone.empty()) ctx.cell_gone.pop_back();
  out.append(ctx.cell_gone);
  out.append_str("};dashctx.context='");
  json_escape_string(out, ctx.kind.c_str());
  out.append_str("';");
  // Ends in an open assignment. The caller has to follow it with the event id or "null;".
  out.append_str("KX.nv.dashevt=");
  return dashboard_build_chart_request(ctx);
}

}  // namespace

// A refused request gives false, as does one that ends in 404 before it meets a change.
bool ajax_dashboard_changes_view(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session,
                                 kx6_user_obj* user) {
  bool refused = false;
  return choose(query, body, session, user, true, refused).changes;
}

// `text` is set only when the result is 200; on 404 it is left as it was.
unsigned ajax_dashboard_text(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session,
                             kx6_user_obj* user, std::string& text, bool shortcut) {
  bool refused = false;
  // Lives for the whole call because ctx.target is a plain pointer to the object its `target`
  // reference holds, and the store hold is let go between the steps.
  dashboard_choice d;
  dashboard_render_context ctx;
  MemQ out(16368);
  xml_ptr chart_request;
  bool written_program = false;
  // Most requests repeat the one before (a page polling its dashboard) and change no view state:
  // they stay under one read lock, so they neither wait for the renders in progress nor hold new
  // readers back as a writer would.
  if (shortcut) {
    config_store_hold hold("ajax dashboard", false);
    d = choose(query, body, session, user, true, refused);
    if (!refused && d.status == 200 && !d.changes) {
      chart_request = write_program(d, query, body, session, user, ctx, out);
      written_program = true;
    }
  }
  // The dry choice is thrown away and the step run anew: between the two holds another thread may
  // have changed the store, so nothing from the first look can be relied on.
  if (!shortcut || d.changes) {
    // The session's only request changes its own view state under the read lock: the session's
    // other requests wait at its gate and other threads change it only under the write lock, so
    // the change need not wait for every other session's renders.
    {
      const request_gate_sole sole(shortcut && session ? &session->requests : nullptr);
      config_store_hold hold("ajax dashboard", !sole);
      d = choose(query, body, session, user, false, refused);
      hold.release_sessions_only();  // the session's view state alone
    }
    // The program is written under a read hold of its own, so a slow render does not keep other
    // readers out after the first step.
    if (!refused && d.status == 200) {
      config_store_hold hold("ajax dashboard", false);
      chart_request = write_program(d, query, body, session, user, ctx, out);
      written_program = true;
    }
  }
  // Tested before the status, since a refusal leaves the status at 200 with nothing written.
  if (refused) {
    text = "{}";
    return 200;
  }
  if (!written_program) return d.status;

  bool written = false;
  if (chart_request) {
    // The event is the session's own, as the first step's changes are.
    const request_gate_sole sole(shortcut ? &session->requests : nullptr);
    config_store_hold hold("ajax dashboard", !sole);
    // The event has to exist before the request is sent, because the request carries its id.
    // Sponsor and description are what choose() compares on the session's next request.
    const int64_t event =
        session->begin_event(d.dashboard_id, (event_prefix + std::to_string(d.target->id())).c_str());
    xml_set_value_at_path(session->tree(), "wiz/rtempl/preview", "false");
    const dashboard_report_hooks& hooks = dashboard_report_hooks_get();
    if (hooks.add_unit_settings) hooks.add_unit_settings(chart_request.get());
    if (hooks.send_render && hooks.send_render(session->id(), event, session->user_id, chart_request.get())) {
      session->render_pending = true;
      out.append_byte('\'');
      out.append(std::to_string(event));
      out.append_str("';");
      written = true;
    } else {
      // Without a sender, or when sending failed, the event is ended again, since no render would
      // ever answer it.
      session->end_event();
    }
    hold.release_sessions_only();
  }
  // Completes the assignment that write_program() left open; on success the quoted event id has
  // done so.
  if (!written) out.append_str("null;");
  out.append_str("KX.aux.dashboardinit(dashctx);})();");
  ctx.release();
  text = out.read_string();
  return 200;
}

bool ajax_dashboard_request(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                            kx6_viewstate_obj* session, kx6_user_obj* user) {
  std::string text;
  // All holds have ended when this returns, so a slow client cannot block the store while it
  // receives the reply. A status other than 200 is sent as the "Object not found" page.
  const unsigned status = ajax_dashboard_text(query, body, session, user, text);
  if (status != 200) return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  MemQ out(16368);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/plain", false, true, nullptr);
}
