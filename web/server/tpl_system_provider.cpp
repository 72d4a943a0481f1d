#include "web/server/tpl_system_provider.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "config/credential_obj.h"
#include "config/quirks.h"
#include "config/record_file.h"
#include "config/list_select.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/store_load.h"
#include "config/store_lookup.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/server/tpl_providers.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "web/server/tpl_startup.h"
#include "web/server/tpl_system_text.h"

uint32_t tpl_access_rights(const kx6_user_obj& user, const char* area) {
  const int index = user_access_area_index(area);
  if (index < 0) return 0;
  if (user.is_administrator()) return 127;
  if (user.is_guest()) {
    switch (index) {
      case 0: case 4: case 8: case 9: case 10: case 11: return user.access_mask(static_cast<unsigned>(index)) & 9;
      case USER_AREA_SELF: case USER_AREA_AJAX: return 9;
      default: return 0;
    }
  }
  if (index < static_cast<int>(USER_ACCESS_AREAS)) return user.access_mask(static_cast<unsigned>(index)) & 127;
  if (index == USER_AREA_SELF) return 43;
  if (index == USER_AREA_AJAX) return 41;
  return 0;
}

namespace {

bool all_digits(const std::string& s, bool allow_minus) {
  size_t i = allow_minus && !s.empty() && s[0] == '-' ? 1 : 0;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool read_id(const std::string& s, int64_t& id) { return all_digits(s, true) && sz_to_int64(s.c_str(), id); }

void write_i64(MemQ& out, int64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%" PRId64, v);
  out.append_str(b);
}

void write_bool(MemQ& out, bool v) { out.append_str(v ? "true" : "false"); }

const char* text_at(const config_obj* r, const char* path) {
  return r && r->tree() ? xml_get_text(r->tree(), path, nullptr) : nullptr;
}

int64_t singleton_id(uint32_t type_id) {
  config_ref r = cfg_singleton_get(type_id);
  return r ? r->id() : 0;
}

int64_t alldevices_id() {
  for (const config_obj_collection::entry& e : cfg_containers().entries())
    if (e.type_id == config_typeid::managed_devices) return e.id;
  return 0;
}

bool fact(bool (*hook)()) { return hook && hook(); }

void cgenlist(tpl_context& ctx, MemQ& out) {
  const char* chosen = ctx.get_var("cgen_id");
  config_ref rec = cfg_singleton_get(config_typeid::content_generator);
  const xml_obj* gens = rec && rec->tree() ? xml_find_child(rec->tree(), "generators") : nullptr;
  auto each = [&](auto&& f) {
    if (!gens) return;
    for (const xml_item* it = gens->first; it; it = it->next)
      if (it->is_element()) f(it->child);
  };
  if (chosen && *chosen) {
    bool known = false;
    each([&](const xml_obj* g) {
      const char* id = xml_value_text(g, "id");
      known = known || (id && strcasecmp(id, chosen) == 0);
    });
    if (!known) {
      out.append_str("<option value=\"");
      html_escape_attr(chosen, -1, out);
      out.append_str("\">-- Deleted -- Default Content will be generated</option>");
    }
  }
  out.append_str("<option value=\"\">none - Default Content Generator</option>");
  each([&](const xml_obj* g) {
    const char* id = xml_value_text(g, "id");
    if (!id || !*id) return;
    const char* name = xml_value_text(g, "name");
    out.append_str("<option ");
    if (chosen && strcasecmp(id, chosen) == 0) out.append_str("selected ");
    out.append_str("value=\"");
    html_escape_attr(id, -1, out);
    out.append_str("\">");
    html_escape_attr(name && *name ? name : "Unnamed Content Generator", -1, out);
    out.append_str("</option>");
  });
}

void cgenname(const std::string& id, MemQ& out) {
  config_ref rec = cfg_singleton_get(config_typeid::content_generator);
  const xml_obj* gens = rec && rec->tree() ? xml_find_child(rec->tree(), "generators") : nullptr;
  for (const xml_item* it = gens ? gens->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* gid = xml_value_text(it->child, "id");
    if (gid && strcasecmp(gid, id.c_str()) == 0) {
      if (const char* name = xml_value_text(it->child, "name")) out.append_str(name);
      return;
    }
  }
  out.append_str("Default Content Generator");
}

void groupoptions(const kx6_user_obj* user, int argc, const std::string* a, MemQ& out) {
  int64_t selected = 0, second = 0;
  if (argc >= 1) read_id(a[0], selected);
  if (argc >= 2) read_id(a[1], second);
  (void)user;  // the option list answers the same for every user
  const int64_t root_id = cfg_root_group_id().load();
  config_ref root = root_id ? cfg_containers().find(root_id) : config_ref();
  if (root) {
    out.append_str("<option value=\"");
    write_i64(out, root->id());
    out.append_str("\"");
    if (selected == root->id()) out.append_str("selected ");
    out.append_str(">");
    MemQ name;
    root->write_property(".grp.nv/ui/name", name);
    html_escape_attr(name.to_string().c_str(), -1, out);
    out.append_str("</option>\r\n");
  }
  config_group_options_html(out, root ? 1 : 0, 0, selected, static_cast<uint32_t>(second));
}

// Scan counts: check counts of the scan entry files, devices, entries not started by hand.
void advert_data(MemQ& out) {
  std::vector<std::string> manual;
  config_ref scan = cfg_singleton_get(KX6_NETWORKSCAN_TYPEID);
  const xml_obj* entries = scan && scan->tree() ? xml_find_child(scan->tree(), "entries") : nullptr;
  for (const xml_item* it = entries ? entries->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* state = xml_value_text(it->child, "state");
    const char* file = xml_value_text(it->child, "file");
    if (state && strcasecmp(state, "manual") == 0 && file && *file) manual.emplace_back(file);
  }
  uint64_t checks = 0, unlisted = 0;
  const std::string folder = config_store_root() + "\\config\\netscan";
  std::vector<platform::dir_entry> names;
  const uint32_t err = platform::list_directory(folder, names);
  if (err != 0 && err != platform::ERROR_FILE_NOT_FOUND && err != platform::ERROR_PATH_NOT_FOUND)
    service_logger()->error("Unhandled exception ({}:{}): {}", "src\\MainService\\TemplateServices\\variable_providers",
                            __LINE__, platform::win32_error_message(err));
  for (const platform::dir_entry& d : names) {
    if (d.name.find(".x") == std::string::npos) continue;
    xml_ptr tree = config_read_object_file(folder + "\\" + d.name, nullptr, nullptr, nullptr);
    const char* id = tree ? xml_value_text(tree.get(), "id") : nullptr;
    const xml_obj* entry = tree ? xml_find_child(tree.get(), "entry") : nullptr;
    const char* count = entry ? xml_value_text(entry, "checkcount") : nullptr;
    if (!id || !count || std::strcmp(count, "0") == 0) continue;
    const char* top = xml_value_text(tree.get(), "checkcount");
    const uint64_t n = std::strtoull(count, nullptr, 10);
    if (top && std::strcmp(top, "0") != 0 && std::strtoull(top, nullptr, 10) != n) continue;
    checks += n;
    if (std::find(manual.begin(), manual.end(), id) == manual.end()) ++unlisted;
  }
  uint64_t devices = 0;
  for (const config_obj_collection::entry& e : cfg_containers().entries()) devices += e.type_id == config_typeid::device;
  char b[80];
  std::snprintf(b, sizeof b, "%u;%u;%u", static_cast<uint32_t>(checks), static_cast<uint32_t>(devices),
                static_cast<uint32_t>(unlisted));
  out.append_str(b);
}

enum fn {
  f_accesscheck, f_accessrights, f_loadusers, f_loadcreds, f_loadfilter, f_username, f_credlabel, f_creddesc,
  f_credisenc, f_credcanapply, f_cgenlist, f_cgenname, f_getquirk, f_gettype, f_getsiteinfo, f_getscaninfo,
  f_groupoptions, f_end
};
constexpr const char* fn_names[] = {"accesscheck", "accessrights", "loadusers", "loadcreds", "loadfilter",
                                    "username", "credlabel", "creddesc", "credisenc", "credcanapply",
                                    "cgenlist", "cgenname", "getquirk", "gettype", "getsiteinfo",
                                    "getscaninfo", "groupoptions"};
static_assert(std::size(fn_names) == f_end);

enum var {
  v_root_group_id, v_root_report_id, v_root_maint_id, v_alldevices_id, v_monitor_count, v_instancename,
  v_defcommunity, v_strongpw, v_credisdc, v_credavailable, v_advert_data, v_end
};
constexpr const char* var_names[] = {".root_group_id", ".root_report_id", ".root_maint_id", ".alldevices_id",
                                     ".monitor_count", ".instancename",   ".defcommunity",  ".strongpw",
                                     ".credisdc",      ".credavailable", ".advert_data"};
static_assert(std::size(var_names) == v_end);

int find_name(const char* const* names, int count, const char* name, size_t n) {
  for (int i = 0; i < count; ++i)
    if (std::strlen(names[i]) == n && strncasecmp(names[i], name, n) == 0) return i;
  return -1;
}

config_ref find_credential(const std::string& text, bool& valid_id) {
  int64_t id = 0;
  valid_id = read_id(text, id) && id != 0;
  return valid_id ? cfg_credentials().find(id) : config_ref();
}

}  // namespace

bool tpl_system_provider(char* expression, void* user_data, MemQ& out, tpl_context& ctx, int32_t depth) {
  if (depth > tpl_max_depth) return false;
  auto* user = static_cast<kx6_user_obj*>(user_data);
  char* e = expression;
  while (*e == ' ' || *e == '\t') ++e;
  const size_t n = std::strcspn(e, " (");
  char* paren = std::strchr(e + n, '(');
  if (!paren) {
    const int v = find_name(var_names, v_end, e, n);
    switch (v) {
      case v_root_group_id: write_i64(out, cfg_root_group_id().load()); return true;
      case v_root_report_id: write_i64(out, cfg_root_report_id().load()); return true;
      case v_root_maint_id: write_i64(out, singleton_id(config_typeid::internal_maint)); return true;
      case v_alldevices_id: write_i64(out, alldevices_id()); return true;
      case v_monitor_count: {
        char b[16];
        std::snprintf(b, sizeof b, "%u", static_cast<uint32_t>(cfg_monitors().count()));
        out.append_str(b);
        return true;
      }
      case v_instancename:
      case v_defcommunity: {
        config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
        if (const char* t = text_at(site.get(), v == v_instancename ? "nv/ui/name" : "defaults/monitors/community"))
          out.append_str(t);
        return true;
      }
      case v_strongpw: {
        config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
        const char* t = text_at(site.get(), "strongpw");
        write_bool(out, !(t && strcasecmp(t, "false") == 0));
        return true;
      }
      case v_credisdc: write_bool(out, fact(tpl_startup_facts().domain_controller)); return true;
      case v_credavailable: write_bool(out, fact(tpl_startup_facts().credentials_loaded)); return true;
      case v_advert_data: advert_data(out); return true;
      default: break;
    }
    if (tpl_system_text_var(e, n, out)) return true;
    if (n > 6 && strncasecmp(e, ".self.", 6) == 0) {
      if (!user) return false;
      std::string key(e + 5, n - 5);
      return user->write_property(key.c_str(), out);
    }
    if (n > 8 && strncasecmp(e, ".rptcon.", 8) == 0) {
      config_ref con = cfg_singleton_get(config_typeid::report_connection);
      std::string key(e, n);
      return con && con->write_property(key.c_str(), out);
    }
    return false;
  }
  const int f = find_name(fn_names, f_end, e, n);
  if (f < 0) return tpl_system_text_call(e, n, paren, out, ctx, depth);
  char* args[tpl_max_args];
  const int argc = tpl_parse_args(paren, args);
  std::string a[tpl_max_args];
  auto arg = [&](int i) -> const std::string& {
    if (i < argc && a[i].empty()) a[i] = tpl_eval_arg(ctx, args[i], depth + 1, nullptr, 256);
    return a[i];
  };
  switch (f) {
    case f_accesscheck: {
      if (!user) return true;
      if (argc < 2) {
        write_bool(out, false);
        return true;
      }
      const std::string &area = arg(0), &right = arg(1);
      if (all_digits(right, false))
        write_bool(out, user->has_access(area.c_str(), static_cast<uint32_t>(std::strtoul(right.c_str(), nullptr, 10))));
      else
        write_bool(out, user->can(area.c_str(), right.c_str()));
      return true;
    }
    case f_accessrights: {
      if (!user || argc < 1) return true;
      char b[16];
      std::snprintf(b, sizeof b, "%u", tpl_access_rights(*user, arg(0).c_str()));
      out.append_str(b);
      return true;
    }
    case f_loadusers: {
      tpl_list_store* store = nullptr;
      if (user && user->can("users", "list") && ctx.find_list_store(store) && store)
        store->current_list()->load_kind("users");
      return true;
    }
    case f_loadcreds: {
      tpl_list_store* store = nullptr;
      if (user && ctx.find_list_store(store) && store) store->load_credentials(user->id());
      return true;
    }
    case f_loadfilter: {
      if (!user) return true;
      MemQ id_text;
      ctx.eval_text(".vs.id", id_text, depth + 2);
      int64_t session_id = 0;
      if (!config_read_decimal_id(id_text.to_string().c_str(), session_id)) return true;
      config_ref session = cfg_sessions().find(session_id);
      auto* vs = dynamic_cast<kx6_viewstate_obj*>(session.get());
      tpl_list_store* store = nullptr;
      if (!vs || vs->user_id != user->id() || !ctx.find_list_store(store) || !store || !vs->tree()) return true;
      const std::string path = argc >= 1 ? arg(0) : std::string("ui/search");
      if (const xml_obj* node = xml_find_path(vs->tree(), path.c_str(), nullptr, nullptr, false))
        list_select_by_constraints(store, node);
      return true;
    }
    case f_username: {
      int64_t id = 0;
      if (argc < 1 || !read_id(arg(0), id)) return true;
      config_ref u = cfg_users().find(id);
      if (const char* t = text_at(u.get(), "nv/ui/name")) out.append_str(t);
      return true;
    }
    case f_credlabel: {
      bool valid = false;
      config_ref c = find_credential(arg(0), valid);
      auto* cred = dynamic_cast<kx6_credential_obj*>(c.get());
      if (!cred) {
        out.append_str("Deleted");
        return true;
      }
      config_ref owner = cfg_users().find(cred->owner_id());
      auto* account = dynamic_cast<kx6_user_obj*>(owner.get());
      if (!cred->orphaned() && account && account->is_administrator()) {
        out.append_str("Owned by Account: ");
        if (const char* t = text_at(account, "nv/ui/name")) out.append_str(t);
      } else {
        out.append_str("Orphaned");
      }
      return true;
    }
    case f_creddesc: {
      bool valid = false;
      config_ref c = find_credential(arg(0), valid);
      auto* cred = dynamic_cast<kx6_credential_obj*>(c.get());
      if (!valid) out.append_str("[ No Credential ]");
      else if (!cred) out.append_str("[ Deleted ]");
      else {
        if (const char* t = text_at(cred, "nv/ui/name")) out.append_str(t);
        if (cred->orphaned()) out.append_str(" [ Orphaned ]");
      }
      return true;
    }
    case f_credisenc: {
      bool valid = false;
      config_ref c = find_credential(arg(0), valid);
      const xml_obj* cat = c && c->tree() ? xml_find_child(c->tree(), "categories") : nullptr;
      const char* enc = cat ? xml_value_text(cat, "encryption") : nullptr;
      write_bool(out, enc && strcasecmp(enc, "true") == 0);
      return true;
    }
    case f_credcanapply: {
      bool valid = false;
      config_ref c = find_credential(arg(0), valid);
      auto* cred = dynamic_cast<kx6_credential_obj*>(c.get());
      write_bool(out, cred && user && cred->usable_by(user->id()));
      return true;
    }
    case f_cgenlist: cgenlist(ctx, out); return true;
    case f_cgenname: cgenname(arg(0), out); return true;
    case f_getquirk: {
      if (argc < 1) return true;
      std::string name = arg(0);
      sz_ptr copy = sz_dup(name.c_str());
      sz_trim(copy.get());
      for (char* p = copy.get(); *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
      int64_t value = 0;
      if (quirks_get(copy.get(), value)) write_i64(out, value);
      return true;
    }
    case f_gettype: {
      if (argc < 1 || !all_digits(arg(0), false)) return true;
      if (const char* t = config_type_name(static_cast<uint32_t>(std::strtoul(a[0].c_str(), nullptr, 10))))
        out.append_str(t);
      return true;
    }
    case f_getsiteinfo:
    case f_getscaninfo: {
      if (argc < 1) return true;
      config_ref r = cfg_singleton_get(f == f_getsiteinfo ? KX6_SITESETTINGS_TYPEID : KX6_NETWORKSCAN_TYPEID);
      if (r) r->write_property(arg(0).c_str(), out);
      return true;
    }
    case f_groupoptions: {
      for (int i = 0; i < argc && i < 2; ++i) arg(i);
      groupoptions(user, argc, a, out);
      return true;
    }
    default: return false;
  }
}

const kx6_user_obj* tpl_withheld_from(const tpl_context& context) {
  return kx6_user_obj::withheld_reader(static_cast<const kx6_user_obj*>(context.find_provider_data(tpl_system_provider)));
}
