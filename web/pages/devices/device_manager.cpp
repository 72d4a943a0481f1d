#include "web/pages/devices/device_manager.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/memq.h"
#include "config/collection.h"
#include "config/kept_name_order.h"
#include "config/singletons.h"
#include "config/status_version.h"
#include "config/type_ids.h"
#include "config/tpl_list_store.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/devices/kept_judgments.h"
#include "web/pages/status/status_rows_memo.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_tables.h"

// The templates this page evaluates (tpl_tables.h).
namespace {
constexpr const char* device_manager_templates_names[] = {"si_config.devices"};
}  // namespace
const tpl_name_table device_manager_templates{device_manager_templates_names};

namespace {

bool is_list(const std::string& name) {
  return name == "devices" || name == "groups" || name == "filters" || name == "monitors";
}

bool of_type(const config_obj_collection::entry& e, const char* type) {
  sz_ptr text;
  return strcasecmp(e.record->get_property(".grp.type", text) && text ? text.get() : "", type) == 0;
}
bool any_record(const config_obj_collection::entry&) { return true; }
bool is_smartgroup(const config_obj_collection::entry& e) { return e.type_id == config_typeid::smart_group; }
bool is_device(const config_obj_collection::entry& e) { return of_type(e, "Device"); }
bool is_group(const config_obj_collection::entry& e) { return of_type(e, "Group"); }

// Each list: every record of its kind (the SmartGroups, or the containers of the one type) by name.
struct list_kind {
  const config_obj_collection& registry;
  name_order_filter admits;
};
list_kind kind_of(const std::string& name) {
  if (name == "monitors") return {cfg_monitors(), any_record};
  if (name == "filters") return {cfg_containers(), is_smartgroup};
  return {cfg_containers(), name == "devices" ? is_device : is_group};
}

kept_name_order& kept_order_of(const std::string& name) {
  static kept_name_order monitors(cfg_monitors(), any_record), filters(cfg_containers(), is_smartgroup),
      devices(cfg_containers(), is_device), groups(cfg_containers(), is_group);
  return name == "monitors" ? monitors : name == "filters" ? filters : name == "devices" ? devices : groups;
}

// What one rendering showed of each list, for the page's counts.
struct shown {
  uint32_t count = 0, page = 0, pages = 0;
};
using shown_lists = std::map<std::string, shown>;

void write_u(MemQ& out, uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%u", v);
  out.append_str(b);
}

// The current list takes the page of the named list (all of it without a page size), paged as the
// list provider's set_pagesize and set_page page a whole list.
void load_page(tpl_list_store& store, shown& seen, const std::string& name, const std::string* size_text,
               const std::string* page_text) {
  tpl_object_list* list = store.current_list();
  if (!list || list->busy()) return;
  const std::shared_ptr<const std::vector<int64_t>> order = device_manager_order(name);
  const std::vector<int64_t>& ids = *order;
  config_obj_collection& registry = name == "monitors" ? cfg_monitors() : cfg_containers();
  size_t first = 0, end = ids.size();
  seen.count = static_cast<uint32_t>(ids.size());
  if (size_text) {
    const uint32_t asked = static_cast<uint32_t>(std::strtoll(size_text->c_str(), nullptr, 10));
    const uint32_t size = asked == 0 ? 25 : asked;
    list->page_size = size;
    const int64_t pages = static_cast<uint32_t>((ids.size() + uint64_t(size) - 1) / size);
    int64_t page = page_text ? std::strtoll(page_text->c_str(), nullptr, 10) : 0;
    if (page > pages) page = pages;
    if (page < 1) page = pages ? 1 : 0;
    seen.pages = static_cast<uint32_t>(pages);
    seen.page = static_cast<uint32_t>(page);
    list->page = seen.page;
    if (page >= 1) first = size * static_cast<uint64_t>(page - 1);
    end = std::min<uint64_t>(ids.size(), first + uint64_t(size));
  }
  for (size_t i = first; i < end; ++i)
    if (config_obj* r = registry.peek(ids[i])) list->add(r);
  list->position = 1;
}

// The part once per record of the current list from its position on, as .sel.foreach_items renders
// it, the containers' states given by what is kept of them.
void foreach_row(tpl_list_store& store, const std::string& name, tpl_context& ctx, MemQ& out, int32_t depth) {
  tpl_object_list* list = store.current_list();
  tpl_part_ref part = tpl_find_part(name.c_str());
  if (!list || list->busy() || !part) return;
  kept_judgments judged;
  for (size_t i = list->position >= 1 ? list->position - 1 : list->count(); i < list->count(); ++i) judged.use(list->at(i));
  list->set_busy(true);
  for (; list->position >= 1 && list->position <= list->count(); ++list->position) {
    list->band_parity = list->band_at(list->position - 1);
    tpl_render_part(*part.get(), ctx, out, depth + 1);
  }
  list->set_busy(false);
}

bool devmgr_functions(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth) {
  auto* lists = static_cast<shown_lists*>(user);
  if (!lists || depth > tpl_max_depth) return false;
  char* p = expression;
  while (*p == ' ' || *p == '\t') ++p;
  const char* name = p;
  while (*p && *p != ' ' && *p != '(') ++p;
  const std::string fn(name, static_cast<size_t>(p - name));
  char* open = std::strchr(p, '(');
  if (!open) return false;
  enum { load, foreach, count, page, pagemax } which;
  if (strcasecmp(fn.c_str(), "devmgr_load") == 0) which = load;
  else if (strcasecmp(fn.c_str(), "devmgr_foreach") == 0) which = foreach;
  else if (strcasecmp(fn.c_str(), "devmgr_count") == 0) which = count;
  else if (strcasecmp(fn.c_str(), "devmgr_page") == 0) which = page;
  else if (strcasecmp(fn.c_str(), "devmgr_pagemax") == 0) which = pagemax;
  else return false;
  char* args[tpl_max_args] = {};
  const int n = tpl_parse_args(open, args);
  std::string a[3];
  for (int i = 0; i < n && i < 3; ++i) a[i] = tpl_eval_arg(context, args[i], depth + 1, nullptr, 256);
  tpl_list_store* store = nullptr;
  if (which == foreach) {
    if (n >= 1 && context.find_list_store(store) && store) foreach_row(*store, a[0], context, out, depth);
    return true;
  }
  if (n < 1 || !is_list(a[0])) return true;
  shown& seen = (*lists)[a[0]];
  switch (which) {
    case load:
      if (context.find_list_store(store) && store)
        load_page(*store, seen, a[0], n >= 2 ? &a[1] : nullptr, n >= 3 ? &a[2] : nullptr);
      break;
    case foreach: break;
    case count: write_u(out, seen.count); break;
    case page: write_u(out, seen.page); break;
    case pagemax: write_u(out, seen.pages); break;
  }
  return true;
}

}  // namespace

std::shared_ptr<const std::vector<int64_t>> device_manager_order(const std::string& name) {
  if (!is_list(name)) return std::make_shared<const std::vector<int64_t>>();
  if (!status_rows_memo_enabled()) {
    const list_kind k = kind_of(name);
    return std::make_shared<const std::vector<int64_t>>(kept_name_order_fresh(k.registry, k.admits));
  }
  // Names, kinds and membership alone decide the order, so a state change leaves it as it is.
  return kept_order_of(name).ids();
}

std::string device_manager_text(kx6_viewstate_obj* session, kx6_user_obj* user,
                                const std::vector<std::pair<std::string, std::string>>& vars) {
  shown_lists lists;
  cgi_render_options options;
  options.extra_provider = devmgr_functions;
  options.extra_user = &lists;
  // The network scan record's ".ns." properties tell the page whether to point to the scan results.
  const config_ref scan = cfg_singleton_get(config_typeid::network_scan);
  options.record = scan.get();
  return cgi_render_text_with(session, user, "Device Manager", "devices", "manage", vars, "si_config.devices", true, {},
                              options);
}
