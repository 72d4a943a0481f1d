#include "web/pages/self/self_settings.h"

#include <strings.h>

#include <string>
#include <vector>

#include "base/http_digest.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/errors.h"
#include "web/pages/users/account_forms.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/self/self_sessions.h"
#include "web/pages/status/status_columns.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_request.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* self_settings_templates_names[] = {
    "v8_my.edit.cfg",
};
}  // namespace
const tpl_name_table self_settings_templates{self_settings_templates_names};

namespace {

const std::vector<const char*> form_deny{"id", "typeid", "object/*"};
const std::vector<const char*> form_allow{"event/results/*"};

std::string url_part(const std::string& v) {
  MemQ q(256);
  memq_append_url_encoded(q, std::string_view(v));
  return q.to_string();
}

// Takes a value of the view state out of it; "" when missing.
std::string take(xml_obj* vs, const char* path, bool& had) {
  xml_obj* parent = nullptr;
  xml_value* v = xml_lookup(vs, path, &parent);
  had = v && !v->is_element();
  if (!had) return {};
  std::string text = v->text;
  xml_remove_value(parent, v);
  return text;
}

struct leave_target {
  bool from = false, mode = false, page = false;
  std::string from_v, mode_v, page_v;
};

leave_target take_leave(xml_obj* vs) {
  leave_target t;
  t.from_v = take(vs, "ui2/selfeditfrom", t.from);
  t.mode_v = take(vs, "ui2/selfeditmode", t.mode);
  t.page_v = take(vs, "ui2/selfeditpage", t.page);
  return t;
}

// What a save or apply did to the password.
enum class password_step { none, changed, no_password, refused };

// The password change and the no-password choice of a save: both need the proof of the current
// password. A change reaches the user's file at once; one the file does not take is put back and
// refused with the reason.
password_step change_password(kx6_user_obj* user, const cgi_fields& query, const cgi_fields& body, bool stats,
                              xml_obj* vs) {
  const int64_t sid = cgi_field_int64("sid", query, 0);
  const std::string* masked = account_posted(body, "object/digest");
  const std::string* no_password = stats ? nullptr : account_posted(body, "object/nv/ui/no_password");
  const bool wants_none = no_password && *account_posted_last(body, "object/nv/ui/no_password") == "true" &&
                          !xml_get_bool(user->tree(), "nv/ui/no_password", false);
  if (!masked && !wants_none) {
    if (no_password) xml_set_value_at_path(user->tree(), "nv/ui/no_password", no_password->c_str());
    return password_step::none;
  }
  if (!account_password_proof_ok(user, account_posted(body, "object/digestproof"), sid)) {
    xml_set_value_at_path(vs, "pending/password", self_password_refused);
    return password_step::refused;
  }
  // A change the file does not take is no change: the account gets its former tree back.
  xml_ptr before = user->copy_for_save();
  if (!before) return password_step::none;
  password_step step = password_step::none;
  if (masked) {
    const std::string key = stats ? std::string(user->digest()) : account_form_key(user, sid);
    const std::string d = account_digest_unmask_strict(*masked, key);
    if (!d.empty() && user->set_password_digest(d.c_str(), true)) step = password_step::changed;
  }
  if (no_password) {
    xml_ptr copy = user->copy_for_save();
    if (copy) {
      xml_set_value_at_path(copy.get(), "nv/ui/no_password", no_password->c_str());
      if (*account_posted_last(body, "object/nv/ui/no_password") == "true") {
        const std::string digits = account_no_password_digest();
        if (!digits.empty()) xml_set_value(copy.get(), "digest", digits.c_str());
        step = password_step::no_password;
      }
      user->attach_tree(copy.release(), true);
    }
  }
  if (step != password_step::none && !account_write_file(user)) {
    std::string why = platform::win32_error_message(platform::last_error());
    while (!why.empty() && why.back() == '.') why.pop_back();
    user->attach_tree(before.release(), true);
    xml_set_value_at_path(vs, "pending/password", self_password_not_stored(why).c_str());
    return password_step::refused;
  }
  return step;
}

bool my_settings(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                 kx6_viewstate_obj* session, kx6_user_obj* user, bool stats) {
  const bool save = cgi_field_bool("save", query, false);
  const bool apply = cgi_field_bool("apply", query, false);
  const bool guest = !user || user->is_guest();
  std::string subid;
  int code = layout_show;
  password_step pw = password_step::none;
  leave_target leave;
  bool changed = false;
  std::string from_now, mode_now;
  {
    config_lock_guard guard(stats ? "stats self edit" : "self edit");
    guard.lock_write();
    xml_obj* vs = session->tree();
    cgi_apply_layout_fields(query, vs, changed);
    if (!stats)
      if (const std::string* v = cgi_field_find("id_mode", query)) xml_set_value_at_path(vs, "ui2/id_mode", v->c_str());
    for (const auto& [field, path] : {std::pair{"from", "ui2/selfeditfrom"}, {"mode", "ui2/selfeditmode"},
                                      {"page", "ui2/selfeditpage"}}) {
      if (!stats && std::string_view(field) == "page") continue;
      const std::string* v = cgi_field_find(field, query);
      if (v && (!stats || !v->empty())) xml_set_value_at_path(vs, path, v->c_str());
    }
    changed = changed || ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;
    cgi_apply_clearvs(query, vs, changed);
    cgi_fields_to_tree(body, vs, &form_deny, &form_allow, nullptr);
    if (!guest && (save || apply)) pw = change_password(user, query, body, stats, vs);
    xml_free_children(vs, "once");
    code = report_layout_edit(session, query, body, vs, user ? user->id() : 0, subid, changed);
    if (code == layout_save || code == layout_apply) {
      if (!guest) {
        session->end_event();
        if (xml_obj* cols = xml_find_path(vs, "ui/cols", nullptr, nullptr, false)) {
          config_tree_strip_dirty(xml_find_child(cols, "detail"));
          config_tree_strip_dirty(xml_find_child(cols, "noc"));
        }
        // Beside a refused password the note must not read as if every change was saved.
        if (cgi_ui_save(user, vs)) cgi_note_saved(vs, pw == password_step::refused ? "others" : nullptr);
      }
      leave = take_leave(vs);
    } else if (code == layout_cancelled) {
      const xml_obj* stored = user && user->tree() ? xml_find_child(user->tree(), "ui") : nullptr;
      if (stored || !stats) {
        xml_free_children(vs, "ui");
        xml_add_child(vs, "ui", stored ? xml_clone(stored) : xml_new());
      }
      session->end_event();
      leave = take_leave(vs);
    } else {
      if (!changed) cgi_pending_to_once(vs);
      from_now = xml_get_text(vs, "ui2/selfeditfrom", "");
      mode_now = xml_get_text(vs, "ui2/selfeditmode", "");
    }
    guard.unlock();
  }
  auto redirect = [&](const char* area, const char* action, const char* q1 = nullptr, const char* q2 = nullptr,
                      const char* q3 = nullptr) {
    return stats ? cgi_redirect_stats_action(c, request, keep_alive, area, action, q1, q2, q3)
                 : cgi_redirect_action(c, request, keep_alive, area, action, q1, q2, q3);
  };
  if (code == layout_save || code == layout_apply || code == layout_cancelled) {
    // A refused password stays on the page, which shows why.
    if (pw == password_step::refused) return redirect("self", "edit");
    if ((pw == password_step::changed || pw == password_step::no_password) && !stats)
      return self_logout_because(c, request, keep_alive, query, body, session, user,
                                 pw == password_step::changed ? self_password_signed_out : self_no_password_signed_out);
    if (!stats) {
      if (!leave.from && !leave.mode) return redirect("self", "config");
      const std::string id = leave.from ? "id=" + url_part(leave.from_v) + "&" : std::string();
      return redirect("self", "status", id.empty() ? nullptr : id.c_str());
    }
    const std::string page = leave.page ? "page=" + url_part(leave.page_v) + "&" : std::string();
    if (leave.from) {
      const bool view = leave.mode_v == "noc" || leave.mode_v == "detail";
      const std::string id = "id=" + url_part(leave.from_v) + "&";
      return redirect("stats", view ? leave.mode_v.c_str() : "groups", id.c_str(), page.empty() ? nullptr : page.c_str());
    }
    if (leave.mode) return redirect("stats", "groups", page.empty() ? nullptr : page.c_str());
    return redirect("self", code == layout_apply ? "edit" : "status");
  }
  if (changed) {
    const std::string q = subid.empty() ? std::string() : "subid=" + url_part(subid) + "&";
    return redirect("self", "edit", q.empty() ? nullptr : q.c_str());
  }
  cgi_page_vars vars{{"hhint", "self2"}, {"is.config", "true"}, {"signedin", account_name(user)},
                     {"realm", http_digest_realm}};
  if (cgi_field_bool("changepw", query, false)) vars.emplace_back("changepw", "true");
  if (stats) {
    vars.emplace_back("stats", "true");
    if (!from_now.empty()) vars.emplace_back("from", from_now);
    if (!mode_now.empty()) vars.emplace_back("mode", mode_now);
  }
  cgi_page_vars values;
  if (!subid.empty()) values.emplace_back(".subid", subid);
  return cgi_render_page(c, keep_alive, session, user, "My Settings", "self", "edit", vars, "v8_my.edit.cfg", true,
                         values);
}

}  // namespace

bool cgi_self_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  return my_settings(c, request, keep_alive, query, body, session, user, false);
}

bool self_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user) {
  return my_settings(c, request, keep_alive, query, body, session, user, true);
}
