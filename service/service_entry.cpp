#include "service/service_entry.h"

#include "base/error_text.h"
#include "base/logger.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "service/service_startup.h"

#include <cstdio>
#include <ctime>
#include <memory>

// COM has no meaning here; the entries are kept in the registry store so that what "register"
// and "unregister" leave behind is the same as designed.
namespace {
constexpr const char* app_id = "{8CEC76C4-5296-4E00-BF4F-56B0B6248D34}";
constexpr const char* class_id = "{57576AFF-7BF6-4356-9768-70844EF81540}";
constexpr const char* type_lib = "{93F28DB6-87EB-47AB-9945-8D8B3973967B}";
const std::string classes_root = "HKEY_CLASSES_ROOT\\";

uint32_t set_text(const std::string& key, const char* name, const std::string& value) {
  platform::reg_key k;
  if (uint32_t rc = platform::reg_key::open(classes_root + key, true, k)) return rc;
  return k.set(name, platform::reg_value::text(value));
}

// What a COM registration step (`what`) came to: the failure in the log, or `done` in the log and
// on the screen; true when it was done.
bool registration_said(uint32_t rc, const char* what, const char* done) {
  if (rc) {
    platform::set_last_error(rc);
    service_logger()->error("COM {} failed - {}", what, last_error_text());
    return false;
  }
  service_logger()->info("{} {}.", service_display_name, done);
  std::printf("%s (%s) %s.\n", service_display_name, service_name, done);
  return true;
}

}  // namespace

bool service_com_register(const std::string& program_path) {
  const std::string clsid_key = std::string("CLSID\\") + class_id;
  platform::reg_key::remove_tree(classes_root + clsid_key);
  uint32_t rc = 0;
  auto step = [&](uint32_t r) { if (!rc) rc = r; };
  step(set_text(std::string("AppID\\") + app_id, "", "kxservice"));
  step(set_text("AppID\\kxservice.EXE", "AppID", app_id));
  step(set_text("kxservice9.EventRx.1", "", "EventRx Class"));
  step(set_text("kxservice9.EventRx.1\\CLSID", "", class_id));
  step(set_text("kxservice9.EventRx", "", "EventRx Class"));
  step(set_text("kxservice9.EventRx\\CLSID", "", class_id));
  step(set_text("kxservice9.EventRx\\CurVer", "", "kxservice9.EventRx.1"));
  step(set_text(clsid_key, "", "EventRx Class"));
  step(set_text(clsid_key, "AppID", app_id));
  step(set_text(clsid_key + "\\ProgID", "", "kxservice9.EventRx.1"));
  step(set_text(clsid_key + "\\VersionIndependentProgID", "", "kxservice9.EventRx"));
  step(set_text(clsid_key + "\\LocalServer32", "", program_path));
  step(set_text(clsid_key + "\\TypeLib", "", type_lib));
  return registration_said(rc, "registration", "registered");
}

bool service_com_unregister() {
  uint32_t rc = 0;
  for (const std::string& key : {"AppID\\" + std::string(app_id), std::string("AppID\\kxservice.EXE"),
                                 std::string("kxservice9.EventRx.1"), std::string("kxservice9.EventRx"),
                                 "CLSID\\" + std::string(class_id)}) {
    const uint32_t r = platform::reg_key::remove_tree(classes_root + key);
    if (!rc && r != 0 && r != platform::ERROR_FILE_NOT_FOUND) rc = r;
  }
  return registration_said(rc, "unregistration", "unregistered");
}

service_identity kxservice_identity() {
  service_identity id;
  id.name = service_name;
  id.display_name = service_display_name;
  id.stop_req_event = shutdown_req_event_name;
  id.stop_ack_event = shutdown_ack_event_name;
  id.body = service_startup;
  id.already_running_text = "Kestrix is already running. Process Load halted.";
  id.instance_lock_file = ".\\kxservice.lock";
  id.already_running = [] {
    std::printf("[%u] Kestrix is already running. Process Load halted.\n", static_cast<unsigned>(std::time(nullptr)));
    std::fflush(stdout);
    if (!console_mode()) service_logger()->error("Kestrix is already running. Process Load halted.");
  };
  id.stopping_text = "{} Service Stopping...";
  id.after_stop_request = [] {
    // Wakes the listener loop at once.
    if (std::unique_ptr<platform::event> policy = platform::event::open_named(policy_update_event_name)) policy->set();
  };
  id.com_register = service_com_register;
  id.com_unregister = service_com_unregister;
  return id;
}
