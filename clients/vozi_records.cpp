/*
 * Converts the schedule, task and plug-in records between their fields and JSON. Required members
 * are read through member(), which leaves it to the library's type check to reject an absent one;
 * optional members are tested with has_member first. A task passes its schedule to VoziSchedule in
 * both directions, and its ParseJson wraps failures from there together with its own.
 */
#include "clients/vozi_records.h"

#include <fmt/format.h>

#include <cctype>
#include <stdexcept>

#include "base/vozi_constants.h"

namespace kx_vozi {

namespace {

// A missing member reads as null, so a required text that is absent fails with the type error.
json member(const json& value, const char* key) {
  // A value that is not an object reads as null too, so a missing "schedule" fails later, at its
  // "type", with the ordinary type error.
  if (!value.is_object()) return json();
  auto it = value.find(key);
  return it == value.end() ? json() : *it;
}

// A member that is present but null counts as present, so reading it as text then throws.
bool has_member(const json& value, const char* key) { return value.is_object() && value.contains(key); }

bool same_ignoring_case(const std::string& a, const char* b) {
  size_t i = 0;
  // The casts are needed because toupper is undefined for negative char values.
  for (; i < a.size() && b[i]; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  // Both texts must end together: "cron" against "crontab" stops at index 4 with b unfinished and
  // does not match.
  return i == a.size() && !b[i];
}

}  // namespace

json VoziSchedule::ToJson() const {
  const char* name = schedule_kind_name(type);
  if (!name) throw std::out_of_range("invalid map<K, T> key");
  json out = json::object();
  out["type"] = name;
  out["interval"] = interval;
  if (!start_time.empty()) out["start_timestamp"] = start_time;
  if (!stop_time.empty()) out["stop_timestamp"] = stop_time;
  return out;
}

void VoziSchedule::FromJson(json value) {
  const std::string name = member(value, "type").get<std::string>();
  type = 0;
  // The loop depends on schedule_kind_name giving null past the last kind. "CRON" fails against
  // kinds 0 and 1 and sets type 2.
  for (int32_t kind = 0; const char* known = schedule_kind_name(kind); ++kind)
    if (same_ignoring_case(name, known)) {
      type = kind;
      break;
    }
  interval = member(value, "interval").get<std::string>();
  // An absent time leaves the field as it was, so a reused record keeps its earlier start or stop
  // time.
  if (has_member(value, "start_timestamp")) start_time = value["start_timestamp"].get<std::string>();
  if (has_member(value, "stop_timestamp")) stop_time = value["stop_timestamp"].get<std::string>();
}

json VoziTaskDefinition::ToJson() const {
  json out = json::object();
  out["version"] = 2;
  out["schedule"] = schedule.ToJson();
  out["max-failures"] = max_failures;
  // Wraps the single workflow in an array. The name and id are not written. A record read back may
  // already hold an array here, and writing it again would nest that one level deeper.
  out["plugins"] = json::array({plugins});
  return out;
}

void VoziTaskDefinition::ParseJson(const std::string& text) { ParseJson(json::parse(text)); }

void VoziTaskDefinition::ParseJson(const json& value) {
  try {
    name = member(value, "name").get<std::string>();
    id = member(value, "id").get<std::string>();
    schedule.FromJson(member(value, "schedule"));
    // The library reads integers, unsigned numbers, floating point (truncated) and booleans as a number.
    if (has_member(value, "max-failures")) max_failures = static_cast<uint32_t>(value["max-failures"].get<int32_t>());
    plugins = member(value, "plugins");
  } catch (const std::exception& e) {
    throw std::runtime_error(
        fmt::format("{} - Error parsing JSON to task definition: {}", "kx_vozi::VoziTaskDefinition::ParseJson", e.what()));
  }
}

void VoziPluginInfo::ParseJson(const json& value) {
  try {
    name = member(value, "name").get<std::string>();
    status = member(value, "status").get<std::string>();
    href = member(value, "href").get<std::string>();
    version = member(value, "version").get<std::string>();
    // Only a JSON boolean is accepted; a number such as 1 throws.
    is_signed = member(value, "signed").get<bool>();
  } catch (const std::exception& e) {
    throw std::runtime_error(
        fmt::format("{} - Error parsing plug-in info from json - {}", "kx_vozi::VoziPluginInfo::ParseJson", e.what()));
  }
}

}  // namespace kx_vozi
