#include "web/pages/credentials/cred_wizard.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "base/cred_store.h"
#include "base/socket.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/credentials_db.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/store_lookup.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/credentials/cred_form.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_request.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* cred_wizard_templates_names[] = {
    "cred_wizard.wizard",     "cred_wizard.error",     "cred_wizard.unsecure",   "cred_wizard.created",
    "cred_wizard.mail_p1",    "cred_wizard.mail_p2",   "cred_wizard.mail_p3",    "cred_wizard.mail_p4",
    "cred_wizard.mail_p5",    "cred_wizard.ftp_p1",    "cred_wizard.ftp_p2",     "cred_wizard.ftp_p3",
    "cred_wizard.ftp_p4",     "cred_wizard.http_p1",   "cred_wizard.http_p2",    "cred_wizard.http_p3",
    "cred_wizard.http_p4",    "cred_wizard.http_p5",   "cred_wizard.ADO_p1",     "cred_wizard.ADO_p2",
    "cred_wizard.ADO_p3",     "cred_wizard.ADO_p4",    "cred_wizard.ADO_p5",     "cred_wizard.ADO_p6",
    "cred_wizard.radius_p1",  "cred_wizard.radius_p2", "cred_wizard.radius_p3",  "cred_wizard.radius_p4",
    "cred_wizard.radius_p5",  "cred_wizard.encrypt_p1", "cred_wizard.encrypt_p2", "cred_wizard.encrypt_p3",
    "cred_wizard.NTAccount_p1", "cred_wizard.NTAccount_p2", "cred_wizard.NTAccount_p3", "cred_wizard.NTAccount_p4",
    "cred_wizard.kestrix_p1", "cred_wizard.kestrix_p2", "cred_wizard.kestrix_p3", "cred_wizard.kestrix_p4",
    "cred_wizard.snmpv3_p1",  "cred_wizard.snmpv3_p2", "cred_wizard.snmpv3_p3",  "cred_wizard.snmpv3_p4",
    "cred_wizard.snmpv3_p5",
};
}  // namespace
const tpl_name_table cred_wizard_templates{cred_wizard_templates_names};

namespace {

constexpr const char* error_page = "cred_wizard.error";
constexpr uint64_t shared_bit = KX6_CREDENTIAL_SHARED;

enum class kind { mail, ftp, http, ado, radius, encrypt, monitor_account, action_account, windows, kestrix, snmpv3 };

struct kind_info {
  kind k;
  const char* prefix;  // "cred_wizard.<prefix><n>"
  int pages;
};
constexpr kind_info kinds[] = {
    {kind::mail, "mail_p", 5},         {kind::ftp, "ftp_p", 4},       {kind::http, "http_p", 5},
    {kind::ado, "ADO_p", 6},           {kind::radius, "radius_p", 5}, {kind::encrypt, "encrypt_p", 3},
    {kind::monitor_account, "NTAccount_p", 4}, {kind::action_account, "NTAccount_p", 4},
    {kind::windows, "NTAccount_p", 4}, {kind::kestrix, "kestrix_p", 4}, {kind::snmpv3, "snmpv3_p", 5},
};

const kind_info& info_of(kind k) {
  for (const kind_info& i : kinds)
    if (i.k == k) return i;
  return kinds[0];
}

bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

bool in(uint64_t n, std::initializer_list<uint64_t> set) {
  for (uint64_t v : set)
    if (v == n) return true;
  return false;
}

// The kind and title a typeid chooses; false for none.
bool choose(const std::string& typeid_text, kind& k, std::string& title) {
  struct word {
    const char* text;
    kind k;
    const char* title;
  };
  static const word words[] = {
      {"snmpv3_cred", kind::snmpv3, "SNMPv3 Credentials"},
      {"nt_control", kind::windows, "Server / Workstation Control Action"},
      {"maint_restart", kind::windows, "Maintenance Action"},
      {"maint_reboot", kind::windows, "Maintenance Action"},
      {"smtp_relay", kind::mail, "SMTP Relay"},
      {"recovery", kind::action_account, "Recovery Action"},
      {"http_proxy", kind::http, "HTTP Proxy"},
      {"encrypt", kind::encrypt, "Encryption"},
      {"addserver", kind::windows, "Add New Device"},
  };
  if (!all_digits(typeid_text)) {
    for (const word& w : words)
      if (typeid_text == w.text) {
        k = w.k;
        title = w.title;
        return true;
      }
    return false;
  }
  if (typeid_text.size() > 18) return false;
  const uint64_t t = std::stoull(typeid_text);
  title = "Monitor";
  if (in(t, {6, 7, 20, 22, 27})) k = kind::http;
  else if (t == 19) k = kind::ftp;
  else if (in(t, {21, 23})) k = kind::mail;
  else if (t == 25) k = kind::radius;
  else if (t == 33) k = kind::kestrix;
  else if (in(t, {35, 36, 200, 201, 202, 203, 206}) || (t >= 209 && t <= 216)) k = kind::monitor_account;
  else if (in(t, {207, 208})) k = kind::ado;
  else if (in(t, {1000001, 1000006, 1000010})) {
    k = kind::action_account;
    title = "Alert";
  } else if (in(t, {1999998, 1999999})) {
    k = kind::action_account;
    title = "Recovery";
  } else if (t == 3899992) {
    k = kind::windows;
    title = "Report Publisher";
  } else {
    return false;
  }
  return true;
}

std::string nv_text(const xml_obj* tree, const char* name) { return xml_get_text(tree, (std::string("nv/") + name).c_str(), ""); }

// The category and kind bits of a "done".
void done_bits(kind k, const std::string& typeid_text, const xml_obj* tree, std::string& category, uint64_t& bits) {
  const std::string authtype = nv_text(tree, "authtype");
  const bool has_authtype = xml_lookup(tree, "nv/authtype") != nullptr;
  switch (k) {
    case kind::mail:
      category = "mail";
      bits = authtype == "basic" ? 64 : authtype == "digest" ? 2 : 16;
      break;
    case kind::ftp: category = "ftp"; bits = 64; break;
    case kind::http:
      category = "http";
      bits = authtype == "basic" ? 64 : authtype == "NTLM" ? 16 : authtype == "digest" ? 2 : authtype == "force_ssl" ? 1 : 0;
      if ((!has_authtype || authtype == "force_ssl") && nv_text(tree, "authtype2") == "allow") bits |= 1;
      break;
    case kind::ado: category = "ado"; bits = authtype == "basic" ? 32 : 16; break;
    case kind::radius: category = "radius"; bits = 2; break;
    case kind::encrypt: category = "encryption"; bits = 128; break;
    case kind::monitor_account:
    case kind::action_account: {
      const bool runas = typeid_text == (k == kind::monitor_account ? "202" : "1000010");
      category = runas ? "runas" : "windows";
      bits = runas ? 24 : 16;
      break;
    }
    case kind::windows: category = "windows"; bits = 16; break;
    case kind::kestrix: category = "http"; bits = 2; break;
    case kind::snmpv3: category = "snmpv3"; bits = shared_bit; return;
  }
  if (nv_text(tree, "authorized") == "all") bits |= shared_bit;
}

std::string page_name(const kind_info& i, int n) { return std::string("cred_wizard.") + i.prefix + std::to_string(n); }

// The page map of "next" and "back"; "" for none.
std::string move(const kind_info& i, bool next, int n, const xml_obj* tree) {
  const bool basic = nv_text(tree, "authtype") == "basic";
  switch (i.k) {
    case kind::mail:
      if (next) return n >= 1 && n <= 4 ? page_name(i, n + 1) : error_page;
      return n >= 2 && n <= 5 ? page_name(i, n - 1) : error_page;
    case kind::http:
      if (next) return page_name(i, n >= 1 && n <= 3 ? n + 1 : 5);
      return n >= 2 && n <= 5 ? page_name(i, n - 1) : error_page;
    case kind::ado:
      if (next) {
        if (n == 1) return page_name(i, 2);
        if (n == 2) return page_name(i, basic ? 3 : 4);
        if (n == 3 || n == 4) return page_name(i, 5);
        if (n == 5 || n == 6) return page_name(i, 6);
        return "";
      }
      if (n == 1) return "cred_wizard.wizard";
      if (n == 2) return page_name(i, 1);
      if (n == 3 || n == 4) return page_name(i, 2);
      if (n == 5) return page_name(i, basic ? 3 : 4);
      if (n == 6) return page_name(i, 5);
      return "";
    default:
      break;
  }
  if (i.k == kind::snmpv3 && !next && n == 6) return page_name(i, 4);
  if (n < 1 || n > i.pages) return "";
  if (next) return page_name(i, n < i.pages ? n + 1 : n);
  return n == 1 ? "cred_wizard.wizard" : page_name(i, n - 1);
}

const char* const nv_secrets[] = {"secret0", "secret1", "secret2", "snmpv3cred/username", "snmpv3cred/auth/password",
                                  "snmpv3cred/priv/password"};

void wipe_and_remove(xml_obj* nv, const char* path) {
  xml_obj* parent = nullptr;
  while (xml_value* v = xml_lookup(nv, path, &parent)) {
    cred_form_wipe_value(parent, v->name);
    xml_remove_value(parent, v);
  }
}

void free_wizard_tree(xml_obj* vs) {
  while (xml_obj* cred = xml_find_child(vs, "cred")) {
    cred_wizard_drop_secrets(cred);
    xml_free(xml_remove_child(vs, cred));
  }
}

bool credidx_text(const std::string& s) {
  const size_t from = !s.empty() && s[0] == '-' ? 1 : 0;
  return s.size() > from && s.find_first_not_of("0123456789", from) == std::string::npos;
}

}  // namespace

void cred_wizard_drop_secrets(xml_obj* wizard_tree) {
  // The names (the SNMPv3 user name among them) stay for the pages that show what was entered.
  static const char* const secrets[] = {"secret0", "secret1", "secret2", "confirmpassword", "snmpv3cred/auth/password",
                                        "snmpv3cred/priv/password"};
  xml_obj* nv = wizard_tree ? xml_find_child(wizard_tree, "nv") : nullptr;
  if (!nv) return;
  for (const char* path : secrets) wipe_and_remove(nv, path);
}

int64_t cred_wizard_create(xml_obj* tree, uint32_t bits_low, uint32_t bits_high, int64_t owner, uint64_t key) {
  config_lock_guard guard("creds wizard create");
  guard.lock_write();
  auto fail = [&] {
    guard.unlock();
    return int64_t(-1);
  };
  if (!tree || std::strcmp(xml_get_text(tree, "typeid", ""), "3899989") != 0) return fail();
  int64_t id = 0;
  if (!config_read_id_digits(xml_get_text(tree, "id", ""), id) || id == 0 || config_id_in_use(id)) {
    id = config_new_object_id();
    xml_set_value(tree, "id", std::to_string(id).c_str());
  }
  config_ref record(config_create_object(KX6_CREDENTIAL_TYPEID, id));
  if (!record) return fail();
  xml_set_value(tree, "parentid", std::to_string(owner).c_str());
  credstore* store = credstore_current();
  if (!store) return fail();
  credstore_remove(store, uint64_t(id));
  credstore_entry* e = nullptr;
  if (credstore_add(store, &e, uint64_t(id), uint64_t(owner), 0) != 0 || !e) return fail();
  e->kinds = cred_form_visible_kinds((uint64_t(bits_high) << 32) | bits_low);
  xml_obj* nv = xml_find_child(tree, "nv");
  if (nv) wipe_and_remove(nv, "confirmpassword");
  for (uint32_t slot = 0; slot < 6; ++slot) {
    xml_obj* parent = nullptr;
    xml_value* v = nv ? xml_lookup(nv, nv_secrets[slot], &parent) : nullptr;
    if (!v) continue;
    credstore_remove_secret(e, slot);
    credstore_set_secret(e, slot, v->text, uint32_t(std::strlen(v->text)), key, nullptr);
    wipe_and_remove(nv, nv_secrets[slot]);
  }
  if (!credentials_db_save()) return fail();
  xml_ptr copy(xml_clone(tree));
  xml_prune_empty(copy.get());
  // The file first: a record that took a tree its file does not hold would lose it at the restart.
  if (!config_write_object_file(copy.get(), false, id)) return fail();
  if (!record->attach_tree(copy.release(), true)) return fail();
  cfg_credentials().insert(record.get());
  guard.unlock();
  return id;
}

std::string cred_wizard_run_step(const std::string& typeid_text, xml_obj* copy, const std::string& button,
                                 const std::string& page, int64_t owner, uint64_t key, int64_t& new_id,
                                 std::string& title) {
  new_id = -1;
  kind k;
  if (!choose(typeid_text, k, title)) return "";
  const kind_info& i = info_of(k);
  if (button.empty() || page.empty()) return page_name(i, 1);
  const int n = page[0] >= '0' && page[0] <= '9' ? page[0] - '0' : -1;
  if (button == "next" || button == "back") return move(i, button == "next", n, copy);
  if (button != "done") return "";
  xml_set_value(copy, "typeid", "3899989");
  std::string category;
  uint64_t bits = 0;
  done_bits(k, typeid_text, copy, category, bits);
  xml_set_value_at_path(copy, ("categories/" + category).c_str(), "true");
  const bool account = k == kind::monitor_account || k == kind::action_account;
  if (!account || !typeid_text.empty())
    new_id = cred_wizard_create(copy, uint32_t(bits), uint32_t(bits >> 32), owner, key);
  return "cred_wizard.created";
}

bool creds_wizard_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  auto flag = [&](const char* name) {
    const std::string* v = cgi_field_find(name, query);
    return v && *v == "true";
  };
  const bool launch = flag("launch"), next = flag("next"), back = flag("back"), cancel = flag("cancel"),
             refresh = flag("refresh"), done = flag("done"), nonstandard = flag("nonstandardapply"),
             notrusted = flag("notrusted");
  const std::string* page_field = cgi_field_find("page", query);
  const std::string* typeid_field = cgi_field_find("typeid", query);
  const std::string* credidx_field = cgi_field_find("credidx", query);
  const std::string page = page_field ? *page_field : "";
  const std::string typeid_text = typeid_field ? *typeid_field : "";
  const std::string credidx = credidx_field && credidx_text(*credidx_field) ? *credidx_field : "";
  std::string step_page = page, button = next ? "next" : done ? "done" : back ? "back" : "next";
  if (refresh) {
    step_page = page.empty() || !all_digits(page) ? "" : std::to_string(std::stoll(page.substr(0, 9)) - 1);
    button = "next";
  }
  const char* s = http_value(request, "secure");
  const bool secure = s && std::strcmp(s, "true") == 0;
  const char* ip = http_value(request, "ip");
  const bool local = !secure && ip && is_local_address(ip);
  const bool trusted_transport = secure || local;

  bool changed = false;
  {
    config_lock_guard guard("creds wizard");
    guard.lock_write();
    xml_obj* vs = session->tree();
    if (launch) {
      free_wizard_tree(vs);
      if (nonstandard) xml_set_value(vs, "crednsapply", "true");
      else xml_remove_values_at_path(vs, "crednsapply");
    }
    xml_obj* cred = xml_find_child(vs, "cred");
    if (!cred) cred = xml_add_new_child(vs, "cred");
    if (notrusted) xml_set_value(cred, "notrusted", "true");
    changed = cgi_viewstate_update(request, query, body, vs, false);
    // Secrets typed over a connection anyone may read are not kept.
    if (!trusted_transport)
      if (xml_obj* w = xml_find_child(vs, "cred")) cred_wizard_drop_secrets(w);
    if (cancel) {
      free_wizard_tree(vs);
      session->end_event();
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "creds", "wizard");
    }
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
  }
  if (changed) {
    const std::string q = "typeid=" + typeid_text + "&page=" + page + "&refresh=" + (refresh ? "true" : "") +
                          (next ? "&next=true" : done ? "&done=true" : std::string("&back=") + (back ? "true" : "")) +
                          "&credidx=" + (credidx.empty() ? "0" : credidx);
    return cgi_redirect_action(c, request, keep_alive, "creds", "wizard", q.c_str());
  }

  std::string title;
  if (!typeid_text.empty()) {
    if (typeid_text == "broadcast" || typeid_text == "log: text" || typeid_text == "3rd party") title = "Alert";
    else if (typeid_text == "recovery" || typeid_text == "restart service") title = "Recovery Alert";
    else if (typeid_text == "maint_restart" || typeid_text == "maint_reboot") title = "Maintenance Action";
    else title = "Monitor";
  }
  xml_ptr copy;
  int64_t owner = 0;
  uint64_t key = 0;
  {
    config_lock_guard guard("creds wizard copy");
    guard.lock_read();
    const xml_obj* cred = xml_find_child(session->tree(), "cred");
    copy.reset(cred ? xml_clone(cred) : xml_new());
    if (user) {
      owner = user->id();
      key = user->credential_key();
    }
    guard.unlock();
  }
  std::string shown;
  int64_t new_id = -1;
  if (trusted_transport) {
    std::string step_title;
    shown = cred_wizard_run_step(typeid_text, copy.get(), button, step_page, owner, key, new_id, step_title);
    if (!step_title.empty()) title = step_title;
  }
  cred_wizard_drop_secrets(copy.get());
  copy.reset();
  if (button == "done" && trusted_transport) {
    config_lock_guard guard("creds wizard done");
    guard.lock_write();
    if (xml_obj* cred = xml_find_child(session->tree(), "cred")) cred_wizard_drop_secrets(cred);
    guard.unlock();
  }
  if (shown.empty()) shown = error_page;
  if (!trusted_transport) shown = "cred_wizard.unsecure";
  if (shown == "cred_wizard.created" && new_id < 0) shown = error_page;
  cgi_page_vars vars;
  if (local) vars.emplace_back("islocal", "true");
  if (new_id >= 0) vars.emplace_back("newcredid", std::to_string(new_id));
  const cgi_page_vars values{{".typecattitle", title},       {".secure", secure ? "true" : "false"},
                             {".credidx", credidx},          {".typeid", typeid_text},
                             {".page", step_page},           {".buttonaction", button}};
  return cgi_render_page(c, keep_alive, session, user, "Credential Wizard", "creds", "wizard", vars, shown.c_str(),
                         true, values);
}
