#include "web/pages/updates/update_check.h"

#include <strings.h>

#include <ctime>
#include <memory>
#include <string>

#include "base/product_version.h"
#include "base/typed_value.h"
#include "clients/http_client.h"
#include "clients/update_soap.h"
#include "config/config_lock.h"
#include "config/config_xml.h"
#include "config/credential_logon.h"
#include "config/record_file.h"
#include "config/result_text.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/updateinfo_obj.h"
#include "config/viewstate_obj.h"
#include "monitors/http_probe.h"

namespace {

constexpr const char* running_version = kx_product_build;
constexpr int32_t code_no_server = 103;

// What a check copies under the read lock before it goes to the network.
struct check_input {
  config_ref record;
  uint32_t newest_tip = 0;
  bool secure = false;
  bool use_proxy = false;
  int64_t proxy_credential = 0;
};

void set_number(option_record* r, int32_t id, uint32_t v) {
  typed_value t = tv_from_u32(v);
  http_client_set_option(r, id, &t);
}

bool same_server(http_client*, void* user, const char* host, uint16_t port, bool secure, const char*) {
  const auto* s = static_cast<const update_server*>(user);
  return host && ::strcasecmp(host, s->host.c_str()) == 0 && port == s->port && secure == s->secure;
}

void fail(xml_obj* results, int32_t code) {
  xml_set_value(results, "errorcode", std::to_string(code).c_str());
  xml_set_value(results, "errortext", monitor_result_text(code));
}

// The record and the client's settings, under the read lock; false without an update record.
bool read_input(check_input& in, http_client* client) {
  config_lock_guard guard("update check");
  guard.lock_read();
  in.record = cfg_singleton_get(KX6_UPDATEINFO_TYPEID);
  auto* record = dynamic_cast<kx6_updateinfo_obj*>(in.record.get());
  if (!record) {
    guard.unlock();
    return false;
  }
  in.newest_tip = record->newest_tip_time;
  in.secure = ::strcasecmp(xml_get_text(record->tree(), "nv/proto", ""), "https") == 0;
  in.use_proxy = ::strcasecmp(xml_get_text(record->tree(), "nv/useproxy", ""), "true") == 0;
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  if (auto* s = dynamic_cast<const kx6_sitesettings_obj*>(site.get()))
    s->apply_http_settings(client, in.use_proxy, &in.proxy_credential);
  site.reset();
  guard.unlock();
  return true;
}

// Asks the server: `ask` sends the request over the prepared client. Answers the result element or
// none with `code`.
template <typename Ask>
xml_ptr ask_server(check_input& in, int32_t& code, bool& have_record, Ask ask) {
  std::unique_ptr<http_client> client = http_client_new();
  have_record = read_input(in, client.get());
  if (!have_record) {
    code = 0;
    return nullptr;
  }
  update_server server;
  xml_ptr cfg = config_read_server_xml();
  if (!update_server_parse(xml_get_text(cfg.get(), "updateserver", ""), in.secure, server)) {
    code = code_no_server;
    return nullptr;
  }
  credential_logon logon(static_cast<uint64_t>(in.use_proxy && in.proxy_credential > 0 ? in.proxy_credential : 0));
  http_credential_context proxy_ctx;
  proxy_ctx.logon = &logon;

  set_number(client.get(), HTTP_OPT_DEADLINE, static_cast<uint32_t>(std::time(nullptr)) + 300);
  set_number(client.get(), HTTP_OPT_MAX_BODY, 4194304);
  // A name mismatch is not ignored: anyone on the path could otherwise feed builds and tips.
  client->attempt_callback = same_server;
  client->attempt_user = &server;
  if (in.use_proxy) {
    client->proxy_credentials = http_supply_credential;
    client->proxy_credentials_user = &proxy_ctx;
  }
  client->release_credentials = http_release_credential;
  xml_ptr result = ask(client.get(), server);
  http_client_free(std::move(client));
  logon.reset();
  return result;
}

// Drops the session's editor copy of the record, so the next page takes a fresh one. Under the write lock.
void drop_stale_copy(kx6_viewstate_obj* session, int64_t record_id) {
  xml_obj* vs = session ? session->tree() : nullptr;
  xml_obj* object = vs ? xml_find_child(vs, "object") : nullptr;
  if (object && xml_get_int64(object, "id", 0) == record_id) xml_free(xml_remove_child(vs, object));
}

// The "error" value of a result (the server's refusal), or null.
const char* server_error(const xml_obj* result) { return result ? xml_value_text(result, "error") : nullptr; }

unsigned first_child_count(const xml_obj* result) {
  for (const xml_item* it = result ? result->first : nullptr; it; it = it->next)
    if (it->is_element()) return xml_count_elements(it->child);
  return 0;
}

}  // namespace

xml_ptr update_check_work(kx6_viewstate_obj* session) {
  xml_ptr results(xml_new());
  check_input in;
  int32_t code = 0;
  bool have_record = false;
  xml_ptr result = ask_server(in, code, have_record, [&](http_client* client, const update_server& server) {
    return soap_get_update_build_info(client, server, running_version, code);
  });
  if (!have_record) {
    fail(results.get(), 116);
    return results;
  }
  config_lock_guard guard("update check results");
  guard.lock_write();
  auto* record = dynamic_cast<kx6_updateinfo_obj*>(in.record.get());
  bool written = false;
  if (const char* error = server_error(result.get())) {
    xml_set_value(results.get(), "errorcode", std::to_string(code).c_str());
    xml_set_value(results.get(), "errortext", error);
    xml_ptr none(xml_new());
    bool changed = false;
    record->merge_builds(none.get(), changed);
    written = config_write_object_file(record->copy_for_save(), record->id());
  } else if (!result) {
    fail(results.get(), code);
  } else {
    xml_set_value(results.get(), "newbuilds", std::to_string(first_child_count(result.get())).c_str());
    bool changed = false;
    record->merge_builds(result.get(), changed);
    written = config_write_object_file(record->copy_for_save(), record->id());
  }
  if (written) drop_stale_copy(session, record->id());
  guard.unlock();
  return results;
}

xml_ptr tips_check_work(kx6_viewstate_obj* session) {
  xml_ptr results(xml_new());
  check_input in;
  int32_t code = 0;
  bool have_record = false;
  xml_ptr result = ask_server(in, code, have_record, [&](http_client* client, const update_server& server) {
    return soap_get_tip_info(client, server, running_version, in.newest_tip, code);
  });
  if (!have_record) {
    fail(results.get(), 116);
    return results;
  }
  config_lock_guard guard("tips check results");
  guard.lock_write();
  auto* record = dynamic_cast<kx6_updateinfo_obj*>(in.record.get());
  bool changed = false;
  if (const char* error = server_error(result.get())) {
    xml_set_value(results.get(), "errorcode", std::to_string(code).c_str());
    xml_set_value(results.get(), "errortext", error);
    record->merge_tips(result.get(), changed);
  } else if (!result) {
    fail(results.get(), code);
  } else {
    record->merge_tips(result.get(), changed);
    if (changed) xml_set_value(results.get(), "newtips", std::to_string(first_child_count(result.get())).c_str());
  }
  if (changed && config_write_object_file(record->copy_for_save(), record->id())) drop_stale_copy(session, record->id());
  guard.unlock();
  return results;
}
