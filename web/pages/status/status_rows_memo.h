// The container rows of the groups view kept between requests. Working out the rows means the
// status of every container (a walk of every monitor below it), the sort and each row's cells;
// between two requests that see the same store and the same monitor states they come out the
// same, so they are kept under a stamp: the status version (config/status_version.h) and a
// fingerprint of what the SmartGroups compute as members, which the version does not follow.
//
// One request works out the rows of a key at a stamp (status_rows_flight). When no write to the
// store has ended since the kept rows' work began (only monitor states or SmartGroup members
// moved), a request takes the kept rows instead: while work on the key runs, if they were last
// found current (by a request or the keeper; nothing in them reads the clock) less than two seconds
// ago, so one renewal answers for all and nobody waits for it; and, for a key the keeper renews,
// while the keeper (below) runs to renew it, if less than a second ago. Otherwise it works the rows
// out itself, or waits for the work in flight (after a write: work begun since). So without a
// keeper a request that meets no work in flight sees every change made before it; with one, a
// reply is at most two seconds behind the monitors' states (one while the keeper keeps up); and
// never behind a change made through the store.
//
// A key names everything else the text depends on. For the container rows: the containers asked
// for, in registry order, and whether the user may view containers (a row's name is its id
// otherwise); the hide flags and the counts are then each request's own. For a whole groups view
// or detail view reply (one row holding the reply after its time): the fields, settings and rights
// it reads (see status_data.cpp); the time is each request's own. A small number of keys is kept,
// the least recently used going first, and rows of an older stamp are never answered. Any thread; callers hold the configuration read lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct status_kept_row {
  int status;        // the row's state code
  std::string text;  // the row's JSON, without a separating comma
};
using status_kept_rows = std::vector<status_kept_row>;

struct status_rows_stamp {
  uint64_t version = 0;
  uint64_t smartgroups = 0;
  uint64_t writes = 0;  // the store's write holds ended (config_lock_writes_ended), part of the version
  bool operator==(const status_rows_stamp&) const = default;
};

// The stamp of the store as it is now; under the read lock.
status_rows_stamp status_rows_stamp_now();

// The rows kept under the key at that stamp, or null.
std::shared_ptr<const status_kept_rows> status_rows_find(const std::string& key, const status_rows_stamp& stamp);
// Keeps the rows under the key (replacing what was kept there).
void status_rows_keep(const std::string& key, const status_rows_stamp& stamp, std::shared_ptr<const status_kept_rows> rows);

// A request's turn at a key whose rows are not kept at its stamp. Either rows() holds the rows to
// answer (kept before, or worked out by the request in flight, which this one waited for), or the
// request is the one to work them out: it calls keep() with them, which keeps them at the turn's
// stamp and hands them to the requests waiting. A turn that ends without keep() (the work
// threw) lets the waiters work the rows out themselves.
class status_rows_flight {
 public:
  status_rows_flight(const std::string& key, const status_rows_stamp& stamp);
  ~status_rows_flight();
  status_rows_flight(const status_rows_flight&) = delete;
  status_rows_flight& operator=(const status_rows_flight&) = delete;

  const std::shared_ptr<const status_kept_rows>& rows() const { return rows_; }
  void keep(std::shared_ptr<const status_kept_rows> rows);

  struct work;

 private:
  std::string key_;
  status_rows_stamp stamp_;
  std::shared_ptr<const status_kept_rows> rows_;
  std::shared_ptr<work> mine_;
  std::chrono::steady_clock::time_point began_;
};

// The requests waiting now for the key's work in flight; tests wait for one to wait.
size_t status_rows_waiting(const std::string& key);

// The keeper: a thread that asks again, under read holds of its own, for the keys given a renewal
// and asked for in the last minute, once their rows are no longer current (a pass each 100 ms at
// most, never more than half its time, or at once when a request left it a renewal): a renewal
// answers the key's request again, through a
// status_rows_flight like any request, so the first request after the monitors' states have moved
// finds current rows. `make` builds the key's renewal; it is called only when the key has none.
// Start once the store is loaded; stop before the store goes. Without a keeper (tests) every
// renewal is a request's own.
using status_rows_renewal = std::function<void()>;
void status_rows_renew_with(const std::string& key, const std::function<std::shared_ptr<const status_rows_renewal>()>& make);
// `warm`, when given, runs first on the keeper's thread.
void status_rows_keeper_start(void (*warm)() = nullptr);
void status_rows_keeper_stop();

// Off: nothing is answered or kept (the rows are worked out at every request); what was kept
// before stays, and is answered again once on if its stamp is still current. On by default.
// The clock the kept rows' ages are read by, for tests that move it themselves; null restores the
// steady clock.
void status_rows_set_clock(std::chrono::steady_clock::time_point (*now)());

void status_rows_memo_enable(bool on);
bool status_rows_memo_enabled();
