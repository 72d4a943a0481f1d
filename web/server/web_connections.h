// The connection set of the web server and the request loop of one connection.
//
// Connections accepted by a pass's accepting threads are held by the thread that accepted them
// (web_connection_group), which answers their quick requests and gives the others to a pool worker.
// Otherwise a connection reaches a pool worker only when its receive queue holds a whole request
// (or input the loop refuses at once), or, over TLS, when input has come (each handshake step runs
// on a worker). New, handshaking (TLS), idle keep-alive and still-arriving connections not held by
// an accepting thread wait in one poll set served by a thread of the web server that outlives the
// listener passes; it hands ready connections to the current pass's pool with try_submitwork, so
// slow clients hold no worker. A connection silent past the idle limit (300 s) is closed, with the
// short reply 408 "Request Timeout" when a request had begun; a new connection that has sent
// nothing, or over TLS has finished its handshake and sent no request, is closed after 20 s. A
// request's head (over TLS, the handshake too) must be whole 20 s after its first byte, however it
// trickles, and its body must come at web_min_body_rate on average from then on; a request past
// that is answered 408 and its connection closed. A worker serves requests while whole ones are
// queued, then parks the connection again. An HTTP/1.1 client that waits for "100 Continue" before
// it sends its body is told so once the head is whole, wherever the connection waits. A connection
// ended by the refusal of a request whose body may still be coming lingers before it closes
// (web_connection::linger), so the client reads the refusal.
//
// No thread waits for a client to take a reply (but a page that streams, http_streamed_reply, on
// its worker): what the socket does not take at once stays pending (a large file's body in its
// file, read a window at a time as the socket drains, so a reply holds a bounded share of memory),
// the connection waits for the socket to take more (in the epoll or poll set, holding no thread),
// and no further request of it is read until the reply has gone; a reply from which no byte
// leaves for the send limit (60 s) ends its connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/threadpool.h"
#include "base/xml.h"
#include "web/server/http_request.h"

class wsTcp;
class webresource_chain;
struct webresource_entry;

// One connection's place within the limits: at most so many connections per client address and
// in all, both well below the descriptor limit so that probes, the store and the logs always find
// descriptors. Once half the places are taken, the cap of each address shrinks with the room left
// (down to web_address_floor), so a few addresses can never take every place. The last sixteenth
// of the places is a reserve that only addresses holding fewer than web_reserve_each connections
// enter, so a new address finds one however many addresses hold connections; and once admissions
// reach into it, the holders close their oldest idle keep-alive connections until the reserve is
// free again (one idle for less than a second may be between a reply and its next request, and is
// not yet idle there); a connection whose reply has stalled, its client reading nothing for a second
// (send_stall.h), counts as idle there, oldest progress first, while a reply that leaves however
// slowly is never cut. When every place is taken, an address holding fewer than web_reserve_each
// while another holds at least two more is given one of a further sixteenth at once, which that
// shedding frees again: a newcomer does not wait for a place shed before others take it, however
// fast they do. Past that, a newcomer whose address holds fewer than web_reserve_each takes the
// place of the connection offered longest as idle (offer_idle: a kept-alive one waiting for its next
// request, for a second unless its address holds two more than the newcomer's, or one that has sent
// no request line whole for a second), which is shut down at once;
// one further into a request is never offered. With none such, it takes the place past the top
// above, else that of the reply stalled longest (offer_stalled: its client has taken nothing for
// web_send_stall_ms), which is cut at once, unless a stalled reply of the newcomer's own address
// was so cut in the last 10 s; a reply that leaves, however slowly, is never cut. A newcomer that
// only a second keeps out (a reply waits for the socket and may stall, or a kept-alive connection
// is too young to close) may wait, unadmitted and unread, for it to pass, within the places past
// the top. An
// admitted place is given back when the object ends. A refusal, a stalled reply cut, and idle
// connections closed for newcomers are said in a warning at the first and then at most once a
// minute, with the count since.
inline constexpr uint32_t web_address_floor = 8;
inline constexpr uint32_t web_reserve_each = 4;
// Milliseconds a newcomer may wait for a reply to count as stalled or a kept-alive connection to
// outgrow its youth: that second, and the holders' judging and a loaded machine's delays besides.
inline constexpr int64_t web_admission_wait_ms = 1500;
// Bytes of a reply the system may hold unsent for a connection (TCP_NOTSENT_LOWAT).
inline constexpr int web_unsent_limit = 64 * 1024;
// Bytes a second a request's body must average once its head is whole.
inline constexpr uint32_t web_min_body_rate = 1024;
// Bytes of requests not yet answered (mostly bodies still arriving) that the receive queues of
// waiting connections may hold, for one address and all together: a body may be large and may come
// slowly, so without a bound a crowd of slow senders would take the process's memory. Input past
// either bound is answered 503 "Service Unavailable" and its connection closed. Each connection's
// first web_arriving_free bytes (the largest head) do not count, so that requests of pages and
// forms always find room.
inline constexpr uint64_t web_arriving_per_address = 32ull << 20;
inline constexpr uint64_t web_arriving_total = 512ull << 20;
inline constexpr uint64_t web_arriving_free = http_max_request_line + http_max_header_block;

class web_admission {
 public:
  web_admission() = default;
  // address: host byte order; admitted() tells the outcome. may_wait: one refused while a reply
  // waiting for the socket might count as stalled within web_send_stall_ms, or a kept-alive
  // connection be old enough to close (either then closed for it), is not refused yet but
  // waiting(): its holder keeps the connection unread and asks again
  // (try_again) until web_admission_wait_ms have passed.
  explicit web_admission(uint32_t address, bool may_wait = false);
  ~web_admission();
  web_admission(web_admission&& o) noexcept;  // withdraws o's offer first
  web_admission& operator=(web_admission&& o) noexcept;
  web_admission(const web_admission&) = delete;
  web_admission& operator=(const web_admission&) = delete;
  bool admitted() const { return held_; }
  bool waiting() const { return waiting_; }
  // Asks again for a place: true once admitted; else waiting() again unless last, when the refusal
  // is final (and said as any other).
  bool try_again(bool last);
  uint32_t address() const { return address_; }
  // The connection's receive queue now holds this many bytes: what passes web_arriving_free is
  // counted against its address's bound and the whole one. False, with the count left as it was,
  // when that would take either past its bound: the connection is then refused.
  bool hold_arriving(uint64_t queued);
  uint64_t arriving() const { return arriving_; }  // the bytes counted
  // Gives the place and the bytes counted back now (a connection closed to make room); the object
  // then holds nothing.
  void give_back();
  // Gives the place and the bytes counted back when the table still wants idle connections shed
  // to make room (the caller then closes the connection), in one step with the check, so that
  // holders shedding at once shed no more than it wants; false when it no longer does.
  bool give_back_to_shed();
  // Offers the connection, waiting on socket fd for its next request (fresh: one with no request
  // line whole, closed only a second after since_ms), to be closed when a newcomer finds every
  // place taken, the longest waiting (since since_ms; 0: now) first. Only its holder offers and
  // withdraws it, and only while it waits; fd stays open until the offer is withdrawn.
  void offer_idle(int fd, bool fresh, int64_t since_ms = 0);
  // Offers the connection, its reply waiting on socket fd for the system to take more, to be cut
  // when a newcomer finds every place taken and nothing idle to close, but only once its client has
  // taken nothing for web_send_stall_ms (asked of the system then), the longest stalled first. As
  // offer_idle for who offers, withdraws, and how long fd stays open.
  void offer_stalled(int fd);
  // Withdraws the offer, before the connection is read, served, moved or closed: false when a
  // newcomer has taken its place meanwhile (its socket shut down, its place no longer held); the
  // caller then closes it unserved.
  bool withdraw_idle();
  // When the standing offer was made (steady clock, milliseconds; for a fresh one, since_ms); 0
  // when none stands. Its holder's to ask.
  int64_t offered_since_ms() const { return offered_ ? offered_at_ : 0; }

 private:
  void admit_locked(bool may_wait);  // the table's lock held

  uint32_t address_ = 0;
  bool held_ = false;
  bool waiting_ = false;  // counted among the table's waiting newcomers
  bool offered_ = false;
  int64_t offered_at_ = 0;
  uint64_t arriving_ = 0;
};
// The limits (0: the default, from the descriptor limit as it is then: a third of it with the places
// past the top, at most 16384, in all, since a connection sending a large file holds a descriptor
// of the file too, and an eighth
// of half of it, at most 2048, per address; a total given without a per-address limit gives an
// eighth of it; for tests), with the refusals' warnings afresh.
void web_connections_set_limits(uint32_t total, uint32_t per_address);
// Connections admitted now.
size_t web_connections_open();
// The bounds of bytes still arriving (0: web_arriving_per_address and web_arriving_total; for tests).
void web_connections_set_arriving_limits(uint64_t total, uint64_t per_address);

// A request parsed and checked up to its resource, with what the checks found.
struct http_routed_request {
  xml_ptr request;
  const webresource_entry* entry = nullptr;
  bool post = false;
  bool keep_alive = false;
  http_framing framing;
};

struct web_connection {
  web_connection() = default;
  ~web_connection();  // withdraws an idle offer while the socket is still open
  web_admission admission;
  std::unique_ptr<wsTcp> io;
  bool heard = false;  // something arrived since the accept
  uint32_t began = 0;  // when the request (or handshake) under way was first seen waiting; 0: none
  bool tls = false;
  bool prev_post = false;  // the previous request was a POST (two more empty lines tolerated)
  bool peer_closed = false;  // the peer ended its sending: what it sent is answered, then the end
  bool requested = false;  // a request has come (before it, the first-byte limit holds)
  bool closing = false;    // ends once its pending output has left
  bool continued = false;  // the request under way has been told "100 Continue"
  // Ends lingering: once its last reply has left it ends its sending and drops what still comes until
  // the peer ends its own, falls silent (5 s) or has lingered 30 s, in the poll set. A request whose
  // body the loop refused is still arriving: closing at once would make the system answer it with a
  // reset, which loses the refusal the client has not yet read.
  bool linger = false;
  uint32_t linger_since = 0;  // when the lingering began
  // What the wake-up that brought the queued input saw (its epoll or poll flags): whether the peer
  // had reset the connection by then. The request loop reads it once, for the first request it
  // finds; unknown, it asks the socket itself (a system call).
  enum class seen : uint8_t { unknown, open, reset };
  seen wake = seen::unknown;
  // The texts of the request being answered and the tree of the one before (http_parse_request's
  // store): a connection's requests cost no allocation per header field.
  http_request_store parsed;
  // A parsed request whose resource is left to a worker (http_turn::quick_only): the next request loop
  // on the connection answers it first.
  std::optional<http_routed_request> deferred;
};

// The work item of one connection or datagram: runs callback(argument) once; an item dropped unrun
// frees its argument with release.
class http_threadwork : public kx::threadwork {
 public:
  http_threadwork(void (*callback)(void*), void* argument, void (*release)(void*))
      : callback_(callback), argument_(argument), release_(release) {}
  ~http_threadwork() override;
  void Run() override;
  // Takes the argument back (the item then frees nothing).
  void* disown() {
    void* a = argument_;
    argument_ = nullptr;
    return a;
  }

 private:
  void (*callback_)(void*);
  void* argument_;
  void (*release_)(void*);
};
std::shared_ptr<http_threadwork> make_http_threadwork(void (*callback)(void*), void* argument,
                                                      void (*release)(void*) = nullptr);

// A newly accepted connection: to a worker at once when its request (or TLS hello) is already
// queued, else into the poll set.
void web_connections_start(std::unique_ptr<web_connection> c);
// The connections one accepting thread holds between their requests (or while a reply of theirs
// waits for the socket to take it), in that thread's epoll set:
// the thread that accepted a connection answers their quick requests as they come, with no
// hand-over, so a few such threads carry the static traffic; a request of any other resource, and a
// pipeline past its first few requests, goes with its connection to a pool worker, which gives the
// connection back after its turn. The idle
// and first-byte limits hold as in the poll set (sweep). A request that runs past 2 s gives the
// thread's other connections to the poll set, so one slow reply stalls no other client.
// Epoll keys of held connections start at first_key; smaller ones are the caller's.
class web_connection_group {
 public:
  static constexpr uint64_t first_key = uint64_t(1) << 32;
  // pool: the pool the holding thread runs on (so it lasts while the group does), which takes the
  // requests that are not quick.
  web_connection_group(int epoll_fd, kx::ThreadpoolDynamic& pool);
  ~web_connection_group();  // hands every held connection to the poll set
  web_connection_group(const web_connection_group&) = delete;
  web_connection_group& operator=(const web_connection_group&) = delete;
  // A newly accepted connection: its queued request answered at once, then held.
  void add(std::unique_ptr<web_connection> c);
  // A newly accepted connection held as it is: what it has sent is answered once its input shows.
  void hold(std::unique_ptr<web_connection> c);
  // Input on the connection of this key with the epoll flags that told it (one no longer held is
  // ignored).
  void input(uint64_t key, uint32_t events);
  // Closes held connections past their limits, about once a second: true when it closed its share
  // and more are due (the caller sweeps again once it has seen to its input).
  bool sweep();
  size_t size();

  struct state;

 private:
  std::shared_ptr<state> s_;
};

// Adds a connection to the poll set (starts the set's thread on first use).
void web_connections_park(std::unique_ptr<web_connection> c);
// The pool that ready connections go to (null: they wait, and connections being served are parked
// after their current request).
void web_connections_set_pool(kx::ThreadpoolDynamic* pool);
// Closes every waiting connection and ends the set's thread (the service's stop).
void web_connections_stop();
// Seconds a lingering connection may stay in all and silent (30 and 5 unless set; for tests).
void web_connections_set_linger_limits(uint32_t total, uint32_t silent);
// Seconds a parked connection may stay silent (300 unless set; for tests).
void web_connections_set_idle_limit(uint32_t seconds);
// Seconds a new connection may wait before its first byte (20 unless set; for tests).
void web_connections_set_first_byte_limit(uint32_t seconds);
// Seconds from a request's first byte to the end of its head (20 unless set; for tests).
void web_connections_set_head_limit(uint32_t seconds);
// Seconds a reply may go without a byte taken by the client before its connection is closed (60
// unless set; for tests). A reply that cannot leave at once waits for the socket in the poll set (or
// the accepting thread's epoll set), holding no thread; a page that streams waits on its worker at
// most this long.
void web_connections_set_send_limit(uint32_t seconds);
uint32_t web_connections_send_limit();
// Connections in the poll set now.
size_t web_connections_parked();

// Pool callbacks: the request loop of a plain or TLS connection under the crash guard "webthread".
void web_connection_entry(void* connection);
void web_connection_entry_tls(void* connection);

// How far one turn of the request loop goes.
struct http_turn {
  const std::atomic<bool>* hand_back = nullptr;  // once set, the turn ends after the request in hand
  int grace_ms = -1;  // each next request is awaited up to this long (-1: 3 ms, 0: only queued ones)
  // Past this long (0: no limit) the turn awaits no further request, so a busy connection does not
  // keep a worker to itself while others queue.
  int await_for_ms = 0;
  // Only requests of quick resources are answered: the first other one ends the turn, parsed and
  // left in c.deferred.
  bool quick_only = false;
  // Past this many requests answered (0: no limit) the turn ends, whole ones still queued: thousands
  // of pipelined requests then go on on a worker, not on a thread that serves many connections.
  int max_requests = 0;
};
// The request loop: answers requests while whole ones are queued, as turn says. True when the
// connection is to wait for its next request (keep-alive) or has a deferred one, false when it is to
// end: the caller closes it, once its pending reply has left and, with c.linger, after lingering.
bool http_handle_request(web_connection& c, const webresource_chain& chain, const http_turn& turn = {});
