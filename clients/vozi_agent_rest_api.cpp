#include "clients/vozi_agent_rest_api.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>
#include <stdexcept>

#include "base/logger.h"
#include "base/memq.h"
#include "clients/http_client.h"
#include "clients/http_reason_phrase.h"
#include "clients/http_secure.h"

namespace kx_vozi {

namespace {

constexpr const char* kTasks = "tasks";
constexpr const char* kPlugins = "plugins";
constexpr int kRequestSeconds = 10;

std::string log_name(const char* operation) { return std::string("kx_vozi::VoziAgentRestApi::") + operation; }

struct answer {
  int status = 0;
  std::string body;
  std::string url;
  int error_code = 0;  // the HTTP client's result code of a transport failure
  std::string error_message;
};

const char* transport_text(int rc) {
  switch (rc) {
    case HTTP_E_CONNECT: return "could not connect";
    case HTTP_E_TIMEOUT: return "timed out";
    case HTTP_E_LOST: return "connection lost";
    case HTTP_E_RESOLVE: return "host name not resolved";
    case HTTP_E_TRANSPORT: return "TLS or transport failure";
    case HTTP_E_MALFORMED: return "malformed answer";
    case HTTP_E_TOO_LARGE: return "answer too large";
    case HTTP_E_CERT_INVALID: return "certificate invalid";
    case HTTP_E_CERT_REVOKED: return "certificate revoked";
    case HTTP_E_CERT_AUTHORITY: return "certificate not issued by a trusted authority";
    case HTTP_E_CERT_NAME: return "certificate name mismatch";
    case HTTP_E_CERT_DATE: return "certificate outside its validity dates";
    case HTTP_E_CERT_REVOCATION_UNKNOWN: return "certificate revocation unknown";
    case HTTP_E_CLIENT_CERT: return "client certificate required";
    default: return "request failed";
  }
}

// One request on a client of its own. `body` non-null: sent as JSON.
answer perform(uint32_t verb, const std::string& url, const std::string* body) {
  std::string host, path = "/";
  uint16_t port = 0;
  bool secure = false;
  http_resolve_location(url.c_str(), host, port, secure, path);

  std::unique_ptr<http_client> client = http_client_new();
  typed_value off = tv_from_u32(0);
  http_client_set_option(client.get(), HTTP_OPT_FOLLOW_REDIRECTS, &off);
  typed_value deadline = tv_from_i64(static_cast<int64_t>(std::time(nullptr)) + kRequestSeconds);
  http_client_set_option(client.get(), HTTP_OPT_DEADLINE, &deadline);
  typed_value trust = tv_from_text(vozi_agent_trust_file().c_str());
  http_client_set_option(client.get(), HTTP_OPT_TRUST_FILE, &trust);
  if (body) http_client_set_header(client.get(), "Content-Type", "application/json");

  http_connection* holder = nullptr;
  MemQ out, sent;
  if (body) sent.append(*body);
  int rc = HTTP_E_ARGS;
  if (host.empty()) {
    rc = HTTP_E_RESOLVE;
  } else {
    switch (verb) {
      case HTTP_VERB_POST: rc = http_client_post(client.get(), &holder, &out, host.c_str(), port, secure, path.c_str(), &sent); break;
      case HTTP_VERB_PUT: rc = http_client_put(client.get(), &holder, &out, host.c_str(), port, secure, path.c_str(), &sent); break;
      case HTTP_VERB_DELETE: rc = http_client_delete(client.get(), &holder, &out, host.c_str(), port, secure, path.c_str()); break;
      default: rc = http_client_get(client.get(), &holder, &out, host.c_str(), port, secure, path.c_str()); break;
    }
  }
  answer a;
  a.status = holder ? static_cast<int>(holder->options.number(HTTP_OPT_STATUS, 0)) : 0;
  const char* final_url = client->options.text(HTTP_OPT_FINAL_URL);
  a.url = final_url ? final_url : url;
  // A 401 without a login scheme the client can answer is the agent's refusal, not a transport failure.
  const bool refused_login = a.status == 401 && (rc == HTTP_E_NO_SCHEME || rc == HTTP_E_NO_CREDENTIALS || rc == HTTP_E_AUTH_FAILED);
  if (rc == HTTP_OK || rc == HTTP_E_STATUS || refused_login) {
    a.body = out.to_string();
  } else {
    a.error_code = rc;
    a.error_message = transport_text(rc);
  }
  return a;
}

bool CheckResponse(const answer& a, const std::string& name) {
  service_logger()->info("{} - received response code {}, for call {}", name, a.status, a.url);
  if (a.error_code == 0 && a.status >= 200 && a.status <= 299) return true;
  int32_t code;
  std::string text;
  if (a.error_code != 0) {
    code = a.error_code;
    text = a.error_message;
  } else {
    code = a.status;
    text = a.body.empty() ? HttpReasonPhrase(a.status) : a.body;
  }
  throw VoziException(code, fmt::format("{0} - Error ({1}) - {2}", name, code, text));
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The first element whose text "name" matches; a visited element without one is the JSON library's
// type error.
json::const_iterator FindPluginByName(json::const_iterator begin, json::const_iterator end, const std::string& name) {
  for (auto it = begin; it != end; ++it) {
    const json n = it->is_object() && it->contains("name") ? (*it)["name"] : json();
    if (same_ignoring_case(n.get<std::string>(), name)) return it;
  }
  return end;
}

}  // namespace

VoziTaskState ParseTaskState(const std::string& text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "running") return Running;
  if (lower == "stopped") return Stopped;
  if (lower == "disabled") return Disabled;
  if (lower == "ended") return Ended;
  return Unknown;
}

std::string& vozi_agent_trust_file() {
  static std::string path = ".\\config\\certs\\vozi_agent_ca.pem";
  return path;
}

VoziAgentRestApi::VoziAgentRestApi(int32_t agent_port)
    : agent_port_(agent_port), base_address_(fmt::format("https://localhost:{0}/v2", agent_port)) {
  (void)verify_certificate_;  // always on: the request never turns verification off
}

namespace {

std::string task_address(const std::string& base, const std::string& task_id) {
  return fmt::format("{}/{}/{}", base, kTasks, task_id);
}

// 500 is the agent's refusal of the action.
bool task_action(const std::string& base, const std::string& task_id, const char* action, const char* operation) {
  answer a = perform(HTTP_VERB_PUT, task_address(base, task_id) + "?action=" + action, nullptr);
  if (a.error_code == 0 && a.status == 500) return false;
  return CheckResponse(a, log_name(operation));
}

}  // namespace

VoziTaskDefinition VoziAgentRestApi::GetTask(const std::string& task_id) {
  const std::string name = log_name("GetTask");
  answer a = perform(HTTP_VERB_GET, task_address(base_address_, task_id), nullptr);
  CheckResponse(a, name);
  VoziTaskDefinition task;
  try {
    task.ParseJson(a.body);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("{} - failed. {}", name, e.what()));
  }
  return task;
}

VoziTaskState VoziAgentRestApi::GetTaskStatus(const std::string& task_id) {
  const std::string name = log_name("GetTaskStatus");
  answer a = perform(HTTP_VERB_GET, task_address(base_address_, task_id), nullptr);
  if (a.error_code == 0 && a.status == 404) return Unknown;
  CheckResponse(a, name);
  try {
    json body = json::parse(a.body);
    if (!body.is_object()) throw std::runtime_error("the answer is not a JSON object");
    return ParseTaskState(body["task_state"].get<std::string>());
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("{} - failed to retrieve status for {}. {}", name, task_id, e.what()));
  }
}

bool VoziAgentRestApi::EnableTask(const std::string& task_id) {
  return task_action(base_address_, task_id, "enable", "EnableTask");
}

bool VoziAgentRestApi::StartTask(const std::string& task_id) {
  return task_action(base_address_, task_id, "start", "StartTask");
}

bool VoziAgentRestApi::StopTask(const std::string& task_id) {
  return task_action(base_address_, task_id, "stop", "StopTask");
}

void VoziAgentRestApi::CreateTask(VoziTaskDefinition& task) {
  const std::string name = log_name("CreateTask");
  const std::string body = task.ToJson().dump(-1, ' ', false, json::error_handler_t::replace);
  answer a = perform(HTTP_VERB_POST, fmt::format("{}/{}", base_address_, kTasks), &body);
  json shown = task.ToJson();
  json& first = shown["plugins"][0];
  if (first.is_null() || first.is_object()) {
    json& config = first["config"];
    if (config.is_null() || config.is_object()) config["password"] = password_mask_;
  }
  service_logger()->debug("{} - Task json:'{}'", name, shown.dump(-1, ' ', false, json::error_handler_t::replace));
  CheckResponse(a, name);
  task.ParseJson(a.body);
}

bool VoziAgentRestApi::DeleteTask(const std::string& task_id) {
  answer a = perform(HTTP_VERB_DELETE, task_address(base_address_, task_id), nullptr);
  if (a.error_code == 0 && a.status == 500) return false;
  return CheckResponse(a, log_name("DeleteTask"));
}

json VoziAgentRestApi::EnumPlugins() {
  const std::string name = log_name("EnumPlugins");
  answer a = perform(HTTP_VERB_GET, fmt::format("{}/{}", base_address_, kPlugins), nullptr);
  CheckResponse(a, name);
  json plugins = json::parse(a.body);
  service_logger()->debug("{} - Vozi plugins get command returned {}", name,
                          plugins.dump(-1, ' ', false, json::error_handler_t::replace));
  return plugins;
}

bool VoziAgentRestApi::IsPluginLoaded(const std::string& name) {
  json plugins = EnumPlugins();
  if (!plugins.is_object() || !plugins.contains(kPlugins)) return false;
  const json& list = plugins[kPlugins];
  return FindPluginByName(list.begin(), list.end(), name) != list.end();
}

bool VoziAgentRestApi::GetPluginInfo(const std::string& name, VoziPluginInfo& out) {
  json plugins = EnumPlugins();
  if (!plugins.is_object() || !plugins.contains(kPlugins) || !plugins[kPlugins].is_array()) return false;
  const json& list = plugins[kPlugins];
  auto it = FindPluginByName(list.begin(), list.end(), name);
  if (it == list.end()) return false;
  out.ParseJson(*it);
  return true;
}

bool VoziAgentRestApi::UnloadPlugin(const std::string& plugin_address) {
  return CheckResponse(perform(HTTP_VERB_DELETE, plugin_address, nullptr), log_name("UnloadPlugin"));
}

json VoziAgentRestApi::GetPluginConfig(const std::string& plugin_address) {
  answer a = perform(HTTP_VERB_GET, fmt::format("{}/config", plugin_address), nullptr);
  CheckResponse(a, log_name("GetPluginConfig"));
  return json::parse(a.body);
}

bool VoziAgentRestApi::SetPluginConfig(const std::string& plugin_address, const json& config) {
  const std::string body = config.dump(-1, ' ', false, json::error_handler_t::replace);
  return CheckResponse(perform(HTTP_VERB_PUT, fmt::format("{}/config", plugin_address), &body),
                       log_name("SetPluginConfig"));
}

}  // namespace kx_vozi
