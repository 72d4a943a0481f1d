#include "web/pages/credentials/cred_actions.h"

#include <strings.h>

#include <charconv>
#include <vector>

#include "base/logger.h"
#include "base/w32_exception.h"
#include "clients/vozi_agent_rest_api.h"
#include "clients/vozi_exception.h"
#include "clients/vozi_results_manager.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/user_obj.h"
#include "config/vozi_agent_port.h"
#include "monitors/vsphere_probe.h"
#include "web/pages/discovery/discovery_results.h"

namespace {

constexpr const char* vsphere_test_name = "angular_TestVSphereCredentials";

// The pieces between commas; an empty text gives none.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool digits_only(const std::string& text) {
  if (text.empty()) return false;
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  return true;
}

bool in_category(const config_obj* cred, const std::string& category) {
  if (strcasecmp(category.c_str(), "all") == 0) return true;
  if (category.empty()) return false;
  const xml_obj* cats = xml_find_child(cred->tree(), "categories");
  const xml_value* v = cats ? xml_find_value(cats, category.c_str()) : nullptr;
  return v && v->text && strcasecmp(v->text, "true") == 0;
}

nlohmann::json vsphere_verdict(bool verified, const std::string& message) {
  return {{"credentials_verified", verified ? "true" : "false"}, {"error_message", message}};
}

}  // namespace

std::atomic<int64_t>& vsphere_test_wait_seconds() {
  static std::atomic<int64_t> seconds{15};
  return seconds;
}

bool credential_usable_text(const kx6_user_obj* user, const std::string& text) {
  if (text == "0") return true;
  if (text.empty() || !user) return false;
  int64_t id = 0;
  const char* last = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), last, id);
  if (ec != std::errc() || at != last) return false;
  config_ref found = cfg_credentials().find(id);
  const auto* cred = dynamic_cast<const kx6_credential_obj*>(found.get());
  return cred && cred->usable_by(user->id());
}

nlohmann::json credential_list_json(const cgi_fields& query, kx6_user_obj* user) {
  nlohmann::json out = nlohmann::json::array();
  const std::string& category = cgi_field_text("category", query);
  config_lock_guard guard("cred list");
  guard.lock_read();
  {
    config_obj_array all = cfg_credentials().get_all();
    for (config_obj* r : all) {
      auto* cred = dynamic_cast<kx6_credential_obj*>(r);
      if (!cred || !cred->tree() || !user) continue;
      config_ref owner = cfg_users().find(cred->owner_id());
      if (!owner) continue;
      if (!cred->usable_by(user->id())) continue;
      if (!in_category(cred, category)) continue;
      out.push_back({{"id", std::to_string(cred->id())},
                     {"name", xml_get_text(cred->tree(), "nv/ui/name", "")},
                     {"owner", xml_get_text(owner->tree(), "nv/ui/name", "")}});
    }
  }
  guard.unlock();
  return out;
}

nlohmann::json credentials_test_json(const cgi_fields& query, kx6_user_obj* user, access_refusal& refused) {
  const std::vector<std::string> credentials = split_list(cgi_field_text("credentials", query));
  const std::vector<std::string> snmpv3 = split_list(cgi_field_text("snmpv3_creds", query));
  const std::vector<std::string> communities = split_list(cgi_field_text("communities", query));
  const std::string& address = cgi_field_text("address", query);
  nlohmann::json out = {{"SNMP_verified", false}, {"credentials_verified", false}};

  bool usable = !credentials.empty();
  {
    config_lock_guard guard("credentials test");
    guard.lock_read();
    const auto check = [&](const std::string& id, bool ok) {
      if (usable && !ok) refused = access_refusal_credential(user, "test", id);
      usable = usable && ok;
    };
    for (const std::string& id : credentials) check(id, credential_usable_text(user, id));
    // An SNMPv3 credential is a stored secret too: another user's private one is never tried.
    for (const std::string& id : snmpv3) check(id, id != "0" && credential_usable_text(user, id));
    guard.unlock();
  }
  const discovery_result_hooks& hooks = discovery_result_hooks_table();
  if (!usable || !hooks.credential_test) return out;
  unsigned communities_ok = 0, credentials_ok = 0;
  if (!hooks.credential_test(address, communities, credentials, snmpv3, communities_ok, credentials_ok)) return out;
  out["credentials_verified"] = credentials_ok == credentials.size();
  const size_t snmp_entries = communities.size() + snmpv3.size();
  out["SNMP_verified"] = snmp_entries != 0 && communities_ok == snmp_entries;
  return out;
}

nlohmann::json vsphere_test_credentials(const cgi_fields& query, kx6_user_obj* user, access_refusal& refused) {
  const std::string& id_text = cgi_field_text("credentials", query);
  const std::string& address = cgi_field_text("address", query);
  const std::string task_name = id_text + "_" + address;
  kx_vozi::VoziAgentRestApi api(kx_vozi::vozi_agent_port());
  try {
    kx_vozi::VoziTaskDefinition task;
    {
      // The check and the task's credential read under the lock; the agent is asked without it.
      config_lock_guard guard("vsphere test");
      guard.lock_read();
      if (!digits_only(id_text) || !credential_usable_text(user, id_text)) {
        refused = access_refusal_credential(user, "test_credentials", id_text);
        guard.unlock();
        return nullptr;
      }
      try {
        int64_t id = 0;
        std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
        kx_vozi::json entry = CVSphereMonitor::BuildTask(id, task_name, "/action", address);
        entry["config"]["action"] = "test_credentials";
        task = vozi_make_task_definition(entry);
      } catch (...) {
        guard.unlock();
        throw;
      }
      guard.unlock();
    }
    // An earlier test of the same name that gave up left its results behind: not this test's.
    if (auto manager = kx_vozi::vozi_results_manager()) manager->DropResults(task_name);
    api.CreateTask(task);
    AutoDeleteVoziTask remove(api, task.id);
    api.StartTask(task.id);
    const kx_vozi::VoziMetricList metrics = vozi_wait_for_results(task_name, vsphere_test_wait_seconds().load());
    if (metrics.empty()) throw std::runtime_error("The agent returned no result");
    const kx_vozi::VoziMetric& first = metrics.front();
    if (first.data == 0) return vsphere_verdict(true, "");
    return vsphere_verdict(false, first.unit);
  } catch (kx::w32_exception& e) {
    const std::string message = e.ErrorMessage();
    service_logger()->error("{} - Test credentials failed with error [{}] - {}", vsphere_test_name, message, e.code());
    return vsphere_verdict(false, message);
  } catch (const kx_vozi::VoziException& e) {
    service_logger()->error("{} - Test credentials failed with error [{}] - {}", vsphere_test_name, e.message(),
                            e.code());
    return vsphere_verdict(false, e.message());
  } catch (const std::exception& e) {
    service_logger()->error("{} - Test credentials failed with error - {}", vsphere_test_name, e.what());
    return vsphere_verdict(false, e.what());
  }
}
