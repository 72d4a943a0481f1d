/*
 * Writes the service's state as XML text and sends it to the default connection from a scheduled
 * task. build_info_document reads counters, process times, queue and palettes at the moment of the
 * call, and push_info_task sends the wrapped result. The flags travel in the task's user pointer,
 * which the task can rewrite for its next run.
 */
#include "reporting/rpt_info.h"

#include "base/taskman.h"
#include "base/xml.h"
#include "clients/rpt_bridge_session.h"
#include "platform/machine_facts.h"
#include "reporting/palette_registry.h"
#include "reporting/rpt_commands.h"
#include "reporting/rpt_job_queue.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace {

std::string num(int64_t v) { return std::to_string(v); }

// Answers of "cinfo.1" are not looked at.
class reqsink_nowait final : public kx8_rpt_bridge_reqsink {
 public:
  void deliver(uint32_t, int, const char*, uint32_t) override {}
};

}  // namespace

void build_info_document(MemQ& out, uint32_t flags) {
  if (flags & info_runtime) {
    // The three counters are loaded one by one, so a render starting meanwhile can leave old and
    // new values side by side.
    out.append("<rt><seen>" + num(render_rows_seen().load()) + "</seen><start>" + num(render_started_at().load()) +
               "</start><stop>" + num(render_stopped_at().load()) + "</stop>");
    int64_t run = 0, cpu_ms = 0;
    // If either reading fails, all three process elements are left out.
    if (platform::process_run_seconds(run) && platform::process_cpu_milliseconds(cpu_ms)) {
      if (run > 0) out.append("<runtime>" + num(run) + "</runtime>");
      if (cpu_ms > 0) out.append("<cputime>" + num(cpu_ms) + "</cputime>");
      if (run > 0) {
        char avg[64];
        // The CPU time is first cut to whole seconds: 2500 ms over a run of 40 s gives 2 / 40 *
        // 100 = 5.00. The enclosing test keeps run from being 0.
        std::snprintf(avg, sizeof avg, "%.2f", static_cast<double>(cpu_ms / 1000) / static_cast<double>(run) * 100);
        out.append(std::string("<avgcpu>") + avg + "</avgcpu>");
      }
    }
    out.append("</rt>");
  }
  if (flags & info_version) out.append("<ver><major>11</major><minor>2</minor><build>110</build></ver>");
  if (flags & info_queue) {
    out.append("<q>");
    rpt_jobs_write_queue(out);
    out.append("</q>");
  }
  if (flags & info_palettes) {
    out.append("<pals>");
    palette_registry_global().visit([&out](const report_palette& p) {
      out.append("<pal><id>");
      // Names and descriptions are free text, so markup characters in them must be escaped to keep
      // the document well formed.
      xml_escape_text(out, p.name().c_str());
      out.append("</id><desc>");
      xml_escape_text(out, p.description().c_str());
      out.append("</desc></pal>");
    });
    out.append("</pals>");
  }
}

void build_info_message(MemQ& out, uint32_t flags) {
  out.append("<info>");
  build_info_document(out, flags);
  out.append("</info>");
}

void push_info_task(void* user) {
  const uint32_t flags = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user));
  rpt_bridge_session* session = rpt_default_connection_acquire();
  if (!session) {
    // Nobody to tell: a periodic push ends here.
    dyntask_lock();
    dyntask_record* rec = nullptr;
    if (dyntask_current(rec) && rec) rec->cancelled = true;
    dyntask_unlock();
    return;
  }
  MemQ_tk body(4080);
  build_info_message(body, flags);
  auto* sink = new reqsink_nowait();
  session->send_request("cinfo.1", &body, sink);
  sink->release();
  // Changes the record's flags for the next run. A render's 1 + 4 + 16 = 21 becomes 1; bit 16 goes
  // too, so this happens once.
  if (flags & info_then_runtime_only) {
    dyntask_lock();
    dyntask_record* rec = nullptr;
    if (dyntask_current(rec) && rec)
      rec->user = reinterpret_cast<void*>(static_cast<uintptr_t>(flags & ~uint32_t(2 | 4 | 8 | 16)));
    dyntask_unlock();
  }
  // Balances the reference from rpt_default_connection_acquire.
  session->release();
}

// The delay is turned into an absolute due time in seconds, as the task manager is given a time
// and not a distance.
void rpt_info_schedule(uint32_t flags, uint32_t delay, uint32_t period, int64_t key) {
  dyntask_schedule("rptupdateinfo", push_info_task, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(flags)),
                   static_cast<uint32_t>(std::time(nullptr)) + delay, period, false, key);
}
