/*
 * Renders the dashboard items that describe the object in view: a device's facts, a monitor's
 * state and last results, the tags, and a container's members. Each renderer first checks that it
 * has a cell id and, for the details, a target of its type, returning without output if not; it
 * then opens its item and appends one object literal to the context's item queue. The member list
 * has to come out in the order of a sort of the whole store, which it makes only when sorting the
 * members alone could differ. The install function enters the renderers by kind name, and a
 * dashboard's cells reach them through that table.
 */
#include "web/pages/dashboard/dashboard_detail_items.h"

#include <strings.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/error_text.h"
#include "base/json_escape.h"
#include "base/memq.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/result_text.h"
#include "config/threshold_history.h"
#include "config/tpl_format.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/dashboard/dashboard_history_item.h"
#include "web/pages/dashboard/dashboard_item_support.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/pages/monitors/list_page_data.h"
#include "web/pages/monitors/mtemplate_pages.h"
#include "web/server/tpl_registry.h"
#include "web/server/ubb_markup.h"

namespace {

// Serves both the megabyte results and the average of a type 35 monitor, so the two figures on one
// item read alike.
constexpr const char* mb_pattern = "{gb} GB, {.02mb} MB";
constexpr const char* bytes_pattern = "{gb} GB, {mb} MB, {.02kb} KB";

// Rounds to two decimals, so 2.5 becomes "2.50". A number too long for the buffer is cut off, not
// written past its end.
std::string fixed2(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// A result value as an unsigned integer: negative, not-a-number and out-of-range values would be
// undefined conversions; they read as 0 (or the largest value).
uint64_t as_unsigned(double v) {
  // Written as a negated test so that not-a-number, for which every comparison is false, also ends
  // here.
  if (!(v > 0)) return 0;
  // As a double this constant is rounded up to 2^64, the first value that does not fit, so
  // whatever passes the test can be converted. The conversion drops the fraction: 2.9 becomes 2.
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

std::string with_unit(const char* pattern, const std::string& value, const char* unit) {
  MemQ q(256);
  format_value_with_unit(pattern, &q, value.c_str(), unit);
  return q.read_string();
}

// Without settings or without a metric the answer is false, which makes kb/s the default.
bool kilobytes_metric(const xml_obj* settings) {
  return settings && ::strcasecmp(xml_get_text(settings, "nv/thold/metric", ""), "kilobytes") == 0;
}

// A bandwidth figure: KB/s as stored, shown in kb/s unless the threshold says kilobytes.
std::string bandwidth(double v, const xml_obj* settings) {
  // 1 KB/s is 1024 * 8 = 8192 bits a second, or 8.192 kb/s. A stored 100 is shown as "819.20kb/s",
  // or as "100.00KB/s" when the threshold uses kilobytes.
  return kilobytes_metric(settings) ? fixed2(v) + "KB/s" : fixed2(v * 8.192) + "kb/s";
}

// '<text>' escaped between single quotes.
void quoted1(MemQ& out, const std::string& text) {
  out.append_byte('\'');
  json_escape_string(out, text.c_str());
  out.append_byte('\'');
}

// The key brings its own punctuation: ",id:" with the text "7" appends ,id:'7'. The first key of a
// literal is therefore passed without the comma.
void key_text(MemQ& out, const char* key, const std::string& text) {
  out.append_str(key);
  quoted1(out, text);
}

// On false `out` keeps its former content, so callers may use it only after true. An empty value
// still counts as found.
bool property(config_obj* r, const char* key, std::string& out) {
  sz_ptr v;
  if (!r->get_property(key, v) || !v) return false;
  out = v.get();
  return true;
}

}  // namespace

// Writes the facts the device has and leaves out the keys of those it lacks.
void details_device(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  config_obj* d = ctx.target;
  if (!id || !d || d->type_id() != config_typeid::device) return;
  dashboard_item_begin(ctx, id, "details_device");
  MemQ& out = ctx.items;
  out.append_str("dashctx[t1]={name:'");
  json_escape_string(out, kx6_user_obj::name_shown_to(d, ctx.user).c_str());
  // Each lead begins with the quote that closes the value before it. The name is left open first,
  // so a device with only an os gives name:'sw1',os:'Linux' once the quote after the loop closes
  // the last value, whichever that was.
  static constexpr std::pair<const char*, const char*> keys[] = {
      {"',id:'", ".grp.id"},           {"',sev:'", ".grp.severity.both"},   {"',sysname:'", ".grp.props/sysname"},
      {"',type:'", ".grp.props/type"}, {"',vendor:'", ".grp.props/vendor"}, {"',os:'", ".grp.props/os"},
      {"',sysdesc:'", ".grp.props/sysdesc"}, {"',contact:'", ".grp.props/contact"},
      {"',location:'", ".grp.props/location"}};
  std::string v;
  for (const auto& [lead, key] : keys)
    if (property(d, key, v)) {
      out.append_str(lead);
      json_escape_string(out, v.c_str());
    }
  out.append_byte('\'');
  // The address list depends on the main ip, which comes first; without one, the further ipv4
  // values are not written either.
  if (property(d, ".grp.props/ip", v)) {
    out.append_str(",addrs:[");
    quoted1(out, v);
    const xml_obj* addresses = d->tree() ? xml_find_child(d->tree(), "addresses") : nullptr;
    for (const xml_item* it = addresses ? addresses->first : nullptr; it; it = it->next)
      if (!it->is_element() && ::strcasecmp(it->name, "ipv4") == 0) {
        out.append_byte(',');
        quoted1(out, it->text ? it->text : "");
      }
    out.append_byte(']');
  }
  out.append_str("};");
}

// Writes the entries between the brackets its caller supplies. The system error is not written
// here but handed back, so the caller can put it under a key of its own after the list.
void details_monitor_write_results(MemQ& out, const monitor_result_buffer& results, const xml_obj* settings,
                                   bool& has_oserror, uint32_t& oserror) {
  has_oserror = false;
  oserror = 0;
  // The count is held to the buffer's capacity, so the loop cannot read beyond the entries.
  const uint32_t n = results.count < monitor_result_buffer::capacity ? results.count : monitor_result_buffer::capacity;
  for (uint32_t i = 0; i < n; ++i) {
    const result_entry& e = results.entries[i];
    if (i) out.append_byte(',');
    std::string value;
    switch (e.metric) {
      case 1:
        out.append_str("{type: 'errorcode',value:");
        quoted1(out, monitor_result_text(static_cast<int32_t>(e.value)));
        out.append_byte('}');
        continue;
      case 9:
        has_oserror = true;
        // Keeps the low 32 bits: 4294967301 becomes 5, and a negative value becomes 0 through
        // as_unsigned().
        oserror = static_cast<uint32_t>(as_unsigned(e.value) & 0xFFFFFFFFu);
        continue;
      // A whole number: any fraction is cut off, not rounded.
      case 2: value = std::to_string(as_unsigned(e.value)); break;
      case 11:
      case 23: {
        char b[64];
        // Rounded to two decimals before the pattern splits the figure into its units.
        std::snprintf(b, sizeof b, "%.02f", e.value);
        value = with_unit(mb_pattern, b, "mb");
        break;
      }
      case 8:
      case 55:
      case 56: {
        char b[32];
        // Passed on as a whole number of bytes, unlike the megabyte figures above.
        std::snprintf(b, sizeof b, "%" PRIu64, as_unsigned(e.value));
        value = with_unit(bytes_pattern, b, "bytes");
        break;
      }
      case 6:
      case 57:
      case 83:
      case 84: value = bandwidth(e.value, settings); break;
      // Metrics without a case of their own are shown as a plain number with two decimals and no
      // unit; the browser gets the metric's number as the type.
      default: value = fixed2(e.value);
    }
    out.append_str("{type:'");
    out.append(std::to_string(e.metric));
    out.append_str("',value:");
    quoted1(out, value);
    out.append_byte('}');
  }
}

// Adds nothing for types other than 35, 36 and 37, or when the threshold history does not cover
// the request. What it adds starts with a comma, so it has to follow another key of the literal.
void details_monitor_write_average(MemQ& out, kx6_monitor_obj& m, uint32_t now) {
  const uint32_t type = m.type_id();
  if (type != 35 && type != 36 && type != 37) return;
  threshold_request request;
  request.monitor_id = m.id();
  if (!monitor_threshold_get(request, type, m.tree(), now) || !request.covered) return;
  if (type == 36) {
    key_text(out, ",avg:", fixed2(request.average) + "%");
  } else if (type == 35) {
    // A type 35 threshold in megabytes has its average shown as a size; with any other metric it
    // is a percentage, as for type 36.
    const bool mb = ::strcasecmp(xml_get_text(m.tree(), "nv/thold/metric", ""), "mb") == 0;
    char b[64];
    std::snprintf(b, sizeof b, "%.02f", request.average);
    key_text(out, ",avg:", mb ? with_unit(mb_pattern, b, "mb") : fixed2(request.average) + "%");
  } else {
    // Type 37 goes under "ttl" instead of "avg", in the unit the threshold uses.
    key_text(out, ",ttl:", bandwidth(request.average, m.tree()));
  }
}

// Needs the monitor's parent for the parent_name and parent_id keys. All checks come before the
// item is opened, so a monitor whose parent is not found leaves no half-written script.
void details_monitor(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  auto* m = ctx.target && config_is_monitor_type(ctx.target->type_id()) ? dynamic_cast<kx6_monitor_obj*>(ctx.target)
                                                                         : nullptr;
  if (!id || !m) return;
  config_ref device = cfg_containers().find(m->parentid);
  if (!device) return;
  // Read once, so the average, availability, coverage and countdown all refer to the same moment.
  const uint32_t now = kx6_monitor_obj::now();
  // A local copy, so the list below is written from one set of results even if the monitor gets
  // new ones meanwhile.
  const monitor_result_buffer results = m->results();
  dashboard_item_begin(ctx, id, "details_monitor");
  MemQ& out = ctx.items;
  out.append_str("dashctx[t1]={");
  // Names as every view gives them to the account (its id where it may not view the record).
  key_text(out, "name:", kx6_user_obj::name_shown_to(m, ctx.user));
  std::string title;
  mtemplate_type_title(std::to_string(m->type_id()).c_str(), title);
  key_text(out, ",type:", title);
  key_text(out, ",id:", xml_get_text(m->tree(), "id", ""));
  key_text(out, ",sev:", std::to_string(m->state_order()));
  key_text(out, ",parent_name:", kx6_user_obj::name_shown_to(device.get(), ctx.user));
  key_text(out, ",parent_id:", xml_get_text(device->tree(), "id", ""));
  out.append_str(",last_res:[");
  bool has_oserror = false;
  uint32_t oserror = 0;
  details_monitor_write_results(out, results, m->tree(), has_oserror, oserror);
  out.append_byte(']');
  // The message is cut to at most 511 bytes before it is escaped.
  if (has_oserror) key_text(out, ",oserror:", win32_error_text(oserror).substr(0, 511));
  details_monitor_write_average(out, *m, now);
  double ratio = 0;
  // A monitor whose availability cannot be worked out is shown with 0.00; a ratio of 0.995 is
  // shown as 99.50.
  if (!m->availability_at(now, ratio)) ratio = 0;
  key_text(out, ",availability:", fixed2(ratio * 100));
  key_text(out, ",coverage:", std::to_string(m->availability_length_at(now)));
  key_text(out, ",critical_failures:", std::to_string(m->critfailures.load()));
  key_text(out, ",alerts_sent:", std::to_string(m->alertssent.load()));
  int zone = -1;
  tz_calendar cal;
  // The key is left out when the local time zone cannot be found or selected, since the time could
  // not be put into words.
  if (tz_detect_local(zone) && tz_select(cal, zone))
    key_text(out, ",last_run:", tz_format_string(cal, m->lastrun.load(), "yyyy/MM/dd,HH:mm:ss"));
  // Loaded once, so the test and the subtraction see the same value, and next > now keeps the
  // unsigned difference from wrapping. With now at 1000, a next run at 1060 gives "60" and one at
  // 990 gives an empty text.
  const uint32_t next = m->nextrun.load();
  // "never" is no time to count down to.
  key_text(out, ",next_run:", next > now && next != MONITOR_TIME_NEVER ? std::to_string(next - now) : "");
  key_text(out, ",in_progress:", m->inprogress.load() ? "Yes" : "No");
  out.append_str("};");
}

// A target with the session's own id is the search group built for one request, so it gets no tags
// item. Other targets have to be a monitor or a container.
void details_tags(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  config_obj* t = ctx.target;
  if (!id || !t || (ctx.session && t->id() == ctx.session->id())) return;
  const bool monitor = config_is_monitor_type(t->type_id());
  if (!monitor && !config_is_container_type(t->type_id())) return;
  dashboard_item_begin(ctx, id, "details_tags");
  MemQ& out = ctx.items;
  out.append_str("dashctx[t1]={");
  key_text(out, "id:", std::to_string(t->id()));
  key_text(out, ",name:", kx6_user_obj::name_shown_to(t, ctx.user));
  out.append_str(monitor ? ",area:'monitors',tags:[" : ",area:'groups',tags:[");
  const xml_obj* tags = t->tree() ? xml_find_child(t->tree(), "tags") : nullptr;
  // A flag and not the position decides on the comma, because items that are not elements are
  // passed over.
  bool first = true;
  for (const xml_item* it = tags ? tags->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    if (!first) out.append_byte(',');
    first = false;
    key_text(out, "{name:", xml_get_text(it->child, "name", ""));
    // The value's markup is turned into HTML first and the result then escaped for the script's
    // string; the other way round the converter would see the escapes. The name is only escaped.
    MemQ html(1024);
    ubb_to_html(xml_get_text(it->child, "value", ""), html);
    key_text(out, ",value:", html.read_string());
    out.append_byte('}');
  }
  out.append_str("]};");
}

namespace {

// The sort of the members alone and that of the whole store have to use the same order texts;
// otherwise a list would change its order just because two of its members tie.
constexpr const char* monitor_order = "{d} .mon.severity, .mon.nv/ui/name";
constexpr const char* container_order = "{d} .grp.severity.both, {d} .grp.sortn, .grp.nv/ui/name";

// Whether the status walk from the container (through its effective children, as
// kx6_group_obj::status goes) enters a container already on its path: in a cycle a status depends
// on which container was evaluated first. `state`: 1 on the path, 2 walked.
bool walk_meets_cycle(kx6_group_obj* g, std::unordered_map<int64_t, int>& state) {
  int& s = state[g->id()];
  // A container seen before is a cycle only if it is still on the path. With A holding B and B
  // holding A, A is met again at 1 and the answer is true. If A holds B and C and B holds C as
  // well, C is at 2 the second time, which is no cycle and spares a second walk.
  if (s) return s == 1;
  s = 1;
  config_obj_array children = g->list_effective_children(0);
  for (config_obj* c : children) {
    if (config_is_monitor_type(c->type_id())) continue;
    if (kx6_group_obj* inner = config_as_group(c))
      if (walk_meets_cycle(inner, state)) return true;
  }
  // Set only when nothing below met a cycle. After a true result the containers on the path keep
  // their 1, so the map must not be used for further walks.
  state[g->id()] = 2;
  return false;
}

// The member lists' order is that of a sort of every monitor and container of the store with the
// members picked out. Sorting the members alone gives the same order when no two of them tie (the
// sort is not stable, so the order of ties depends on all other records) and, for containers, when
// no status walk from them meets a cycle; `whole` is that full sort, made only when needed.
struct member_rows {
  const kx6_user_obj* reader = nullptr;  // an account some names are withheld from
  tpl_list_store store;
  tpl_object_list* monitors = nullptr;
  tpl_object_list* containers = nullptr;
  tpl_object_list* whole = nullptr;
  // Filled by the sort of the containers and passed on when their status keys are written.
  group_visit_set visit;

  // Sorts by the monitor order even when only the containers need the full sort. The container
  // sort then starts from this arrangement, and since ties depend on where records stood before,
  // leaving this out could change their order.
  void sort_whole() {
    whole = store.push_list();
    whole->add_collection(cfg_monitors());
    whole->add_collection(cfg_containers());
    whole->sort(monitor_order, nullptr, reader);
  }
};

}  // namespace

// Writes just the "table" key and its array, monitors first and then containers; the caller
// supplies the braces around it.
void memberlist_write(MemQ& out, const xml_obj* cell, dashboard_render_context& ctx) {
  const int64_t id = dashboard_item_container_id(ctx, cell);
  std::unordered_set<int64_t> members, linked;
  list_query_members(id, ctx.session, members, linked);
  auto in_sets = [&](int64_t i) { return members.count(i) || linked.count(i); };
  member_rows rows;
  rows.reader = dashboard_item_reader(ctx.user);
  rows.monitors = rows.store.first_list();
  rows.containers = rows.store.push_list();
  std::unordered_map<int64_t, int> walked;
  bool cycle = false;
  // An id is looked up in both collections, and one that is found in neither adds no row.
  auto take = [&](int64_t i) {
    if (config_ref m = cfg_monitors().find(i); m && config_is_monitor_type(m->type_id())) rows.monitors->add(m.get());
    config_ref c = cfg_containers().find(i);
    kx6_group_obj* g = c && config_is_container_type(c->type_id()) ? config_as_group(c.get()) : nullptr;
    if (!g) return;
    rows.containers->add(g);
    // The short circuit stops further walks after the first cycle, which is needed because that
    // walk leaves its marks in `walked`.
    cycle = cycle || walk_meets_cycle(g, walked);
  };
  for (int64_t i : members) take(i);
  // An id in both sets is taken once. Taken twice it would show up as two rows and also tie with
  // itself, forcing the full sort.
  for (int64_t i : linked)
    if (!members.count(i)) take(i);
  rows.monitors->sort(monitor_order, nullptr, rows.reader);
  // With a cycle the containers' own sort is skipped, as its status values could differ from those
  // of the full sort.
  bool whole_containers = cycle;
  if (!whole_containers) {
    rows.containers->sort(container_order, &rows.visit, rows.reader);
    whole_containers = rows.containers->sort_has_ties();
  }
  // Tells of the monitors' sort above, so it can be asked only after that sort has run.
  const bool whole_monitors = rows.monitors->sort_has_ties();
  if (whole_monitors || whole_containers) rows.sort_whole();

  out.append_str("\"table\":[");
  bool first = true;
  auto comma = [&] {
    if (!first) out.append_byte(',');
    first = false;
  };
  // The full list holds every record of the store, so the loop has to pick out the monitors that
  // belong to the members; with the short list the same test lets them all through.
  tpl_object_list* list = whole_monitors ? rows.whole : rows.monitors;
  for (size_t i = 0; i < list->count(); ++i) {
    config_obj* r = list->at(i);
    if (!config_is_monitor_type(r->type_id()) || !in_sets(r->id())) continue;
    comma();
    std::string name = dashboard_item_name(r, ctx.user);
    std::string severity = dashboard_item_property(r, ".mon.severity");
    out.append_str("{\"id\":");
    dashboard_item_quoted(out, std::to_string(r->id()));
    out.append_str(",\"lbl\":");
    // A record without a name is labelled with its id, so no row is blank.
    dashboard_item_quoted(out, name.empty() ? std::to_string(r->id()) : name);
    out.append_str(",\"parent\":");
    dashboard_item_quoted(out, dashboard_item_parent_name(r, ctx.user));
    out.append_str(",\"type\":\"m\",\"ico\":");
    dashboard_item_quoted(out, severity.empty() ? "7" : severity);
    out.append_byte('}');
  }
  group_visit_set whole_visit;
  list = rows.containers;
  group_visit_set* visit = &rows.visit;
  if (whole_containers) {
    list = rows.whole;
    visit = &whole_visit;
    // Puts the same list into container order, so the monitor rows have to be written before this.
    // A fresh visit set keeps what the members' own sort recorded out of it.
    list->sort(container_order, visit, rows.reader);
  }
  for (size_t i = 0; i < list->count(); ++i) {
    config_obj* r = list->at(i);
    kx6_group_obj* g = config_is_container_type(r->type_id()) ? config_as_group(r) : nullptr;
    if (!g || !in_sets(r->id())) continue;
    comma();
    std::string name = dashboard_item_name(r, ctx.user);
    out.append_str("{\"id\":");
    dashboard_item_quoted(out, std::to_string(r->id()));
    out.append_str(",\"lbl\":");
    dashboard_item_quoted(out, name.empty() ? std::to_string(r->id()) : name);
    // A device is marked "o" and any other container "g"; the parent stays empty for both.
    out.append_str(r->type_id() == config_typeid::device ? ",\"parent\":\"\",\"type\":\"o\",\"ico\":\""
                                                         : ",\"parent\":\"\",\"type\":\"g\",\"ico\":\"");
    MemQ key(64);
    // Uses the visit set of the sort that ordered this list, so the icon's key goes with the
    // statuses the rows were sorted by.
    kx6_group_obj::write_status_key(g, visit, &key);
    json_escape_string(out, key.read_string().c_str());
    out.append_str("\"}");
  }
  out.append_byte(']');
}

// Puts the table into an item of its own. The target's type is not checked here, since the
// container comes from dashboard_item_container_id().
void memberlist(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  if (!id) return;
  dashboard_item_begin(ctx, id, "memberlist");
  ctx.items.append_str("dashctx[t1]={");
  memberlist_write(ctx.items, cell, ctx);
  ctx.items.append_str("};");
}

// Has to run before a dashboard is rendered, because cells find these functions only through the
// names entered here.
void dashboard_detail_items_install() {
  dashboard_item_set_renderer("details_device", details_device);
  dashboard_item_set_renderer("details_monitor", details_monitor);
  dashboard_item_set_renderer("details_tags", details_tags);
  dashboard_item_set_renderer("memberlist", memberlist);
  dashboard_item_set_renderer("monitor_history", monitor_history);
}
