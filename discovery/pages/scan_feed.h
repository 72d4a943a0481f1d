// The scan message feed (devices/msgs): a long-polling request of the scan list page. It answers
// with a small script, "(function(){KX.aux.recvmsg([" items "]);})();", that hands the job queue
// records after the client's "msgpos" to the page, one item per record and the position item
// ("{k:'msgpos',pos:N}") last. With nothing new the request waits on a job queue waiter for up to
// 20 s (and 200 ms more after a wake-up so that a burst arrives in one reply); a client that leaves
// meanwhile gets no reply, and the service's stop ends the wait. No configuration lock is held while
// it waits: the read lock is taken around each look-up of a scan entry, the write lock only to set
// the record's notice flag when the batch saw a scan start that no engine stop cleared.
//
// At most scan_feed_max_waiters requests wait at once; further ones answer at once (the records
// there are, else the position item), so open scan lists cannot hold the web server's whole pool.
// Every text goes through json_escape_string. A status line (kind 1) is the script element that
// calls the parent window's insertStatusline, given as a quoted string item, so that a status line
// cannot break the reply's script and lose the batch. Any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/job_queue.h"
#include "web/server/cgi_dispatch.h"

class MemQ;
namespace platform {
class event;
}

// A status line for the page (the other kinds are the scan workers', netscan_jobs.h).
inline constexpr uint32_t SCAN_FEED_STATUS_LINE = 1;

inline constexpr int scan_feed_max_waiters = 12;
inline constexpr uint32_t scan_feed_wait_ms = 20000;
inline constexpr uint32_t scan_feed_burst_ms = 200;

// "{ k:'statechange',id:'<id>'[,state:'<state>'][,count:'<count>']},\r\n"; null parts are left out.
void scan_feed_write_state(MemQ& out, const char* state, int64_t id, const char* count);
// "{ k:'feedback',id:'<id>',msg:'<message><name>'},\r\n".
void scan_feed_write_feedback(MemQ& out, const char* message, int64_t id, const char* name);

// The items of `batch` in its order (without the position item). Entries are looked up in the
// network scan record under the read lock, which the caller must not hold. Answers whether the
// batch holds an entry's "scanning" that no later engine "Stop" cleared.
bool scan_feed_write_items(MemQ& out, const std::vector<job_record>& batch);
// "{k:'msgpos',pos:<position>}\r\n".
void scan_feed_write_position(MemQ& out, uint32_t position);

// The feed's request handler.
bool cgi_devices_msgs(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);

// The service's stop request (a manual-reset event set at stop), installed at start-up; null: none.
void scan_feed_set_stop_event(platform::event* stop);
// Requests waiting right now (tests, diagnostics).
int scan_feed_waiting();
// The wait of one request, shorter in tests; 0 restores scan_feed_wait_ms.
void scan_feed_set_wait_ms(uint32_t ms);
