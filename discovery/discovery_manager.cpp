#include "discovery/discovery_manager.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/digest.h"
#include "base/json_escape.h"
#include "base/local_time.h"
#include "base/logger.h"
#include "base/memq.h"
#include "config/record_file.h"
#include "discovery/manager/engine_client.h"
#include "discovery/manager/event_rx.h"
#include "platform/paths.h"
#include "platform/waitable.h"

namespace {

constexpr uint32_t WM_QUIT = 0x0012;

// The tree a run's end notice carries to say why it ended without its topology.
xml_ptr ended_because(const char* text) {
  xml_ptr tree(xml_new());
  xml_set_value(tree.get(), "errortext", text);
  return tree;
}

uint32_t clock_now() { return uint32_t(std::time(nullptr)); }
uint32_t discovery_manager_now(uint32_t (*now)()) { return now ? now() : clock_now(); }

struct status_key {
  const char* key;
  const char* element;
};
constexpr status_key status_keys[] = {
    {"status", "MainStatusText"},     {"substatus", "SubStatusStatusText"}, {"progress", "MainProgressLevel"},
    {"subprogress", "SubProgressLevel"}, {"progressmax", "MainProgressMax"}, {"subprogressmax", "SubProgressMax"},
    {"snmpsent", "SNMPSent"},         {"snmprecd", "SNMPRecd"},            {"icmpsent", "ICMPSent"},
    {"icmprecd", "ICMPRecd"},         {"subnetcount", "SubnetCount"},      {"nodecount", "NodeCount"},
    {"routercount", "RouterCount"},   {"switchcount", "SwitchCount"},
};

uint32_t checksum_of(const std::string& text) { return crc32_compute(text.data(), text.size(), 0xFFFFFFFFu); }

std::string escaped(const char* text) {
  MemQ_tk out(256);
  json_escape_string(out, text ? text : "");
  return out.to_string();
}

class workitem_start final : public vh_discovery_workitem {
 public:
  workitem_start(xml_ptr request, vh_discovery_appnotify* sink) : request_(std::move(request)), sink_(sink) {
    if (sink_) sink_->add_ref();
  }
  void run(discovery_manager& m) override {
    m.cancel_main();
    m.start_discovery(request_.get(), sink_);
  }

 private:
  ~workitem_start() override {
    if (sink_) sink_->release();
  }
  xml_ptr request_;
  vh_discovery_appnotify* sink_;
};

class workitem_stop final : public vh_discovery_workitem {
 public:
  void run(discovery_manager& m) override { m.cancel_main(); }
};

}  // namespace

std::string discovery_status_text(const xml_obj* progress) {
  std::string out;
  for (const status_key& k : status_keys) {
    out += k.key;
    out += ":'";
    out += escaped(xml_value_text(progress, k.element));
    out += "',";
  }
  return out;
}

std::string discovery_initial_status_text() {
  return "status:'" + escaped("Initializing Discovery Engine") + "',substatus:'" + escaped("") +
         "',progress:'0',subprogress:'0',progressmax:'0',subprogressmax:'0',snmpsent:'0',snmprecd:'0',"
         "icmpsent:'0',icmprecd:'0',subnetcount:'0',nodecount:'0',routercount:'0',switchcount:'0',";
}

void vh_discovery_appnotify_printf::notify(discovery_manager& m, int kind, const xml_obj* tree) {
  switch (kind) {
    case DISCOVERY_PROGRESS:
      m.trace(std::string("vh_discovery_appnotify::progress(...) =\n{") + xml_get_text(tree, ".json", "status:''") +
              "utc:'" + xml_get_text(tree, ".utc", "") + "." + xml_get_text(tree, ".part", "0") + "'}\n--\n");
      break;
    case DISCOVERY_COMPLETE: m.trace("vh_discovery_appnotify::complete\n"); break;
    case DISCOVERY_CANCELLED: m.trace("vh_discovery_appnotify::cancel\n"); break;
    case DISCOVERY_SHUTTING_DOWN: m.trace("vh_discovery_appnotify::shutdown\n"); break;
  }
}

void discovery_manager::trace(const std::string& text) const {
  static std::mutex file_lock;
  std::string native;
  if (platform::native_path(log_folder_ + "\\VHDiscoveryEngine_log.txt", native) != 0) return;
  const std::string stamp = local_time_text(std::time(nullptr), "[%Y-%m-%d %H:%M:%S] ");
  std::lock_guard<std::mutex> g(file_lock);
  if (FILE* f = std::fopen(native.c_str(), "ab")) {
    std::fputs(stamp.c_str(), f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

discovery_manager::discovery_manager(std::string program_folder)
    : program_folder_(std::move(program_folder)),
      work_(platform::event::create(true, false)),
      idle_(platform::event::create(true, true)) {
  log_folder_ = program_folder_;
  while (!log_folder_.empty() && (log_folder_.back() == '\\' || log_folder_.back() == '/')) log_folder_.pop_back();
  log_folder_ += "\\logs";
}

discovery_manager::~discovery_manager() {
  for (vh_discovery_workitem* item : queue_) item->release();
  for (vh_discovery_appnotify* sink : listeners_) sink->release();
}

void discovery_manager::enable(platform::event* stop_handle) {
  kx::critical_section_lock g(lock_);
  stop_handle_ = stop_handle;
  stop_requested_ = false;
  enabled_ = true;
}

bool discovery_manager::stop(uint32_t wait_ms) {
  {
    kx::critical_section_lock g(lock_);
    stop_requested_ = true;
    work_->set();
  }
  const bool ended = platform::wait_for_single(*idle_, wait_ms) == platform::WAIT_OBJECT_0;
  kx::critical_section_lock g(lock_);
  enabled_ = false;
  // The stop handle may go with the service; nothing waits on it any more.
  if (ended) stop_handle_ = nullptr;
  return ended;
}

bool discovery_manager::begin_status() {
  const uint32_t now = discovery_manager_now(now_);
  kx::critical_section_lock g(lock_);
  if (running_) return false;
  status_ = discovery_initial_status_text();
  checksum_ = checksum_of(*status_);
  version_seconds_ = now - 1;
  version_count_ = 0;
  running_ = true;
  return true;
}

bool discovery_manager::queue_start(xml_ptr& request, vh_discovery_appnotify* sink) {
  kx::critical_section_lock g(lock_);
  if (!enabled_) return false;
  queue_.push_back(new workitem_start(std::move(request), sink));
  work_->set();
  return true;
}

bool discovery_manager::queue_stop() {
  kx::critical_section_lock g(lock_);
  running_ = false;
  queue_.push_back(new workitem_stop());
  work_->set();
  return true;
}

void discovery_manager::refuse_start(vh_discovery_appnotify* sink, const char* why) {
  set_running(false);
  if (sink) sink->notify(*this, DISCOVERY_CANCELLED, ended_because(why).get());
}

bool discovery_manager::add_listener(vh_discovery_appnotify* sink) {
  if (!sink) return false;
  sink->add_ref();
  kx::critical_section_lock g(lock_);
  listeners_.push_back(sink);
  return true;
}

bool discovery_manager::get_status_if_newer(uint32_t seconds, uint32_t count, std::string& text,
                                            uint32_t& out_seconds, uint32_t& out_count) {
  text.clear();
  out_seconds = out_count = 0;
  kx::critical_section_lock g(lock_);
  if (!status_) return false;
  const uint64_t stored = (uint64_t(version_seconds_) << 32) | version_count_;
  if (stored <= ((uint64_t(seconds) << 32) | count)) return false;
  text = *status_;
  out_seconds = version_seconds_;
  out_count = version_count_;
  return true;
}

bool discovery_manager::running() {
  kx::critical_section_lock g(lock_);
  return running_;
}

uint32_t discovery_manager::start_time() {
  kx::critical_section_lock g(lock_);
  return start_time_;
}

void discovery_manager::set_running(bool on) {
  kx::critical_section_lock g(lock_);
  running_ = on;
}

void discovery_manager::on_progress(const std::string& file_name, const std::string& progress_xml) {
  if (!discovery_is_main_file(file_name)) return;
  xml_ptr tree = bstr_to_xml_tree(progress_xml);
  if (!tree) return;
  const std::string text = discovery_status_text(tree.get());
  const uint32_t sum = checksum_of(text);
  const uint32_t now = discovery_manager_now(now_);
  uint32_t part = 0;
  {
    kx::critical_section_lock g(lock_);
    if (status_ && checksum_ == sum) return;
    status_ = text;
    checksum_ = sum;
    if (now == version_seconds_) {
      part = version_count_++;
    } else {
      version_seconds_ = now;
      version_count_ = 0;
    }
  }
  xml_add_value(tree.get(), ".json", text.c_str());
  xml_add_value(tree.get(), ".utc", std::to_string(now).c_str());
  xml_add_value(tree.get(), ".part", std::to_string(part).c_str());
  notify(DISCOVERY_PROGRESS, tree.get());
}

void discovery_manager::notify(int kind, const xml_obj* tree) {
  std::vector<vh_discovery_appnotify*> copy;
  {
    kx::critical_section_lock g(lock_);
    for (vh_discovery_appnotify* sink : listeners_) {
      sink->add_ref();
      copy.push_back(sink);
    }
    if (kind != DISCOVERY_PROGRESS) {
      for (vh_discovery_appnotify* sink : listeners_) sink->release();
      listeners_.clear();
      running_ = false;
    }
  }
  for (vh_discovery_appnotify* sink : copy) {
    sink->notify(*this, kind, tree);
    sink->release();
  }
}

bool discovery_manager::pump_enter(int32_t id, platform::window_handle window, std::optional<xml_ptr>& early) {
  kx::critical_section_lock g(lock_);
  if (auto it = early_.find(id); it != early_.end()) {
    early = std::move(it->second.second);
    early_.erase(it);
    return false;
  }
  return pump_table_.emplace(id, window).second;
}

void discovery_manager::pump_leave(int32_t id) {
  kx::critical_section_lock g(lock_);
  pump_table_.erase(id);
}

void discovery_manager::pump_expect(const void* owner) {
  kx::critical_section_lock g(lock_);
  ++expecting_[owner];
}

void discovery_manager::pump_forget(const void* owner) {
  std::vector<xml_ptr> drop;
  kx::critical_section_lock g(lock_);
  if (auto it = expecting_.find(owner); it != expecting_.end() && --it->second <= 0) expecting_.erase(it);
  for (auto it = early_.begin(); it != early_.end();) {
    if (it->second.first == owner) {
      drop.push_back(std::move(it->second.second));
      it = early_.erase(it);
    } else {
      ++it;
    }
  }
}

void discovery_manager::pump_deliver(int32_t id, xml_ptr tree, const void* owner) {
  platform::window_handle window = 0;
  {
    kx::critical_section_lock g(lock_);
    auto it = pump_table_.find(id);
    if (it == pump_table_.end()) {
      // Its run has not entered the id yet: keep the notice for it; nobody waits otherwise.
      if (expecting_.count(owner) && !early_.count(id)) early_.emplace(id, std::make_pair(owner, std::move(tree)));
      return;
    }
    window = it->second;
    // Posted under the lock, so the window cannot go between the look-up and the post.
    xml_obj* payload = tree.release();
    if (!platform::post_message(window, WM_QUIT, 0, payload, [](void* p) { xml_free(static_cast<xml_obj*>(p)); }))
      xml_free(payload);
  }
}

void discovery_manager::cancel_main() {
  if (!engine_) return;
  vhd::VARIANT_BOOL ok = 0;
  engine_->CancelMyDiscoveries(vhd::VARIANT_TRUE, vhd::VARIANT_FALSE, vhd::VARIANT_FALSE, &ok);
}

bool discovery_manager::start_discovery(const xml_obj* request, vh_discovery_appnotify* sink) {
  {
    kx::critical_section_lock g(lock_);
    start_time_ = discovery_manager_now(now_);
  }
  if (!shared_sink_) shared_sink_ = snmplib::ref_ptr<vhd::IVHDiscoveryNotify>::adopt(new CEventRx(*this));
  if (!engine_) {
    // No engine: the sink hears "cancelled" and running is cleared, so a new start can begin.
    service_logger()->error("the discovery engine VHDiscoveryEngine12 could not be started (not registered, or it "
                            "ended at once): the discovery was not run");
    add_listener(sink);
    notify(DISCOVERY_CANCELLED, ended_because("The discovery engine could not be started, so nothing was searched; "
                                              "the service's log says more.").get());
    return false;
  }
  vhd::VARIANT_BOOL on = vhd::VARIANT_FALSE;
  if (platform::SUCCEEDED(engine_->IsMyDiscoveryRunning(&on)) && on) {
    vhd::VARIANT_BOOL ok = 0;
    engine_->CancelMyDiscoveries(vhd::VARIANT_TRUE, vhd::VARIANT_FALSE, vhd::VARIANT_FALSE, &ok);
  }
  vhd::VHDiscoveryParameters p;
  discovery_fill_parameters(request, false, log_folder_, p);
  trace("-- vh_discovery_tk :: start ...\n" + p.IPAddressRangeXML + "\n-- vh_discovery_tk :: end\n");
  if (subscribed_ && subscription_ != 0) {
    vhd::VARIANT_BOOL ok = 0;
    engine_->UnsubscribeToDiscoveryEvents("", subscription_, &ok);
  }
  add_listener(sink);
  int32_t id = 0;
  vhd::VARIANT_BOOL started = 0;
  const platform::HRESULT hr = engine_->StartDiscovery(&p, shared_sink_.get(), &subscription_, &id, &started);
  const bool ok = platform::SUCCEEDED(hr) && started == vhd::VARIANT_TRUE;
  subscribed_ = true;
  if (ok) {
    set_running(true);
  } else {
    service_logger()->error("the discovery engine did not start the discovery (result 0x{:08X}, started {})",
                            uint32_t(hr), started == vhd::VARIANT_TRUE);
    notify(DISCOVERY_CANCELLED,
           ended_because("The discovery engine did not start the discovery; the service's log says more.").get());
  }
  return ok;
}

void discovery_manager::drop_engine() {
  engine_.reset();
  subscribed_ = false;
}

void discovery_manager::connect(bool& ok) {
  ok = false;
  drop_engine();
  set_running(false);
  engine_ = discovery_create_engine();
  if (!engine_) return;
  ok = true;
  vhd::VARIANT_BOOL on = vhd::VARIANT_FALSE;
  bool found = false;
  if (platform::SUCCEEDED(engine_->IsMyDiscoveryRunning(&on)) && on) {
    found = true;
    auto sink = snmplib::ref_ptr<CEventRx>::adopt(new CEventRx(*this));
    if (platform::SUCCEEDED(engine_->SubscribeToDiscoveryEvents("", sink.get(), &subscription_))) subscribed_ = true;
  }
  set_running(found);
}

bool discovery_manager::run() {
  std::vector<platform::waitable*> objects;
  {
    kx::critical_section_lock g(lock_);
    if (!enabled_) return false;
    if (stop_handle_) objects.push_back(stop_handle_);
  }
  objects.push_back(work_.get());
  bool quit = false;
  auto window = platform::message_window::create([&quit](uint32_t message, uintptr_t, void* payload) {
    if (payload) xml_free(static_cast<xml_obj*>(payload));
    if (message == WM_QUIT) quit = true;
  });
  std::deque<vh_discovery_workitem*> local;
  bool ok = false;
  connect(ok);
  for (;;) {
    const uint32_t r = platform::wait_for_messages_or(objects, check_ms_);
    if (r == platform::WAIT_OBJECT_0 + objects.size()) {
      while (!quit && platform::dispatch_one_message()) {
      }
      if (quit) break;
      continue;
    }
    if (stop_handle_ && r == platform::WAIT_OBJECT_0) break;
    if (engine_) {
      vhd::VARIANT_BOOL on = vhd::VARIANT_FALSE;
      if (platform::FAILED(engine_->IsMyDiscoveryRunning(&on))) {
        // The engine is gone: every listener hears it once; the next item reconnects.
        bool was_running = false;
        {
          kx::critical_section_lock g(lock_);
          was_running = running_;
        }
        if (was_running)
          service_logger()->error("the discovery engine ended during a discovery: the discovery is lost, the next "
                                  "one starts the engine again");
        notify(DISCOVERY_SHUTTING_DOWN,
               ended_because("The discovery engine ended before the discovery completed; start it again.").get());
        {
          kx::critical_section_lock g(lock_);
          running_ = false;
        }
        for (vh_discovery_workitem* item : local) item->release();
        local.clear();
        drop_engine();
      } else if (r == platform::WAIT_TIMEOUT) {
        continue;
      }
    }
    bool keep = true;
    {
      kx::critical_section_lock g(lock_);
      keep = !stop_requested_;
      while (!queue_.empty()) {
        local.push_back(queue_.front());
        queue_.pop_front();
      }
      work_->reset();
    }
    if (!keep) break;
    if (local.empty()) continue;
    if (!engine_) connect(ok);
    while (!local.empty()) {
      vh_discovery_workitem* item = local.front();
      local.pop_front();
      item->run(*this);
      item->release();
    }
  }
  if (engine_) {
    if (subscribed_) {
      vhd::VARIANT_BOOL done = 0;
      engine_->UnsubscribeToDiscoveryEvents("", subscription_, &done);
    }
    drop_engine();
  }
  for (vh_discovery_workitem* item : local) item->release();
  return true;
}

void discovery_task(void* user) {
  auto* manager = static_cast<discovery_manager*>(user);
  if (!manager || !discovery_register_class_objects()) return;
  manager->idle_reset();
  manager->run();
  discovery_revoke_class_objects();
  manager->idle_set();
}

discovery_manager& discovery_manager_global() {
  // Never destroyed: the task thread and the engine's reader thread may outlive main.
  static discovery_manager* manager = new discovery_manager(config_store_root());
  return *manager;
}

bool discovery_begin_status() { return discovery_manager_global().begin_status(); }
bool discovery_queue_stop() { return discovery_manager_global().queue_stop(); }
bool discovery_get_status_if_newer(uint32_t seconds, uint32_t count, std::string& text, uint32_t& out_seconds,
                                   uint32_t& out_count) {
  return discovery_manager_global().get_status_if_newer(seconds, count, text, out_seconds, out_count);
}
void discovery_on_progress(const std::string& file_name, const std::string& progress_xml) {
  discovery_manager_global().on_progress(file_name, progress_xml);
}
