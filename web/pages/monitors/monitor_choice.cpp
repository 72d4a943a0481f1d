/*
 * Serves the step before a monitor is added, where a type is chosen for a device, and the monitor
 * sublist shown inside other pages. Both handlers update the session's view state under the write
 * lock, copy what the page needs into locals, release the lock and then reply. The type choice
 * draws its page directly, while the sublist first redirects when a request changed its settings.
 * The device address helper is shared with the add page.
 */
#include "web/pages/monitors/monitor_choice.h"

#include <strings.h>

#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* monitor_choice_templates_names[] = {
    "v8_mon.new",
    "v8_mon.list.sub",
    "v8_filters.device.list.sub",
};
}  // namespace
const tpl_name_table monitor_choice_templates{monitor_choice_templates_names};

namespace {

// True for empty text as well, so callers that need a number must test for that themselves.
bool digits_only(const std::string& v) { return v.find_first_not_of("0123456789") == std::string::npos; }

// The query's field, else the form's.
const std::string* either(const char* name, const cgi_fields& query, const cgi_fields& body) {
  // Presence decides, not content: an empty field in the query still hides the form's. The pointer
  // belongs to the list it was found in.
  const std::string* v = cgi_field_find(name, query);
  return v ? v : cgi_field_find(name, body);
}

bool read_bool(const char* name, const cgi_fields& query, const cgi_fields& body) {
  // With "preview=false" in the query and "preview=true" in the form the answer is false.
  return cgi_field_find(name, query) ? cgi_field_bool(name, query, false) : cgi_field_bool(name, body, false);
}

std::string url_part(const std::string& v) {
  MemQ q(256);
  memq_append_url_encoded(q, std::string_view(v));
  return q.to_string();
}

// A property that is missing or has no text reads as an empty string, so callers test for one case
// only.
std::string property(config_obj* record, const char* key) {
  sz_ptr text;
  return record->get_property(key, text) && text ? std::string(text.get()) : std::string();
}

}  // namespace

std::string monitor_device_address(config_obj* device) {
  if (!device) return {};
  for (const char* key : {".device.props/fqdn", ".device.props/ip", ".device.nv/addr"}) {
    std::string address = property(device, key);
    if (!address.empty()) return address;
  }
  return {};
}

bool cgi_monitors_new(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool cancel = cgi_field_bool("cancel", query, false);
  config_lock_guard guard("monitorsnew");
  guard.lock_write();
  const std::string* parent = cgi_field_find("parentid", query);
  int64_t id = 0;
  // An empty parent passes with id 0 and is left to the device lookup below. The text must be
  // plain digits because it is stored and handed to the page as it stands.
  if (!parent || !digits_only(*parent) || (!parent->empty() && !config_read_id_digits(parent->c_str(), id))) {
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "devices", "manage");
  }
  std::string address, name;
  {
    config_ref device = cfg_containers().find(id);
    if (!device || device->type_id() != config_typeid::device) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "devices", "manage");
    }
    // Copied while the lock is held, since the page is drawn after its release and the device may
    // be gone by then.
    address = monitor_device_address(device.get());
    name = xml_get_text(device->tree(), "nv/ui/name", "");
  }
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  xml_set_value_at_path(vs, "object/parentid", parent->c_str());
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
  // The old entries go first; clearing after the move would lose what was just brought over.
  xml_free_children(vs, "once");
  cgi_pending_to_once(vs);
  // Tested after the fields are stored, so layout changes sent along with the cancel are kept.
  if (cancel) {
    std::string tab;
    crumbs_tab_key(vs, tab);
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "devices", "manage", tab.empty() ? nullptr : tab.c_str());
  }
  guard.unlock();
  cgi_page_vars vars{{"hhint", "mon1"}, {"is.devices", "true"}, {"parentdevice", *parent}, {"invaliddevice", "false"}};
  if (!address.empty()) vars.emplace_back("deviceip", address);
  // Several devices may share an address: the page names the device as its lists do.
  if (!name.empty()) vars.emplace_back("devicename", name);
  return cgi_render_page(c, keep_alive, session, user, "Monitors Add", "monitors", "add", vars, "v8_mon.new");
}

bool cgi_monitors_sublist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool preview = read_bool("preview", query, body);
  const bool credlist = read_bool("credlist", query, body);
  const std::string* sort = either("sort", query, body);
  const std::string* page = either("page", query, body);
  const std::string* pagesize = either("pagesize", query, body);
  const std::string* filter = either("filter", query, body);
  const std::string* find = cgi_field_find("id", query);
  const std::string page_text = page ? *page : "1";

  config_lock_guard guard("monitorssublist");
  guard.lock_write();
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  // Read and judged at once, before the posted fields go into the tree, because changing the tree
  // could free the text this points to.
  const char* devices = xml_get_text(vs, "object/devices", "");
  const bool device_list = ::strcasecmp(devices, "true") == 0 || devices[0] == '1';
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  // A post is answered with a redirect even if it changed no setting, so reloading the list does
  // not send the form again.
  if (::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0) changed = true;
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
  if (sort) {
    xml_set_value_at_path(vs, "ui/lists/monitors/sort", sort->c_str());
    changed = true;
  }
  // Stored without setting `changed`, unlike sort and page size. The redirect below carries the
  // page, so counting it as a change would redirect without end; "sort=name&page=3" redirects to
  // "page=3&", which can then be drawn.
  xml_set_value_at_path(vs, "ui/lists/monitors/page", page_text.c_str());
  if (pagesize) {
    xml_set_value_at_path(vs, "ui/lists/monitors/pagesize", pagesize->c_str());
    changed = true;
  }
  // Other values, such as "maybe", are ignored and the stored filter stays.
  if (filter && (::strcasecmp(filter->c_str(), "true") == 0 || ::strcasecmp(filter->c_str(), "false") == 0)) {
    xml_set_value_at_path(vs, "ui/lists/monitors/filter", filter->c_str());
    changed = true;
  }
  xml_free_children(vs, "once");
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) {
    // The page text came from the request: encoded so it cannot add to the Location.
    const std::string p = "page=" + url_part(page_text) + "&";
    return cgi_redirect_action(c, request, keep_alive, "monitors", "sublist", preview ? "preview=true&" : nullptr,
                               credlist ? "credlist=true&" : nullptr, p.c_str());
  }
  // Sort, page size and filter are not passed here; they were put into the view state above.
  cgi_page_vars vars{{"hhint", "mon0"}};
  if (preview) vars.emplace_back("preview", "true");
  if (credlist) vars.emplace_back("credlist", "true");
  if (find) vars.emplace_back("findid", *find);
  return cgi_render_page(c, keep_alive, session, user, "Monitors List", "monitors", "sublist", vars,
                         device_list ? "v8_filters.device.list.sub" : "v8_mon.list.sub", false);
}
