#include "web/pages/alerts/alert_wizard.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "config/alert_obj.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"
#include "web/server/access_refusal.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* alert_wizard_templates_names[] = {
    "si_alertwiz.page",      "si_alertwiz.page0",          "si_alertwiz.page1",     "si_alertwiz.page2",
    "si_alertwiz.page3",     "si_alertwiz.page3.existing", "si_alertwiz.page3.new", "si_alertwiz.item",
    "si_alertwiz.profile"};
}  // namespace
const tpl_name_table alert_wizard_templates{alert_wizard_templates_names};

namespace {

constexpr uint32_t profile_type = 3899990;
constexpr uint32_t email_type = 1000000;
constexpr const char* weekdays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// Letters, digits and "_", at least one.
bool route_name(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p) {
    const char ch = *p;
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  }
  return true;
}

// No control characters, blanks or "#": the text goes into a Location field as it is.
bool query_text(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p <= ' ' || *p == 0x7f || *p == '#') return false;
  return true;
}

// Every value of `node` with a non-empty text, as a whole number.
template <class Fn>
void each_id(const xml_obj* node, Fn fn) {
  if (!node) return;
  for (const xml_item* it = node->first; it; it = it->next) {
    if (it->is_element() || !it->text || !*it->text) continue;
    int64_t id = 0;
    if (alert_whole_number(it->text, id)) fn(id);
  }
}

// The monitor and the container of `id`, whichever exist, into the listing.
void enter_listed(kx6_profile_obj& profile, int64_t id) {
  if (config_ref m = cfg_monitors().find(id)) profile.listing.insert(m.get());
  if (config_ref g = cfg_containers().find(id)) profile.listing.insert(g.get());
}


// Ends the wizard with a redirect to its completion or cancel target.
bool leave(wsTcp& c, const xml_obj* request, bool keep_alive, const alert_wizard_target& to) {
  return cgi_redirect_action(c, request, keep_alive, to.area.c_str(), to.action.c_str(), to.args.c_str());
}

}  // namespace

alert_wizard_target alert_wizard_target_of(const xml_obj* node) {
  alert_wizard_target to;
  const char* area = xml_value_text(node, "area");
  const char* action = xml_value_text(node, "action");
  const char* args = xml_value_text(node, "args");
  if (route_name(area) && route_name(action)) {
    to.area = area;
    to.action = action;
  }
  if (args && query_text(args)) to.args = args;
  return to;
}

xml_obj* alert_wizard_prepare(xml_obj* vs, const alert_wizard_target& to, bool hidetabs) {
  xml_obj* wiz = xml_make_path(vs, "wiz/newalert");
  if (!wiz) return nullptr;
  for (xml_item* it = wiz->first; it;) {
    xml_item* next = it->next;
    if (!(it->is_element() && std::strcmp(it->name, "items") == 0)) {
      if (it->is_element())
        xml_free(xml_remove_child(wiz, it->child));
      else
        xml_remove_value(wiz, it);
    }
    it = next;
  }
  if (hidetabs) xml_set_value(wiz, "hidetabs", "true");
  for (const char* name : {"oncomplete", "oncancel"}) {
    xml_obj* target = xml_add_new_child(wiz, name);
    xml_set_value(target, "area", to.area.c_str());
    xml_set_value(target, "action", to.action.c_str());
    xml_set_value(target, "args", to.args.c_str());
  }
  return wiz;
}

void alert_wizard_init(kx6_viewstate_obj* session, xml_obj* vs, uint32_t mode, bool fromscan, bool manual) {
  xml_obj* wiz = xml_make_path(vs, "wiz/newalert");
  if (!wiz) return;
  if (session) session->end_event();
  xml_set_value(wiz, "mode", mode == 1 ? "1" : mode == 2 ? "2" : "0");
  xml_set_value(wiz, "fromscan", fromscan ? "true" : "false");
  xml_set_value(wiz, "items_extern", !xml_find_child(wiz, "items") || manual ? "false" : "true");
  if (!xml_find_child(wiz, "availability")) {
    xml_obj* days = xml_add_new_child(wiz, "availability");
    const std::string all(96, '1');
    for (const char* d : weekdays) xml_set_value(days, d, all.c_str());
  }
}

bool alert_wizard_create_email_action(const char* action_name, const char* email, int64_t profile_id,
                                      const char* recovery_enabled, xml_obj* availability, std::string* why) {
  const auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  const int64_t id = config_new_object_id();
  config_ref owner = cfg_profiles().find(profile_id);
  auto* profile = dynamic_cast<kx6_profile_obj*>(owner.get());
  config_ref record(config_create_object(email_type, id));
  auto* action = dynamic_cast<kx6_alert_obj*>(record.get());
  if (!profile) return fail(cgi_record_gone("alert profile"));
  if (!action) return fail("The e-mail action cannot be made, so the alert has no action");
  xml_ptr tree(xml_new());
  xml_set_value(tree.get(), "id", std::to_string(id).c_str());
  xml_set_value(tree.get(), "typeid", std::to_string(email_type).c_str());
  xml_set_value(tree.get(), "parentid", std::to_string(profile_id).c_str());
  config_apply_defaults(email_type, tree.get());
  xml_set_value(xml_make_path(tree.get(), "nv/ui"), "name", action_name ? action_name : "");
  xml_set_value(xml_make_path(tree.get(), "nv/sendmail"), "emailto", email ? email : "");
  if (availability) {
    xml_free_children(tree.get(), "availability");
    if (availability->parent) xml_remove_child(availability->parent, availability);
    xml_add_child(tree.get(), "availability", availability);
  }
  xml_set_value(xml_make_path(tree.get(), "content/good"), "enabled", recovery_enabled ? recovery_enabled : "");
  if (!action->attach_tree(tree.release(), true))
    return fail("The e-mail action refused its settings, so the alert has no action");
  action->profile_id = profile_id;
  if (!config_write_object_file(action->copy_for_save(), id))
    return fail(cgi_not_written("e-mail action", "the alert has no action"));
  cfg_alerts().insert(action);
  profile->alerts.insert(action);
  if (!config_write_object_file(profile->copy_for_save(), profile_id))
    return fail(cgi_not_written("alert profile", "the alert has no action"));
  cfg_profiles().insert(profile);
  return true;
}

bool alert_create_from_wizard(const char* alert_name, const char* action_name, const char* email,
                              const char* recovery_enabled, const char* alert_enabled, xml_obj* availability,
                              const xml_obj* items, int64_t& new_profile_id, const xml_obj* more, std::string* why) {
  const auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  new_profile_id = config_new_object_id();
  const int64_t id = new_profile_id;
  xml_ptr tree(xml_new());
  xml_set_value(tree.get(), "id", std::to_string(id).c_str());
  xml_set_value(tree.get(), "typeid", std::to_string(profile_type).c_str());
  xml_obj* ui = xml_make_path(tree.get(), "nv/ui");
  xml_set_value(ui, "name", alert_name ? alert_name : "");
  xml_set_value(ui, "enabled", alert_enabled ? alert_enabled : "");
  config_ref record(config_create_object(profile_type, id));
  auto* profile = dynamic_cast<kx6_profile_obj*>(record.get());
  if (!profile) return fail("The alert profile cannot be made, so the alert was not created");
  // The device the wizard was started from ("listing") leads the new alert's listing.
  each_id(more, [&](int64_t item) { enter_listed(*profile, item); });
  each_id(items, [&](int64_t item) { enter_listed(*profile, item); });
  if (!profile->attach_tree(tree.release(), true))
    return fail("The alert profile refused its settings, so the alert was not created");
  if (!config_write_object_file(profile->copy_for_save(), id))
    return fail(cgi_not_written("alert profile", "the alert was not created"));
  cfg_profiles().insert(profile);
  return alert_wizard_create_email_action(action_name, email, id, recovery_enabled, availability, why);
}

bool alert_wizard_update_listing(const char* profile_id_text, const xml_obj* items, int64_t& profile_id,
                                 std::string* why) {
  const auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  profile_id = 0;
  config_ref record;
  if (profile_id_text && alert_whole_number(profile_id_text, profile_id)) record = cfg_profiles().find(profile_id);
  auto* profile = dynamic_cast<kx6_profile_obj*>(record.get());
  if (!profile) return fail(cgi_record_gone("alert profile"));
  each_id(items, [&](int64_t item) {
    if (profile->ignore_mode) {
      // The listing of an ignore-mode profile is what it leaves out: alerting on an item means
      // taking it out.
      profile->listing.remove(item);
    } else {
      enter_listed(*profile, item);
    }
  });
  if (!config_write_object_file(profile->copy_for_save(), profile_id))
    return fail(cgi_not_written("alert profile", "the items were not added to its listing"));
  cfg_profiles().insert(profile);
  return true;
}

bool alerts_newwiz_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* cmd_field = cgi_field_find("cmd", query);
  const std::string cmd = cmd_field ? *cmd_field : "";
  const bool is_new = ::strcasecmp(cmd.c_str(), "new") == 0, is_create = ::strcasecmp(cmd.c_str(), "create") == 0;
  const bool cancel = cgi_field_find("cancel", query) != nullptr;
  uint32_t page = cgi_field_uint_capped("page", query, 4, 0);
  const bool has_goto = cgi_field_find("goto", query) != nullptr;
  const uint32_t go = cgi_field_uint_capped("goto", query, 4, 0);
  const bool manual = cgi_field_bool("manual", query, false);
  const int64_t add_device = cgi_field_int64("adddevid", query, 0);
  const uint32_t posted_mode = cgi_field_uint_capped("wiz/newalert/mode", body, 2, 0);
  bool changed = false, forward = false;
  uint32_t target = page;
  if (is_new) {
    page = target = 0;
    changed = true;
  } else if (has_goto) {
    forward = go > page;
    target = go;
  }

  config_lock_guard guard("alerts newwiz");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  // The right comes first: a refused user changes nothing, not even the wizard's set-up.
  if (!vs || !user || !user->has_access("alerts", 4)) {
    const access_refusal refusal = access_refusal_of(user, "alerts", "newwiz", USER_RIGHT_ADD);
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal);
  }
  if (!is_new && !*xml_get_text(vs, "wiz/newalert/mode", "")) {
    alert_wizard_init(session, vs, posted_mode, false, true);
    target = 0;
  }
  if (::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0) changed = true;
  cgi_apply_layout_fields(query, vs, changed);
  cgi_apply_clearvs(query, vs, changed);
  static const std::vector<const char*> append{"object/listing/*"};
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), &append);

  xml_obj* wiz = xml_make_path(vs, "wiz/newalert");
  if (!xml_find_child(wiz, "items"))
    if (const xml_obj* listing = xml_find_child(xml_find_child(vs, "object"), "listing"))
      xml_add_child(wiz, "items", xml_clone(listing));
  if (add_device != 0) xml_set_value(xml_make_path(wiz, "listing"), "u0", std::to_string(add_device).c_str());

  const uint32_t mode = xml_get_uint(wiz, "mode", 0, 4294967295u, 0);
  const char* extern_flag = xml_value_text(wiz, "items_extern");
  const bool skip = xml_find_child(wiz, "items") &&
                    (!extern_flag || !*extern_flag || ::strcasecmp(extern_flag, "true") == 0 || extern_flag[0] == '1');
  uint32_t shown = target;
  bool complete = false;
  if (changed && forward) {
    if (mode == 1 && target == 2 && skip) shown = 3;
    else if (mode == 2 && target == 1) shown = skip ? 3 : 2;
    else if (mode == 3) complete = true;
  } else if (changed) {
    if (mode == 2 && target == 2 && skip) shown = 0;
    else if (mode == 2 && target == 1) shown = 0;
    else if (mode == 1 && target == 2 && skip) shown = 1;
  } else if (mode == 3 && forward) {
    complete = true;
  }
  if (posted_mode == 1) xml_free_children(wiz, "profid");
  xml_free_children(vs, "once");

  if (!complete && is_create) {
    xml_obj* availability = xml_find_child(wiz, "availability");
    xml_obj* items = xml_find_child(wiz, "items");
    if (!items)
      if (xml_obj* object = xml_find_child(vs, "object"))
        if (xml_obj* listing = xml_find_child(object, "listing")) {
          xml_remove_child(object, listing);
          xml_add_child(wiz, "items", listing);
          items = listing;
        }
    bool done = false;
    std::string why =
        "The alert wizard's choices are incomplete (a name, an address or the items are missing), so "
        "no alert was made";
    if (mode == 1) {
      const char* name = xml_get_text(wiz, "nv/alertname", nullptr);
      const char* email = xml_get_text(wiz, "nv/email", nullptr);
      const char* recovery = xml_get_text(wiz, "content/good/enabled", nullptr);
      const char* enabled = xml_get_text(wiz, "nv/enabled", nullptr);
      xml_obj* listing = xml_make_path(wiz, "listing");
      int64_t profile_id = 0;
      if (name && email && recovery && availability && items)
        done = alert_create_from_wizard(name, email, email, recovery, enabled, availability, items, profile_id, listing,
                                        &why);
    } else if (mode == 2) {
      const char* profid = xml_get_text(wiz, "profid", nullptr);
      int64_t profile_id = 0;
      if (profid && items) done = alert_wizard_update_listing(profid, items, profile_id, &why);
    }
    if (!done) {
      session->end_event();
      xml_free_children(vs, "wiz");
      guard.unlock();
      return alert_send_rejected(c, request, keep_alive, why);
    }
    complete = true;
  }
  if (!complete && cancel) {
    const alert_wizard_target to = alert_wizard_target_of(xml_find_child(wiz, "oncancel"));
    session->end_event();
    xml_free_children(vs, "wiz");
    if (xml_obj* object = xml_find_child(vs, "object")) xml_free_children(object, "listing");
    guard.unlock();
    return leave(c, request, keep_alive, to);
  }
  if (complete) {
    const alert_wizard_target to = alert_wizard_target_of(xml_find_child(wiz, "oncomplete"));
    session->end_event();
    xml_free_children(xml_find_child(vs, "wiz"), "newalert");
    guard.unlock();
    return leave(c, request, keep_alive, to);
  }
  if (!changed) cgi_pending_to_once(vs);
  if (is_new) {
    alert_wizard_init(session, vs, posted_mode, cgi_field_bool("fromscan", query, false), manual);
    shown = 0;
    changed = true;
  }
  guard.unlock();
  const std::string number = std::to_string(shown);
  if (changed)
    return cgi_redirect_action(c, request, keep_alive, "alerts", "newwiz", ("page=" + number + "&").c_str());
  return cgi_render_page(c, keep_alive, session, user, "Alert Wizard", "alerts", "newwiz",
                         {{"hhint", "alert7"}, {"page", number}}, "si_alertwiz.page", false);
}
