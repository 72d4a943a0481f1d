/*
 * Connects the command names of the report link to code and keeps track of the default connection.
 * rpt_register_commands gives a session one handler per table row: three act inside handle, the
 * others pack the request into an rpt_job that is answered later. setdefcon.1 stores its session
 * as the default, which rpt_default_connection_acquire hands out until
 * rpt_default_connection_ended clears it.
 */
#include "reporting/rpt_commands.h"

#include "clients/rpt_bridge_session.h"
#include "reporting/rpt_info.h"
#include "reporting/rpt_job_queue.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Never destroyed, so connection threads still running at process exit can lock it.
std::mutex& defcon_lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}
rpt_bridge_session*& defcon() {
  static rpt_bridge_session* s = nullptr;
  return s;
}

unsigned now_seconds() { return static_cast<unsigned>(std::time(nullptr)); }

class reqsink_nowait final : public kx8_rpt_bridge_reqsink {
 public:
  void deliver(uint32_t, int, const char*, uint32_t) override {}
};

class kx8_rpc_cmd_info final : public kx8_rpt_bridge_cmdsink {
 public:
  void handle(rpt_bridge_session& session, uint32_t sequence, const char*, uint32_t) override {
    MemQ_tk body(4080);
    build_info_message(body, info_all);
    session.send_answer(sequence, true, &body);
  }
};

class kx8_rpc_cmd_defcon final : public kx8_rpt_bridge_cmdsink {
 public:
  void handle(rpt_bridge_session& session, uint32_t sequence, const char*, uint32_t) override {
    {
      std::lock_guard<std::mutex> g(defcon_lock());
      // A later setdefcon.1 simply replaces the session. When the earlier one ends, it no longer
      // matches and the queued jobs stay.
      defcon() = &session;
    }
    session.send_answer(sequence, true, nullptr);
    std::printf("[%u] Connected to Monitoring Services\n", now_seconds());
    std::fflush(stdout);
    MemQ_tk body(4080);
    build_info_message(body, info_all);
    auto* sink = new reqsink_nowait();
    session.send_request("cinfo.1", &body, sink);
    sink->release();
  }
};

class kx8_rpc_cmd_cancel final : public kx8_rpt_bridge_cmdsink {
 public:
  void handle(rpt_bridge_session& session, uint32_t sequence, const char* body, uint32_t length) override {
    // A body shorter than an id cancels nothing, yet the answer below is still a success. memcpy
    // is used because the body need not be aligned for a 64-bit read.
    if (length >= 8) {
      uint64_t id = 0;
      std::memcpy(&id, body, 8);
      rpt_jobs_cancel_report(id);
    }
    session.send_answer(sequence, true, nullptr);
  }
};

// Width codes of the ids: 0 none, 1 four bytes, 2 eight bytes.
uint32_t width_of(uint8_t code) { return code == 1 ? 4 : code == 2 ? 8 : 0; }

class kx8_rpc_cmd_opcode final : public kx8_rpt_bridge_cmdsink {
 public:
  kx8_rpc_cmd_opcode(uint32_t kind, uint8_t first, uint8_t second) : kind_(kind), first_(first), second_(second) {}

  void handle(rpt_bridge_session& session, uint32_t sequence, const char* body, uint32_t length) override {
    // Checked here so that both reads below find their full width: render.1 has codes 1 and 2, so
    // it needs 4 + 8 = 12 bytes.
    if (length < width_of(first_) + width_of(second_)) {
      session.send_answer(sequence, false, nullptr);
      return;
    }
    auto* job = new rpt_job();
    job->kind = kind_;
    // The job keeps the session alive until rpt_job_release gives this reference back.
    session.add_ref();
    job->session = &session;
    job->body.append(body, length);
    job->sequence = sequence;
    if (const uint32_t w = width_of(first_)) job->body.read(&job->first_id, w);  // little endian, low half first
    if (const uint32_t w = width_of(second_)) job->body.read(&job->second_id, w);
    // Ownership passes to the queue, which may already have deleted the job on return, so it must
    // not be touched afterwards.
    rpt_jobs_queue(job);  // answered by the job loop, or dropped at shut-down
  }

 private:
  uint32_t kind_;
  uint8_t first_, second_;
};

struct command_row {
  const char* name;
  int kind;  // -1 info, -2 defcon, -3 cancel, else the job kind
  uint8_t first, second;
};

// The kind goes unchanged into rpt_job, where the job loop switches on it, so the numbers have to
// agree with the rpt_job_ constants.
constexpr command_row command_table[] = {
    {"getinfo.1", -1, 0, 0},        {"setdefcon.1", -2, 0, 0},      {"cancel.1", -3, 0, 0},
    {"render.1", 0, 1, 2},          {"i.today.1", 1, 1, 1},         {"i.search.1", 2, 0, 0},
    {"i.item.xml.1", 3, 2, 2},      {"i.create.xml.1", 4, 0, 0},    {"i.update.xml.1", 5, 0, 0},
    {"i.delete.xml.1", 6, 0, 0},    {"i.addmem.xml.1", 7, 0, 0},    {"i.delmem.xml.1", 8, 0, 0},
    {"c.list.xml.1", 10, 1, 1},     {"c.item.xml.1", 11, 1, 0},     {"c.create.xml.1", 12, 0, 0},
    {"c.update.xml.1", 13, 0, 0},   {"c.delete.xml.1", 14, 0, 0},   {"c.addmem.xml.1", 15, 0, 0},
    {"c.delmem.xml.1", 16, 0, 0},   {"i.create.maint.xml.1", 9, 0, 0}, {"db.roll.1", 17, 0, 0},
    {"db.repair.1", 18, 0, 0},
};

}  // namespace

bool rpt_register_commands(rpt_bridge_session& session) {
  bool all = true;
  for (const command_row& r : command_table) {
    kx8_rpt_bridge_cmdsink* h;
    switch (r.kind) {
      case -1: h = new kx8_rpc_cmd_info(); break;
      case -2: h = new kx8_rpc_cmd_defcon(); break;
      case -3: h = new kx8_rpc_cmd_cancel(); break;
      default: h = new kx8_rpc_cmd_opcode(static_cast<uint32_t>(r.kind), r.first, r.second); break;
    }
    // add_handler stands before the && so that it still runs after an earlier refusal.
    all = session.add_handler(r.name, h) && all;
    h->release();  // the session holds its own reference
  }
  return all;
}

rpt_bridge_session* rpt_default_connection_acquire() {
  std::lock_guard<std::mutex> g(defcon_lock());
  rpt_bridge_session* s = defcon();
  // Taken under the lock: the stored pointer holds no reference, so the session must not be
  // forgotten and freed between reading it and add_ref.
  if (s) s->add_ref();
  return s;
}

bool rpt_default_connection_ended(rpt_bridge_session* session) {
  {
    std::lock_guard<std::mutex> g(defcon_lock());
    // The null test matters when there is no default connection: null would then compare equal and
    // count as a disconnect.
    if (!session || defcon() != session) return false;
    defcon() = nullptr;
  }
  std::printf("[%u] Disconnected from Monitoring Services\n", now_seconds());
  std::fflush(stdout);
  // Called after the lock's scope, as it takes the job-queue lock. It drops the waiting jobs of
  // all sessions and asks a running render to stop.
  rpt_jobs_drop_all();
  return true;
}
