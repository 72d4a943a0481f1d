#include "reporting/rptsrv_service.h"

#include "base/crash_record.h"
#include "base/logger.h"
#include "base/seconds_setting.h"
#include "base/taskman.h"
#include "config/config_xml.h"
#include "config/record_file.h"
#include "platform/canvas.h"
#include "platform/file.h"
#include "platform/machine_keys.h"
#include "platform/paths.h"
#include "platform/temp_files.h"
#include "reporting/palette_registry.h"
#include "reporting/render/run_render_job.h"
#include "service/service_entry.h"
#include "reporting/rpt_info.h"
#include "reporting/rpt_job_queue.h"
#include "reporting/rpt_link_server.h"
#include "reporting/store/data_sources.h"
#include "reporting/store/store_helpers.h"
#include "reporting/store/store_settings.h"
#include "reporting/store/tlog_commit.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

std::atomic<uint16_t> listen_port{rpt_default_port};
std::atomic<int64_t> settings_id{12345};

uint32_t now_seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

void flush_runtime_log(void*) { std::fflush(stdout); }

void palette_load_task(void*) {
  if (palette_registry_global().load()) rpt_info_schedule(info_palettes, 0, 0, 0);
}

void palette_watch_task(void* user) {
  // 3 s, or fewer when a test gives KX_PALETTE_LOAD_DELAY_SECONDS (read once, logged).
  static const uint32_t delay =
      seconds_setting("KX_PALETTE_LOAD_DELAY_SECONDS", 3, "the palettes are loaded again after a change in");
  palette_folder_watch(palette_registry_global().folder(), static_cast<platform::waitable*>(user), [] {
    // A burst of changes leads to one load `delay` after the last one (same key).
    dyntask_schedule("paletteload", palette_load_task, nullptr, nullptr, now_seconds() + delay, 0, false, 2);
  });
}

// Runs in the crash signal handler: plain writes only.
void rpttaskman_crash_line(void*) {
  static const char line[] = "FATAL ERROR in rpttaskman thread\n";
  (void)!::write(2, line, sizeof line - 1);
}

void rpttaskman_thread(platform::waitable* stop) {
  fatal_guard guard("rpttaskman", rpttaskman_crash_line);
  try {
    dyntask_global().run_dispatcher(stop);
  } catch (...) {
    service_logger()->critical("FATAL ERROR in rpttaskman thread");
    service_logger()->flush();
    fatal_record rec;
    if (rec.begin("rpttaskman")) rec.flush();
    throw;
  }
}

// Waits (at most `ms`) for the task threads that still run; they end on the stop request.
void wait_for_tasks(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (dyntask_global().running_count() > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

uint16_t rpt_listen_port() { return listen_port; }
int64_t server_settings_id() { return settings_id; }

int64_t read_server_settings_id(std::string_view path, std::string* damage) {
  int64_t id = 0;
  const char* error = nullptr;
  // Only the id is kept; the tree goes at once.
  if (xml_ptr tree = config_read_object_file(path, &id, nullptr, &error)) return id;
  if (damage && platform::file_attributes(path) != platform::INVALID_FILE_ATTRIBUTES)
    *damage = error ? error : "it cannot be read";
  return 12345;
}

uint32_t rptfileflush_first_due(uint32_t now) { return (now / 120 + 2) * 120; }

void rptsrv_serve(int, char**, platform::event& stop) {
  // 1. As a service, standard output goes to the runtime log, emptied at every start.
  if (!console_mode()) {
    std::string native;
    if (platform::native_path(".\\logs\\rptsrv_runtime.log", native) == 0 && !std::freopen(native.c_str(), "w", stdout))
      service_logger()->warn("runtime log {} could not be opened", native);
  }
  // 2. The id the store names its files with.
  std::string damage;
  settings_id = read_server_settings_id(".\\config\\serversettings.x", &damage);
  // Day files named with another id are not this installation's: its reports would come out empty.
  if (!damage.empty())
    service_logger()->warn("the server settings record .\\config\\serversettings.x cannot be read ({}): the "
                           "store's files are named with the id {} meanwhile",
                           damage, settings_id);
  rptstore::store_settings().server_settings_id = settings_id;
  // What earlier runs left half written: the store's scratch and day files, and the link key's
  // replacement (pictures and packages are made in memory and leave nothing).
  {
    const rptstore::leftovers run = rptstore::remove_run_leftovers(settings_id);
    const platform::temp_sweep keys = platform::remove_leftover_temp_files(platform::keys_folder(), false);
    if (const size_t removed = run.removed + keys.removed)
      service_logger()->info("removed {} temporary files left by earlier runs", removed);
    if (const size_t failed = run.failed + keys.failed)
      service_logger()->warn("{} temporary files left by earlier runs could not be removed", failed);
  }
  // 3. The data sources of catalog.xml, and the store's promotion for "db.roll.1".
  {
    xml_ptr catalogue = rptstore::read_xml_file("catalog.xml");
    if (!catalogue && platform::file_attributes("catalog.xml") != platform::INVALID_FILE_ATTRIBUTES)
      service_logger()->warn("catalog.xml cannot be read (it is not an XML file of at most 8 MB): reports read "
                             "only .\\dbtmp and .\\dbstore");
    rptstore::data_sources_setup(catalogue.get());
  }
  rpt_set_roll(rptstore::store_roll_job);
  rpt_set_render(run_render_job);
  // 4. The palettes, with the built-in one.
  palette_registry_global().load();
  // 5. The report link's port.
  {
    std::string unread;
    xml_ptr cfg = config_read_server_xml(&unread);
    listen_port = report_port_from_config(cfg.get(), rpt_default_port);
    // The port it names may be another: the monitoring service would then not find this one.
    if (std::string native; !cfg && platform::native_path(config_store_root() + "\\config.xml", native) == 0 &&
                            ::access(native.c_str(), F_OK) == 0)
      service_logger()->warn("config.xml ({}) cannot be read ({}): the report link listens on the default port {}",
                             config_server_xml_file(), unread, listen_port);
  }
  // 7. The flush of the runtime log and the palette folder watch.
  dyntask_schedule("rptfileflush", flush_runtime_log, nullptr, nullptr, rptfileflush_first_due(now_seconds()), 120,
                   false, 0);
  dyntask_schedule("palettewatch", palette_watch_task, nullptr, &stop, 0, 300, false, 0);
  // 8. The task thread.
  std::thread taskman([&stop] { rpttaskman_thread(&stop); });
  // 9.-10. The job queue and the report link server.
  rpt_jobs_open();
  rpt_link_server server;
  server.start(listen_port, stop);
  // Reports are only asked for over the link: without it the service would run on doing nothing
  // and look started. It stops (exit code 1), so the person and the service manager learn it.
  if (server.wait_bound(60000) == 0 && server.bind_failed()) {
    const std::string text = std::string(rptsrv_display_name) +
                             " stops: the monitoring service cannot reach it without the report link.";
    service_logger()->error("{}", text);
    service_shell_set_exit_code(1);
    stop.set();
  }
  // 11. The job loop, until the stop request.
  rpt_job_loop(stop);

  // Shut-down.
  render_cancel_requested() = true;
  rpt_jobs_close();
  server.join();
  taskman.join();
  wait_for_tasks(10000);
  rptstore::data_sources_clear();
  // cairo and fontconfig keep their caches until told: charts drawn, they would read as leaks.
  platform::canvas_library_shutdown();
  std::fflush(stdout);
}

service_identity rptsrv_identity() {
  service_identity id;
  id.name = rptsrv_service_name;
  id.display_name = rptsrv_display_name;
  id.stop_req_event = rpt_shutdown_req_event_name;
  id.stop_ack_event = rpt_shutdown_ack_event_name;
  id.body = rptsrv_serve;
  // The folder's lock, also held by kxrestore while it replaces files: one reporting service per
  // installation, and none started on half a restore.
  id.instance_lock_file = ".\\kxrptsrv.lock";
  // Reports are asked for by the monitoring service only: registered, this one runs while it runs.
  id.part_of = service_name;
  id.already_running_text = "Kestrix 8 reporting service is already running. Process Load halted.";
  id.already_running = [] {
    service_logger()->warn("Kestrix 8 reporting service is already running. Process Load halted.");
  };
  return id;
}
