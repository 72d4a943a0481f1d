#include "discoveryengine/engine_module.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <thread>

#include "base/error_text.h"
#include "base/file_obj.h"
#include "discoveryengine/engine.h"
#include "discoveryengine/engine_names.h"
#include "discoveryengine/engine_server.h"
#include "discoveryengine/survey_standin.h"
#include "platform/message_queue.h"
#include "platform/registry.h"
#include "platform/services.h"

namespace vhd {

namespace {

constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t idle_timeout_ms = 5000;
constexpr uint32_t pause_ms = 1000;

std::string classes_root(bool per_user) {
  return per_user ? "HKEY_CURRENT_USER\\Software\\Classes\\" : "HKEY_CLASSES_ROOT\\";
}

uint32_t set_text(const std::string& key, const char* name, const std::string& value) {
  platform::reg_key k;
  if (uint32_t rc = platform::reg_key::open(key, true, k)) return rc;
  return k.set(name, platform::reg_value::text(value));
}

struct coclass {
  GUID clsid;
  const char* prog_id;
  const char* vi_prog_id;
  const char* description;
};
const coclass classes[] = {
    {CLSID_VHDiscoveryEngine, "VHDiscoveryEngine12.VHDiscoveryEngine.1", "VHDiscoveryEngine12.VHDiscoveryEngine",
     "VHDiscoveryEngine Class"},
    {CLSID_VHDiscoveryNotify, "VHDiscoveryEngine12.VHDiscoveryNotify.1", "VHDiscoveryEngine12.VHDiscoveryNotify",
     "VHDiscoveryNotify Class"},
};

void event_text(const char* text) {
  std::printf("%s : %s\r\n", "Varnholt Discovery Mapping Service", text);
  std::fflush(stdout);
}

void message_box(const char* text) { std::fprintf(stderr, "%s: %s\n", engine_service_name, text); }

// The COM thread's state, shared with the service's control handler.
struct module_state {
  std::atomic<bool> quit{false};
  std::atomic<platform::window_handle> module_window{0};
  bool service = false;
};
module_state& module() {
  static module_state m;
  return m;
}

// 0, or the error that kept the class from being served.
uint32_t run_loop(bool service) {
  module_state& m = module();
  engine_process& g = engine_globals();
  auto window = platform::message_window::create([&m](uint32_t message, uintptr_t, void*) {
    if (message == WM_QUIT) m.quit = true;
  });
  m.module_window = window ? window->handle() : 0;
  engine_server server;
  const uint32_t rc = server.open();
  if (rc == platform::ERROR_ALREADY_EXISTS && !service) {
    // The activation is served by that process: this one has nothing to do, and says so.
    const char* said = "another engine process serves the class already; this one ends";
    std::fprintf(stderr, "VHDiscoveryEngine12: %s.\n", said);
    g.module_log.Log(8, "%s\r\n", said);
    return 0;
  }
  // As a service it does not run: its stopped status and standard error say why.
  if (rc == platform::ERROR_ALREADY_EXISTS) return platform::ERROR_SERVICE_ALREADY_RUNNING;
  if (rc) return rc;
  if (!service) g.on_last_release = [&m] { m.quit = true; };
  if (service) {
    platform::service_status st;
    st.state = platform::SERVICE_RUNNING;
    st.controls_accepted = platform::SERVICE_ACCEPT_STOP;
    platform::set_service_status(st);
    event_text("Service started/resumed");
  }
  server.run([&m] { return m.quit.load(); }, service ? 0 : idle_timeout_ms);
  // Engines still told of the stop get their 1066 before the quit (posted in order).
  platform::dispatch_pending_messages();
  server.close();
  ShutdownDiscoveries();
  g.on_last_release = nullptr;
  if (!service) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  return 0;
}

void control_handler(uint32_t control) {
  engine_process& g = engine_globals();
  if (control == platform::SERVICE_CONTROL_STOP) {
    platform::service_status st;
    st.state = platform::SERVICE_STOP_PENDING;
    platform::set_service_status(st);
    g.module_log.Log(16, "Service Stopping...\r\n");
    bool any;
    {
      std::lock_guard<std::mutex> lock(g.instances_lock);
      any = !g.instances.empty();
    }
    if (any) {
      g.module_log.Log(16, "Unloading Controls...\r\n");
      PostShutdownToEngines();
    }
    platform::post_message(module().module_window, WM_QUIT, 0, nullptr, nullptr);
  } else if (control != platform::SERVICE_CONTROL_INTERROGATE && control != 2 && control != 3 && control != 5) {
    event_text("Bad service request");
  }
}

void service_main(int, char**) {
  if (!platform::register_service_ctrl_handler(engine_service_name, control_handler)) {
    event_text("Handler not installed");
    return;
  }
  platform::service_status st;
  st.state = platform::SERVICE_START_PENDING;
  platform::set_service_status(st);
  const uint32_t rc = run_loop(true);
  st.state = platform::SERVICE_STOPPED;
  st.win32_exit_code = rc;
  if (rc)
    std::fprintf(stderr, "%s: the class cannot be served - %s\n", engine_service_name, win32_error_text(rc).c_str());
  platform::set_service_status(st);
  event_text("Service stopped");
}

std::string own_program() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace

uint32_t write_app_id(bool per_user, bool local_service) {
  const std::string root = classes_root(per_user) + "AppID\\";
  uint32_t rc = set_text(root + engine_app_id, "", "VHDiscoveryEngine12");
  if (!rc) rc = set_text(root + "VHDiscoveryEngine12.EXE", "AppID", engine_app_id);
  platform::reg_key k;
  if (!rc && !(rc = platform::reg_key::open(root + engine_app_id, true, k))) {
    if (local_service)
      rc = k.set("LocalService", platform::reg_value::text(engine_service_name));
    else
      k.remove_value("LocalService");
  }
  return rc;
}

uint32_t remove_app_id(bool per_user) {
  const std::string root = classes_root(per_user) + "AppID\\";
  platform::reg_key::remove_tree(root + engine_app_id);
  platform::reg_key::remove_tree(root + "VHDiscoveryEngine12.EXE");
  return 0;
}

uint32_t register_engine_classes(const std::string& program, bool per_user) {
  const std::string root = classes_root(per_user);
  uint32_t rc = 0;
  auto step = [&rc](uint32_t r) {
    if (!rc) rc = r;
  };
  for (const coclass& c : classes) {
    const std::string clsid = snmplib::guid_text(c.clsid);
    const std::string key = root + "CLSID\\" + clsid;
    platform::reg_key::remove_tree(key);
    step(set_text(root + c.prog_id, "", c.description));
    step(set_text(root + c.prog_id + "\\CLSID", "", clsid));
    step(set_text(root + c.vi_prog_id, "", c.description));
    step(set_text(root + c.vi_prog_id + "\\CLSID", "", clsid));
    step(set_text(root + c.vi_prog_id + "\\CurVer", "", c.prog_id));
    step(set_text(key, "", c.description));
    step(set_text(key, "AppID", engine_app_id));
    step(set_text(key + "\\ProgID", "", c.prog_id));
    step(set_text(key + "\\VersionIndependentProgID", "", c.vi_prog_id));
    step(set_text(key + "\\LocalServer32", "", program));
    step(set_text(key + "\\TypeLib", "", engine_lib_id));
    platform::reg_key programmable;
    step(platform::reg_key::open(key + "\\Programmable", true, programmable));
  }
  return rc;
}

uint32_t unregister_engine_classes(bool per_user) {
  const std::string root = classes_root(per_user);
  for (const coclass& c : classes) {
    platform::reg_key::remove_tree(root + "CLSID\\" + snmplib::guid_text(c.clsid));
    platform::reg_key::remove_tree(root + c.prog_id);
    platform::reg_key::remove_tree(root + c.vi_prog_id);
  }
  return 0;
}

bool install_engine_service(const std::string& program) {
  std::unique_ptr<platform::service_manager> manager = platform::open_service_manager();
  if (!manager) {
    message_box("Could not open Service Manager");
    return false;
  }
  platform::service_config existing;
  if (manager->query_config(engine_service_name, existing) == 0) return true;
  platform::service_config cfg;
  cfg.name = engine_service_name;
  cfg.display_name = engine_service_name;
  cfg.argv = {program};
  cfg.start_type = platform::SERVICE_DEMAND_START;
  if (manager->create(cfg) != 0) {
    message_box("Could not start service");
    return false;
  }
  return true;
}

bool uninstall_engine_service() {
  std::unique_ptr<platform::service_manager> manager = platform::open_service_manager();
  if (!manager) {
    message_box("Could not open Service Manager");
    return false;
  }
  platform::service_config existing;
  if (manager->query_config(engine_service_name, existing) != 0) return true;
  platform::service_status st;
  const uint32_t stop = manager->control(engine_service_name, platform::SERVICE_CONTROL_STOP, st);
  if (stop && stop != platform::ERROR_SERVICE_NOT_ACTIVE && stop != platform::ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
    message_box("Could not stop service");
  if (manager->remove(engine_service_name) != 0) {
    message_box("Could not delete service");
    return false;
  }
  return true;
}

int engine_module_main(int argc, char** argv) {
  engine_process& g = engine_globals();
  const std::string program = own_program();
  if (const size_t slash = program.rfind('/'); slash != std::string::npos && slash > 0)
    if (::chdir(program.substr(0, slash).c_str()) != 0) return int(platform::ERROR_PATH_NOT_FOUND);
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (*a != '-' && *a != '/') continue;
    const char* word = a + 1;
    auto is = [word](const char* w) { return strcasecmp(word, w) == 0; };
    if (is("UnregServer") || is("UnregServerPerUser")) {
      const bool per_user = is("UnregServerPerUser");
      unregister_engine_classes(per_user);
      const bool removed = uninstall_engine_service();
      remove_app_id(per_user);
      return removed ? 0 : 1;
    }
    if (is("RegServer") || is("RegServerPerUser")) {
      const bool per_user = is("RegServerPerUser");
      if (!uninstall_engine_service()) return 1;
      if (uint32_t rc = write_app_id(per_user, false)) return int(rc);
      return int(register_engine_classes(program, per_user));
    }
    if (is("Service")) {
      if (!uninstall_engine_service()) return 1;
      if (uint32_t rc = write_app_id(false, true)) return int(rc);
      if (!install_engine_service(program)) return 1;
      return int(register_engine_classes(program, false));
    }
  }

  g.module_log.ReadSettings();
  g.module_log.Log(8, "Module Start...\r\n");
  // The shared application data folder exists on every machine the engine was designed for; here
  // nothing else makes its discovery folder, and the topology files are written into it.
  if (!GetDefaultStorageFolder().empty()) make_dirs(GetDefaultStorageFolder());
  {
    std::lock_guard<std::mutex> lock(g.active_lock);
    g.active.clear();
  }
  {
    std::lock_guard<std::mutex> lock(g.topology_lock);
    g.topology.clear();
  }
  if (!g.survey) g.survey = make_survey_standin();
  platform::reg_key app_ids, app;
  if (uint32_t rc = platform::reg_key::open("HKEY_CLASSES_ROOT\\AppID", false, app_ids)) return int(rc);
  if (uint32_t rc = platform::reg_key::open(std::string("HKEY_CLASSES_ROOT\\AppID\\") + engine_app_id, false, app))
    return int(rc);
  platform::reg_value local_service;
  if (app.query("LocalService", local_service) == 0 && local_service.type == platform::REG_SZ &&
      !local_service.data.empty()) {
    module().service = true;
    g.module_log.Log(8, "Service Starting...");
    return int(platform::service_dispatch(engine_service_name, service_main, argc, argv));
  }
  g.module_log.Log(8, "Service Starting as Local Server...\r\n");
  return int(run_loop(false));
}

int engine_exit_status(uint32_t error) {
  if (error == 0) return 0;
  return error <= 255 ? int(error) : 1;
}

}  // namespace vhd
