#include "service/service_startup.h"

#include "base/crash_record.h"
#include "base/dc_restricted.h"
#include "base/error_text.h"
#include "base/file_replace.h"
#include "base/log_line.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/service_shell.h"
#include "base/taskman.h"
#include "base/threadpool.h"
#include "clients/gauge/gauge_definitions.h"
#include "clients/mibdb_client.h"
#include "clients/ssl_server_cert.h"
#include "clients/tls_server_credentials.h"
#include "config/change_set.h"
#include "config/config_lock.h"
#include "config/config_xml.h"
#include "config/restore_journal.h"
#include "config/credential_logon.h"
#include "config/credentials_db.h"
#include "config/runtime_event_switches.h"
#include "config/maintenance_obj.h"
#include "config/netscan_pending.h"
#include "config/networkscan_obj.h"
#include "config/quirks.h"
#include "config/record_file.h"
#include "config/reporttemplate_obj.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/threshold_history.h"
#include "discovery/pages/addserver_page.h"
#include "discovery/pages/addwiz_page.h"
#include "discovery/pages/creds_test_worker.h"
#include "discovery/tactics/tactic_pool.h"
#include "discovery/pages/device_pages.h"
#include "discovery/pages/discover_wizard.h"
#include "discovery/pages/scan_continue.h"
#include "discovery/pages/scan_feed.h"
#include "discovery/pages/scan_list.h"
#include "discovery/pages/v9upgrade_page.h"
#include "discovery/discovery_manager.h"
#include "discovery/netscan/netscan_globalrecs.h"
#include "discovery/netscan/netscan_startup.h"
#include "discovery/wizards/mailwiz.h"
#include "discovery/wizards/gwmiwiz_page.h"
#include "discovery/wizards/sqlwiz_page.h"
#include "discovery/wizards/wmirc_page.h"
#include "discovery/wizards/snmpassist.h"
#include "monitors/probe_table.h"
#include "monitors/process_probe.h"
#include "platform/errors.h"
#include "platform/event_log.h"
#include "platform/machine_keys.h"
#include "platform/paths.h"
#include "platform/reboot.h"
#include "platform/registry.h"
#include "platform/temp_files.h"
#include "platform/waitable.h"
#include "service/alert_actions/alert_mail.h"
#include "service/alert_actions/alert_routines.h"
#include "service/alert_steps_keeper.h"
#include "service/alert_job.h"
#include "service/alert_tokens.h"
#include "service/alert_selection.h"
#include "service/com_security.h"
#include "service/daily_maintenance.h"
#include "service/listener_bindings.h"
#include "service/periodic_tasks.h"
#include "service/polling_delay_notice.h"
#include "service/probe_pool.h"
#include "service/report_delivery.h"
#include "service/report_link.h"
#include "service/scheduler.h"
#include "service/service_entry.h"
#include "service/service_notices.h"
#include "service/service_recovery.h"
#include "service/stats_log.h"
#include "service/trap_alerts.h"
#include "service/vozi_link.h"
#include "service/worker_threads.h"
#include "web/pages/alerts/alert_test_pages.h"
#include "web/pages/cgi_routes.h"
#include "web/pages/dashboard/dashboard_content_items.h"
#include "web/pages/dashboard/dashboard_detail_items.h"
#include "web/pages/dashboard/dashboard_stat_items.h"
#include "web/pages/dashboard/dashboard_status_items.h"
#include "web/pages/dashboard/dashboard_data.h"
#include "web/pages/dashboard/dashboard_shared_cells.h"
#include "web/pages/login/login_session.h"
#include "web/pages/status/status_data.h"
#include "web/pages/status/status_rows_memo.h"
#include "web/pages/monitors/monitor_simulator.h"
#include "web/pages/page_job.h"
#include "web/pages/reports/report_browser.h"
#include "web/pages/site/site_settings.h"
#include "web/pages/tools/tools_control.h"
#include "web/server/signin_throttle.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "web/server/web_connections.h"
#include "web/server/web_listener.h"
#include "web/server/web_session.h"
#include "web/server/webresource.h"
#include "web/server/webresource_startup.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <fcntl.h>
#include <strings.h>
#include <thread>
#include <unistd.h>

std::atomic<bool>& threads_left_at_stop() {
  static std::atomic<bool> left{false};
  return left;
}

service_startup_options& startup_options() {
  static service_startup_options o = [] {
    service_startup_options d;
    if (const char* w = std::getenv("KX_SERVICE_EXIT_WAIT_MS")) {
      char* end = nullptr;
      unsigned long v = std::strtoul(w, &end, 10);
      if (end && !*end && v <= 60000) d.exit_wait_ms = static_cast<uint32_t>(v);
    }
    return d;
  }();
  return o;
}

bool domain_controller_check() {
  platform::reg_key k;
  platform::reg_value v;
  bool dc = platform::reg_key::open("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions", false, k) == 0 &&
            k.query("ProductType", v) == 0 && (v.type == platform::REG_SZ || v.type == platform::REG_EXPAND_SZ) &&
            v.data.size() <= 511 && ::strcasecmp(v.data.c_str(), "LanmanNT") == 0;
  // No other source of the product type exists here: a computer not marked so is no controller.
  if (dc) {
    service_logger()->warn(
        "Kestrix is running on a Domain Controller. This is not supported for security and liability reasons. Some "
        "functionality has been disabled.\n");
    dc_restricted = true;
  }
  return dc;
}

void eventlog_register_source(const std::string& program_folder) {
  const std::string app = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application";
  platform::reg_key k;
  if (platform::reg_key::open(app, false, k) != 0) return;
  platform::reg_key src;
  if (platform::reg_key::open(app + "\\" + service_name, true, src) != 0) {
    service_logger()->warn("Unable to create event log registry key.");
    return;
  }
  src.set("EventMessageFile", platform::reg_value::text(program_folder + "/kxservice_msgs.dll"));
}

namespace {

bool is_set(platform::event& e) { return platform::wait_for_single(e, 0) == platform::WAIT_OBJECT_0; }

// Creates an empty file when none exists (never truncates one that does).
void create_if_missing(const char* designed_path) {
  std::string native;
  if (platform::native_path(designed_path, native) != 0) return;
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// Every folder where whole files are replaced or made beside their name: the store's records, the
// credentials database and the state files, the machine keys and the statistics files, and the
// installation's own folder (the settings kxConfig saves, the support file) and the web folders (the
// report icons).
void remove_replacement_leftovers() {
  const std::string root = config_store_root();
  platform::temp_sweep total;
  for (const auto& [folder, subfolders] : {std::pair<std::string, bool>{".", false},
                                           {".\\wwwroot", true},
                                           {root + "\\config", true},
                                           {root + "\\state", false},
                                           {platform::keys_folder(), false},
                                           {stats_log_settings().folder, false}}) {
    const platform::temp_sweep one = platform::remove_leftover_temp_files(folder, subfolders);
    total.removed += one.removed;
    total.failed += one.failed;
  }
  if (total.removed) service_logger()->info("removed {} temporary files left by earlier runs", total.removed);
  if (total.failed)
    service_logger()->warn("{} temporary files left by earlier runs could not be removed", total.failed);
}

}  // namespace

// L3-L5: one worker pool per pass, served by the web listener until the policy event is set.
// config.xml as read by start-up step 21, kept for the first listener pass.
xml_ptr& first_pass_config_xml() {
  static xml_ptr tree;
  return tree;
}

namespace {

// The first pass decides whether the service can serve at all: without the web listener it was
// configured for it must not run on unseen, so it says why in both logs and stops (exit code 1).
std::atomic<bool> first_pass_pending{false};

void refuse_start(platform::event& shutdown, const std::string& why) {
  const std::string text = "The web interface could not be started: " + why + " The service stops.";
  service_logger()->error("{}", text);
  service_logger()->flush();
  platform::event_log_report(1, 0xC0000005, text);
  service_shell_set_exit_code(1);
  shutdown.set();
}

platform::event* first_pass_shutdown = nullptr;

unsigned first_pass_checked_setup(const xml_obj* config, MemQ& messages, web_binding_set& set) {
  const unsigned traps = listener_setup(config, messages, set);
  if (!first_pass_pending.exchange(false) || !first_pass_shutdown) return traps;
  const listener_web_outcome web = listener_last_web_outcome();
  std::string detail = messages.to_string();
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (web.configured && !web.bound)
    refuse_start(*first_pass_shutdown, "none of its " + std::to_string(web.configured) +
                                           " server entries of config.xml could be bound (" + detail + ").");
  else if (web.configured && !web.anyone_admitted)
    refuse_start(*first_pass_shutdown, "the address ranges of config.xml (\"iprange\", \"iprangedeny\") let no "
                                       "address connect" + (detail.empty() ? "." : " (" + detail + ")."));
  return traps;
}

bool file_exists(const std::string& designed) {
  std::string native;
  return platform::native_path(designed, native) == 0 && ::access(native.c_str(), F_OK) == 0;
}

}  // namespace

void service_listener_pass(platform::event* policy, platform::event& shutdown) {
  // L1: the bindings of this pass (the web listener takes them at L4); freed with the pass (L5).
  xml_ptr bindings = std::move(first_pass_config_xml());
  std::string unread;
  if (!bindings) bindings = config_read_server_xml(&unread);
  if (!bindings) {
    service_logger()->error(
        "********* bind information not found, not listening for TCP/IP connections. ************");
    // A config.xml that is there but cannot be read holds bindings nobody can see.
    const std::string designed = config_store_root() + "\\config.xml";
    if (first_pass_pending.exchange(false) && file_exists(designed)) {
      refuse_start(shutdown, "config.xml (" + config_server_xml_file() + ") cannot be read: " + unread + ".");
      return;
    }
    bindings.reset(xml_new());
  }
  kx::ThreadpoolDynamic pool;
  try {
    pool.start();
  } catch (const std::exception& e) {
    service_logger()->error("{}", e.what());
  }
  // L4: binds the entries of this config.xml and serves until the policy update (or the stop).
  web_listener::run(pool, policy, bindings.get(), &shutdown);
  if (!pool.shutdown(10000)) service_logger()->error("listener worker pool did not stop within 10000 ms");
}

namespace {

// The task manager's dispatcher on a thread of its own, under the crash guard "taskman"; it
// ends by itself once the shutdown request is set. It keeps its own share of that event: the body
// may leave it behind, still running, when it does not end in time.
std::thread start_taskman_thread(std::shared_ptr<std::promise<void>> ended, std::shared_ptr<platform::event> shutdown) {
  return std::thread([ended, shutdown] {
    {
      fatal_guard guard("taskman");
      dyntask_dispatcher(shutdown.get());
    }
    ended->set_value();
  });
}

}  // namespace

void listener_pass_wait(platform::event* policy, platform::event& shutdown) {
  uint32_t r;
  if (policy)
    r = platform::wait_for_multiple({policy, &shutdown}, false, platform::INFINITE);
  else
    r = platform::wait_for_single(shutdown, platform::INFINITE);
  if (r == platform::WAIT_FAILED) {
    service_logger()->error("listener wait failed - {}", platform::win32_error_message(platform::last_error()));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // no busy loop on a broken wait
  }
}

uint32_t run_listener_loop(platform::event& shutdown, platform::event* policy, const listener_pass& pass) {
  uint32_t passes = 0;
  if (is_set(shutdown)) return passes;
  for (;;) {
    // L1 (the bindings from config.xml) joins here with the settings reader.
    if (policy) policy->reset();
    // L3 (the worker pool) and L4 (the web listener) join here; until then the pass only waits.
    pass(policy, shutdown);
    ++passes;
    if (is_set(shutdown)) break;
  }
  return passes;
}

std::atomic<uint16_t>& report_link_port() {
  static std::atomic<uint16_t> port{13789};
  return port;
}

void service_startup(int, char**, platform::event& shutdown_req) {
  // 1. Random seed and the time zone from the environment.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  ::tzset();

  // 2. COM for this thread.
  bool com_initialised = false;
  com_init_secure(com_initialised);

  // 4. As a service, standard output goes to the runtime log, truncated at every start.
  if (!console_mode()) {
    std::string native;
    if (platform::native_path(".\\logs\\runtime.log", native) == 0) {
      if (!std::freopen(native.c_str(), "w", stdout)) {
        // Nothing to print to: standard output is gone; the service log still works.
        service_logger()->error("runtime log could not be opened - {}",
                                platform::win32_error_message(platform::win32_from_errno(errno)));
      }
    }
  }

  // A restore that was interrupted is completed (or its mere preparation removed) before anything
  // reads the configuration. One that cannot be completed left part of a backup: no start on it.
  if (std::string why; !restore_journal_startup(why)) {
    const std::string text = "The service does not start: " + why;
    service_logger()->flush();
    platform::event_log_report(1, 0xC0000005, text);
    service_shell_set_exit_code(1);
    shutdown_req.set();
    com_uninit(com_initialised);
    return;
  }

  // Temporary files of replacements that an earlier run did not finish (it crashed or was killed),
  // before anything of this run writes.
  remove_replacement_leftovers();

  // 5. Domain-controller check; 6. event-log source.
  domain_controller_check();
  eventlog_register_source(program_folder());
  // 7. The gauge styles; the dashboards go on without gauge pictures when the file is missing or broken.
  if (!gauges_load_definitions()) service_logger()->error("********* gauges config file is corrupt.************");

  // 8. The credentials database (it logs its own failure line; the service goes on without it).
  static std::atomic<bool> credentials_loaded{false};
  credentials_loaded = credentials_db_startup();
  credential_logon_install_owner_resolver();
  // What the pages' system values read of the start-up.
  tpl_startup_facts().domain_controller = [] { return dc_restricted.load(); };
  tpl_startup_facts().credentials_loaded = [] { return credentials_loaded.load(); };
  // 9. The MIB database (it logs its own failure line; the SNMP tools are then unavailable).
  mibdb_service_start();

  // Monitor records get their probes from the monitors library.
  install_probe_table();
  // External programs of the process probes are ended when the service stops.
  mon_set_process_abort_event(&shutdown_req);
  install_alert_routines();
  // A deleted monitor's threshold history goes with its file.
  config_set_history_forget(threshold_history_forget);
  // Hierarchy edits reach the listings of schedules and profiles and the templates' data sources.
  config_changeset_hooks_table() = {config_listing_of, rpt_template_remove_object_hook};

  // Maintenance schedules plan their window tasks while the store loads; the report link's senders;
  // the network-scan updates that removals fill; task waits end on the shutdown request.
  periodic_tasks_install_routines();
  rpt_delivery_install_routines();  // scheduled reports plan their delivery tasks as they load
  periodic_tasks_set_shutdown_event(&shutdown_req);
  rpt_link_install();
  // The dashboard data asks the report link for its charts' render.
  dashboard_report_hooks_get() = {
      [](int64_t session, int64_t event, int64_t reader, const xml_obj* request) {
        return rpt_send_render(session, event, 0, request, reader, nullptr);
      },
      [](xml_obj* request) { rpt_add_unit_settings(request, true); }};
  // The report browser renders through the report link and mails through the delivery task.
  report_browser_hooks_get() = {
      [](int64_t session, int64_t event, int64_t reader, bool preview, const xml_obj* request) {
        return rpt_send_render(session, event, static_cast<uint8_t>(preview ? 1 : 0), request, reader, nullptr);
      },
      [](xml_obj* request) { rpt_add_unit_settings(request, true); }, rpt_browser_email_schedule};
  // The dashboard items of state and detail.
  dashboard_status_items_install();
  dashboard_detail_items_install();
  dashboard_stat_items_install();
  dashboard_content_items_install();
  // The mailed availability report's layout comes from the quick report builders.
  alert_report_hooks_table() = alert_report_layout_builders();
  netscan_pending_updates_create();
  // The monitor simulator reads the alert actions that apply to a monitor.
  monitor_simulator_set_alert_source([](int64_t monitor_id) {
    std::vector<sim_alert_action> out;
    for (alert_list_entry& e : alert_list_for_monitor(monitor_id))
      out.push_back({std::move(e.action), e.bad_enabled, e.good_enabled});
    return out;
  });
  netscan_install_store_hooks();
  periodic_task_hooks_table().monrec_recommend_for_address = monrec_recommend_for_address;

  // 11. The configuration store, kind after kind, with its cross-checks (and the settings upgrade).
  {
    MemQ messages(4080);
    config_load_store(&messages, nullptr);
    if (!messages.empty()) {
      const std::string text = messages.to_string();
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputs("---------------------------------------------\n", stdout);
      std::fflush(stdout);
    }
  }
  // 12. Monitors of one target spread over the start order when asked for.
  if (runtime_event_switch_on(runtime_event_proctrace)) log_line("process started");
  int64_t disperse = 0;
  if (quirks_get("monitoring.loader.disperse", disperse) && disperse >= 1) config_index_monitors_by_target();

  // 14. The policy update event, set by the configuration tool when the bindings changed.
  std::unique_ptr<platform::event> policy = create_named_event(true, false, policy_update_event_name);

  // 17. config.xml for the TLS server credentials (step 19 takes its "sslcertificate").
  xml_ptr server_xml = config_read_server_xml();
  // 19. The web listener's certificate; without it HTTPS stays unavailable and the service goes on.
  const xml_obj* cert_node = server_xml ? xml_find_child(server_xml.get(), "sslcertificate") : nullptr;
  if (ssl_load_server_cert(tls_server_credentials(), cert_node) != 0)
    service_logger()->error("********* ssl is not available, certificate could not be loaded ************");
  server_xml.reset();

  // 18. The override style sheets exist, empty unless the administrator wrote them.
  create_if_missing(".\\wwwroot\\cfg\\override.css");
  create_if_missing(".\\wwwroot\\stats\\override.css");

  // 20. A fresh statistics file; without one, every append reports its loss.
  stats_log_open();

  // 21. config.xml again: its report link port, and the bindings of the first listener pass.
  first_pass_config_xml() = config_read_server_xml();
  report_link_port() = report_port_from_config(first_pass_config_xml().get(), report_link_port());

  // The first pass's ports are bound before anything opens an outgoing connection: a probe's local
  // port in the ephemeral range could otherwise take a web port first.
  listener_bindings_install();
  first_pass_shutdown = &shutdown_req;
  first_pass_pending = true;
  web_listener_hooks_get().setup = first_pass_checked_setup;
  trap_alerts_install();
  if (first_pass_config_xml()) web_listener::bind_ahead(first_pass_config_xml().get());

  // 22. The periodic tasks ("discovery" joins with its subsystem), then "emailkeepalive".
  if (!periodic_tasks_queue(static_cast<uint32_t>(std::time(nullptr)), &shutdown_req))
    service_logger()->error("periodic tasks could not all be queued");
  discovery_manager_global().enable(&shutdown_req);
  dyntask_lock();
  if (!dyntask_schedule("discovery", discovery_task, nullptr, &discovery_manager_global(),
                        static_cast<uint32_t>(std::time(nullptr)), 0, false, 0))
    service_logger()->error("periodic task discovery could not be queued");
  if (!dyntask_schedule("emailkeepalive", emailkeepalive_task, nullptr, nullptr, 0, 900, false, 0))
    service_logger()->error("periodic task emailkeepalive could not be queued");
  dyntask_unlock();

  // The page templates: the main files in their order, then the folder; edited files reload. The
  // alert texts' token template joins them.
  tpl_register_file("tokens.t");
  if (!tpl_startup_load()) service_logger()->error("no template files found in .\\internal\\templates");
  std::thread template_watcher = tpl_start_watcher(&shutdown_req);

  // 23. The telemetry agent link, before any probe can wait for its results; best effort.
  kx_vozi::InitVozi();

  // 24. The scheduler, with the one-time polling-delay notice.
  scheduler_settings().polling_delay_notice = exceeded_mail_thread;
  scheduler_settings().daily_maintenance = internal_maintenance_guarded;
  // The failures under way at the last run's end go on from where their alerting was.
  alert_steps_resume(static_cast<uint32_t>(std::time(nullptr)));
  maintenance_hold_open_windows(static_cast<uint32_t>(std::time(nullptr)));
  scheduler_restart();

  // 25. The task manager thread.
  auto taskman_ended = std::make_shared<std::promise<void>>();
  std::future<void> taskman_done = taskman_ended->get_future();
  std::thread taskman = start_taskman_thread(taskman_ended, service_stop_request());
  // Then the start notice on a thread of its own; the stop waits for it only briefly (below).
  auto notice_ended = std::make_shared<std::promise<void>>();
  std::future<void> notice_done = notice_ended->get_future();
  std::thread start_notifier([notice_ended] {
    start_notice_thread();
    notice_ended->set_value();
  });

  // The web server's resources in their order, sealed before the first pass; the passes read
  // their bindings through the service's reader.
  // 15. The route tables of "/cfg/cgi" and "/stats/cgi" take their places in the chain.
  auto cfg_routes = std::make_unique<cgi_route_table>();
  cfg_routes->prefix = "/cfg/cgi";
  build_cgi_route_table(*cfg_routes);
  cgi_route_set_handler(*cfg_routes, "monitors", "snmpassist", cgi_monitors_snmpassist);
  cgi_route_set_handler(*cfg_routes, "monitors", "emailtrip", cgi_monitors_emailtrip);
  cgi_route_set_handler(*cfg_routes, "monitors", "sqlwiz", cgi_monitors_sqlwiz);
  cgi_route_set_handler(*cfg_routes, "monitors", "sqlpreview", cgi_monitors_sqlpreview);
  cgi_route_set_handler(*cfg_routes, "monitors", "gwmiwiz", cgi_monitors_gwmiwiz);
  cgi_route_set_handler(*cfg_routes, "monitors", "wmirc", cgi_monitors_wmirc);
  cgi_route_set_handler(*cfg_routes, "monitors", "addserver", cgi_monitors_addserver);
  cgi_route_set_handler(*cfg_routes, "devices", "manage", cgi_devices_manage);
  cgi_route_set_handler(*cfg_routes, "devices", "msgs", cgi_devices_msgs);
  cgi_route_set_handler(*cfg_routes, "devices", "sublist", cgi_devices_sublist);
  cgi_route_set_handler(*cfg_routes, "devices", "unmanaged", cgi_devices_unmanaged);
  cgi_route_set_handler(*cfg_routes, "device", "v9upgrade", cgi_device_v9upgrade);
  cgi_route_set_handler(*cfg_routes, "device", "discover", cgi_device_discover);
  cgi_route_set_handler(*cfg_routes, "devices", "scanlist", cgi_devices_scanlist);
  cgi_route_set_handler(*cfg_routes, "devices", "scancontinue", cgi_devices_scancontinue);
  cgi_route_set_handler(*cfg_routes, "monitors", "addwiz", cgi_monitors_addwiz);
  scan_feed_set_stop_event(&shutdown_req);
  wmirc_obj::set_lister(wmirc_list_resources);
  wmirc_obj::instance();
  auto stats_routes = std::make_unique<cgi_route_table>();
  stats_routes->prefix = "/stats/cgi";
  build_stats_route_table(*stats_routes);
  webresource_chain_build(webresource_chain_get(), cfg_routes.release(), stats_routes.release());
  login_pages_install();
  signin_throttle_keep_in(platform::keys_folder() + "\\signin_addresses");
  tools_control_hooks() = {service_recovery_run, platform::system_reboot, win32_error_text};
  // Services are stopped in the order this machine's service manager knows them to depend on each other.
  service_recovery_set_dependency_source(service_recovery_manager_dependencies);
  site_pages_hooks().recycle_globalrecs = netscan_recycle_globalrecs;
  alert_test_hooks() = {[](const char* text, MemQ& out, tpl_context& context, config_obj* monitor, config_obj* action) {
                          return expand_alert_tokens(text, out, context, nullptr, monitor, action);
                        },
                        alert_now_provider};
  // The credential test runs its checks on a tactic pool.
  creds_test_install();

  // The dashboards' shared cells are kept current from now on, the home dashboard's first.
  dashboard_shared_cells_keeper_start(dashboard_warm_home_cells);
  status_rows_keeper_start(status_warm_groups_view);  // and the groups view's replies

  // The start-up is on record before the service starts serving.
  service_logger()->flush();
  run_listener_loop(shutdown_req, policy.get(), service_listener_pass);
  // Connections still open (idle keep-alive ones) close with the service.
  web_connections_stop();
  // Page jobs report into sessions of the store: they end before anything of it goes.
  if (const int jobs = page_jobs_running()) {
    service_logger()->info("waiting for {} page jobs to end", jobs);
    service_logger()->flush();
  }
  // Set by every bounded wait below that gave up: the process then must not tear down what those
  // threads still use (main ends it without the static teardown).
  bool left_running = false;
  if (!page_jobs_wait(30000)) {
    service_logger()->error("page jobs still running after 30000 ms");
    left_running = true;
  }
  dashboard_shared_cells_keeper_stop();
  status_rows_keeper_stop();
  scan_feed_set_stop_event(nullptr);

  // S1. The stop notice and the telemetry link; a config.xml tree still held is freed.
  stop_notice();
  kx_vozi::ShutdownVozi();
  first_pass_config_xml().reset();
  // The discovery manager's loop ends before the task manager stops.
  if (!discovery_manager_global().stop(10000)) {
    service_logger()->error("discovery task did not stop within 10000 ms");
    left_running = true;
  }
  // S2. Cancel the periodic tasks. Their waits are on the shutdown request, which the stop set; the
  // body's end frees that event, so the running ones end before the body goes on.
  dyntask_lock();
  dyntask_shutdown();
  dyntask_unlock();
  if (!dyntask_wait_threads(10000)) {
    service_logger()->error("periodic tasks still running after 10000 ms");
    left_running = true;
  }

  // S4. The scheduler, and with it every probe, ends before the statistics file closes.
  scheduler_stop(300000);
  if (const int32_t runs = probes_running().load(); runs > 0) {
    service_logger()->error("the scheduler did not stop within 300000 ms: {} probe runs still under way", runs);
    left_running = true;
  }
  // The probe threads end and are joined; after a stop that gave up on a run, only briefly.
  if (const size_t threads = probe_pool_stop(left_running ? 1000 : 10000)) {
    service_logger()->error("{} probe threads were still running at the stop", threads);
    left_running = true;
  }
  // No alert starts after the probes: the stop gives the ones still going a short while (a relay
  // that does not answer may hold one for minutes), then says which are left.
  if (!worker_threads_wait(10000)) left_running = true;
  alert_log_unfinished();
  // The failing monitors' alert steps, for the next start (the probes have ended: they are final).
  alert_steps_keep_final();
  // S5. Close the policy update event.
  policy.reset();
  // S6. Free the TLS server credentials.
  tls_server_credentials().release();
  tls_server_credentials().cert_settings.clear();
  // S7. The statistics file closes after its producers (the probes) have stopped.
  {
    kx::critical_section_lock hold(stats_log_lock());
    if (stats_log_is_open() && !stats_log_close(0, stats_reason_stop))
      stats_log_tell(static_cast<uint32_t>(std::time(nullptr)),
                     "failed to properly close stats file (data loss may occur)");
  }
  // S8. Everything that ends on the shutdown request ends now.
  shutdown_req.set();
  if (template_watcher.joinable()) template_watcher.join();
  // S9. The network scan's last changes reach its file.
  {
    config_ref scan = cfg_singleton_get(KX6_NETWORKSCAN_TYPEID);
    kx6_networkscan_obj::save_if_changed(dynamic_cast<kx6_networkscan_obj*>(scan.get()));
  }
  // The dispatcher ends on it; a bounded wait, so a stuck task thread cannot hold the stop.
  if (taskman_done.wait_for(std::chrono::milliseconds(10000)) == std::future_status::ready) {
    taskman.join();
    // Under the store's write lock, like every other use of the table.
    config_lock_wait_write();
    netscan_pending_updates_free();
    config_lock_done_writing();
  } else {
    service_logger()->error("task manager did not stop within 10000 ms");
    taskman.detach();
    left_running = true;
  }
  // A start notice still waiting on a silent relay does not hold the stop.
  if (notice_done.wait_for(std::chrono::milliseconds(10000)) == std::future_status::ready) {
    start_notifier.join();
  } else {
    service_logger()->error("the start notice was still being sent after 10000 ms at the stop");
    start_notifier.detach();
    left_running = true;
  }
  // S11, its gauge part: the definitions and the canvas's caches, now that no page paints.
  gauges_free_definitions();
  // A discovery's probes still running would use OpenSSL and curl while the exit tears them down.
  if (!tactic_items_settle(10000)) {
    service_logger()->error("discovery probes still running after 10000 ms at the stop");
    left_running = true;
  }
  if (left_running) {
    service_logger()->error("the service ends with work still running on its threads (above): the process "
                            "exits without tearing down what they use");
    threads_left_at_stop().store(true);
  }
  // The files a mass change swapped out go with the service rather than lie until its next start.
  file_replace_drop_spares();
  // S10.
  service_logger()->info("************* process exit ************");
  std::this_thread::sleep_for(std::chrono::milliseconds(startup_options().exit_wait_ms));
  if (runtime_event_switch_on(runtime_event_proctrace))
    log_line("process ended\r\n---------------------------------------");
  // S11: the logging shut-down is the program's last step (main), after the last line it logs.
  // S13. The credential store goes with its secrets wiped, after every user of it has ended.
  config_lock_wait_write();
  credentials_db_close();
  config_lock_done_writing();
  // S14. The MIB database, now that its users (probes, pages, trap handling) have ended.
  mibdb_service_stop();
  // S15.
  com_uninit(com_initialised);
}
