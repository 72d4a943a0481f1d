#include "web/pages/alerts/contentgen_pages.h"

#include <strings.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/record_save.h"
#include "config/singletons.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/tags/tag_fields.h"
#include "web/server/cgi_tools.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* contentgen_pages_templates_names[] = {"v8_tags.list.cgen", "v8_tags.add.cgen",
                                                            "v8_tags.edit.cgen", "v8_tags.list.cgen.row", "v8_tags.cgen.fields"};
}  // namespace
const tpl_name_table contentgen_pages_templates{contentgen_pages_templates_names};

namespace {

constexpr uint32_t contentgen_type = 3899986;
constexpr uint32_t attrib_modify = 34;
constexpr size_t no_position = static_cast<size_t>(-1);

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// A digits-only text as a position; anything else names no generator.
size_t position_of(const std::string& s) {
  if (!all_digits(s) || s.size() > 9) return no_position;
  return static_cast<size_t>(std::stoul(s));
}

// The child element at `n` of "generators", or null.
xml_obj* generator_at(xml_obj* generators, size_t n) {
  if (!generators || n == no_position) return nullptr;
  size_t i = 0;
  for (xml_item* it = generators->first; it; it = it->next)
    if (it->is_element() && i++ == n) return it->child;
  return nullptr;
}

// The positions every "n" field of the query and the body names.
std::set<size_t> positions(const cgi_fields& query, const cgi_fields& body) {
  std::set<size_t> out;
  for (const cgi_fields* f : {&query, &body})
    for (const auto& [name, value] : *f)
      if (name == "n" && position_of(value) != no_position) out.insert(position_of(value));
  return out;
}

void set_texts(xml_obj* generator, const cgi_fields& body) {
  xml_set_value(generator, "name", tag_posted_at(body, "object/generators/name").c_str());
  xml_set_value(generator, "value", tag_posted_at(body, "object/generators/value").c_str());
  xml_set_value(generator, "separator", tag_posted_at(body, "object/generators/separator").c_str());
}

bool redirect(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& args) {
  return cgi_redirect_action(c, request, keep_alive, "alerts", "cgen", args.c_str());
}

}  // namespace

int64_t contentgen_new_generator_id() {
  const uint64_t high = static_cast<uint64_t>(config_new_object_id()) & 0xffffffff00000000ull;
  return static_cast<int64_t>(high | static_cast<uint32_t>(std::time(nullptr)));
}

bool alerts_cgen_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  std::string cmd = "view";
  if (const std::string* f = cgi_field_find("cmd", query))
    for (const char* known : {"view", "edit", "add", "del", "clone"})
      if (*f == known) cmd = known;
  const std::string* n_field = cgi_field_find("n", query);
  const std::string n_text = n_field ? *n_field : "0";
  const size_t n = position_of(n_text);
  const std::string* area = cgi_field_find("area", query);
  bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);

  config_lock_guard guard("alerts cgen");
  guard.lock_write();
  if (!user || !user->has_access("alerts", attrib_modify)) {
    cmd = "view";
    save = apply = false;
  }
  config_ref record = cfg_singleton_get(contentgen_type);
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!record || !vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  alert_keep_edit_copy(vs, *record, record->id());
  if (xml_obj* object = xml_find_child(vs, "object"))
    xml_set_value(object, "id", std::to_string(record->id()).c_str());
  if (::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0) changed = true;
  cgi_apply_clearvs(query, vs, changed);
  static const std::vector<const char*> deny{"id", "typeid", "object/*", "event/*"};
  cgi_fields_to_tree(body, vs, &deny, nullptr, nullptr);
  xml_free_children(vs, "once");
  xml_obj* object = xml_find_child(vs, "object");
  xml_obj* generators = xml_find_child(object, "generators");

  if (cancel) {
    if (cmd == "edit" || cmd == "add") {
      guard.unlock();
      return redirect(c, request, keep_alive, "cmd=view&");
    }
    xml_free_children(vs, "object");
    session->end_event();
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
  }
  if ((save || apply) && cmd == "view") {
    session->end_event();
    const bool allowed = user->is_administrator() || (area && user->has_access(area->c_str(), attrib_modify));
    bool written = false;
    std::string why = "The account " + access_account_name(user) + " may not change the content generators of " +
                      (area ? "the area " + *area : std::string("an area not named")) + ", so the change was not saved";
    if (allowed) {
      xml_ptr tree = alert_take_child(vs, "object");
      why = cgi_form_closed("content generator list");
      if (tree) {
        alert_restore_tags(tree.get(), record->tree());
        xml_sort_spec by_name;
        xml_sort_key_add(&by_name, "name", 0);
        if (xml_obj* list = xml_find_child(tree.get(), "generators")) xml_sort_children(&by_name, list, nullptr);
        why = cgi_save_reason(config_save_tree(*record, std::move(tree)), "content generator list");
        written = why.empty();
      }
    }
    if (written) cgi_note_saved(vs);
    guard.unlock();
    if (!written) return alert_send_rejected(c, request, keep_alive, why);
    if (apply) return redirect(c, request, keep_alive, "cmd=view&");
    return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
  }
  if ((save || apply) && cmd == "add") {
    if (!generators) generators = xml_make_path(object, "generators");
    xml_obj* generator = xml_add_new_child(generators, "generator");
    xml_set_value(generator, "id", std::to_string(contentgen_new_generator_id()).c_str());
    set_texts(generator, body);
    guard.unlock();
    return redirect(c, request, keep_alive, "cmd=view&");
  }
  if ((save || apply) && cmd == "edit") {
    if (xml_obj* generator = generator_at(generators, n)) {
      set_texts(generator, body);
      guard.unlock();
      if (apply) return redirect(c, request, keep_alive, "cmd=edit&n=" + std::to_string(n) + "&");
      return redirect(c, request, keep_alive, "cmd=view&");
    }
  }
  if (cmd == "del" || cmd == "clone") {
    const std::set<size_t> chosen = positions(query, body);
    std::vector<xml_obj*> picked;
    size_t i = 0;
    if (generators)
      for (xml_item* it = generators->first; it; it = it->next)
        if (it->is_element() && chosen.count(i++)) picked.push_back(it->child);
    if (cmd == "del") {
      for (xml_obj* g : picked) xml_free(xml_remove_child(generators, g));
    } else {
      std::vector<xml_obj*> copies;
      for (xml_obj* g : picked) {
        xml_obj* copy = xml_clone(g);
        xml_set_value(copy, "id", std::to_string(config_new_object_id()).c_str());
        if (const char* name = xml_value_text(copy, "name")) xml_set_value(copy, "name", (std::string(name) + " [cloned]").c_str());
        copies.push_back(copy);
      }
      for (xml_obj* copy : copies) xml_add_child(generators, "generator", copy);
    }
    guard.unlock();
    return redirect(c, request, keep_alive, "cmd=view&");
  }
  if (!changed) cgi_pending_to_once(vs);
  std::string shown_name, shown_value, shown_separator;
  const char* body_part = "v8_tags.list.cgen";
  cgi_page_vars values{{".cmd", cmd}, {".n", all_digits(n_text) ? n_text : ""}};
  if (cmd == "add") body_part = "v8_tags.add.cgen";
  if (cmd == "edit")
    if (const xml_obj* generator = generator_at(generators, n)) {
      body_part = "v8_tags.edit.cgen";
      // The list of values ends at the first that is missing (an absent pattern counts as empty).
      if (const char* name = xml_value_text(generator, "name")) {
        values.push_back({".tagname", name});
        const char* value = xml_value_text(generator, "value");
        values.push_back({".tagvalue", value ? value : ""});
        if (const char* separator = xml_value_text(generator, "separator")) values.push_back({".tagseparator", separator});
      }
    }
  guard.unlock();
  if (changed) {
    std::string args = "cmd=" + cmd + "&";
    if (cmd == "edit") args += "n=" + std::to_string(n == no_position ? 0 : n) + "&";
    return redirect(c, request, keep_alive, args);
  }
  return cgi_render_page(c, keep_alive, session, user, "Alert Content Generation", "alerts", "cgen",
                         {{"hhint", "alert6"}, {"is.config", "true"}}, body_part, true, values);
}
