/*
 * Recomputes recommendations on a background thread after marking the finished entries "updating".
 * The worker takes the store's write lock anew for each entry, so other users of the store get
 * their turn in between, and it looks up the entries again each time. Named events control it:
 * "globalrecs" shows that a worker exists and asks it to stop, and "globalrecs_recycle" makes it
 * mark and walk again. Each recomputed entry gets its earlier state back, and the worker ends
 * after a pass that finds nothing to do.
 */
#include "discovery/netscan/netscan_globalrecs.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/crash_record.h"
#include "base/job_queue.h"
#include "config/config_lock.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/netscan/netscan_jobs.h"
#include "discovery/recommend/monitor_recs.h"
#include "platform/event.h"

namespace {

bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

bool is_entry(const xml_item* it) { return it->is_element() && strcasecmp(it->name, "entry") == 0; }

void remove_value(xml_obj* node, const char* name) {
  if (xml_value* v = xml_find_value(node, name)) xml_remove_value(node, v);
}

void mark_entries(xml_obj* entries) {
  for (xml_item* it = entries ? entries->first : nullptr; it; it = it->next) {
    if (!is_entry(it)) continue;
    xml_obj* e = it->child;
    const char* state = xml_value_text(e, "state");
    // Other states are passed over. An entry already "updating" therefore keeps the "prevstate" it
    // was first given, rather than having "updating" recorded as the state to return to.
    if (!ieq(state, "scanned") && !ieq(state, "added")) continue;
    // The copy keeps the word independent of the entry's own storage while that entry is being
    // changed.
    xml_set_value(e, "prevstate", std::string(state).c_str());
    xml_set_value(e, "state", "updating");
    xml_set_value(e, "state_weight", "6");
    remove_value(e, "action");
    netscan_post_entry("updating", e);
  }
}

// Counts "entry" elements only, from 0, and gives null past the last one; the worker skips a null.
xml_obj* nth_entry(xml_obj* entries, unsigned n) {
  for (xml_item* it = entries ? entries->first : nullptr; it; it = it->next)
    if (is_entry(it) && n-- == 0) return it->child;
  return nullptr;
}

unsigned entry_items(const xml_obj* entries) { return entries ? entries->count : 0; }

void save(kx6_networkscan_obj* list) {
  list->changed = true;
  kx6_networkscan_obj::save_if_changed(list);
}

}  // namespace

int monrec_recommend_for_address(const char* id, xml_obj* entry) {
  if (!id || !entry) return 0;
  const char* name = xml_get_text(entry, "names/name", nullptr);
  xml_ptr s = netscan_load_entry(id);
  if (!s) return 0;
  xml_obj* a = xml_make_path(s.get(), "addserver");
  // Results of the earlier computation are removed first, so that the wanted set and the
  // recommendations below are built without them.
  for (const char* old : {"checkboxes", "recommendations", "wantedlist"})
    if (xml_obj* child = xml_find_child(a, old)) xml_free(xml_remove_child(a, child));
  if (name) {
    xml_set_value(a, "addr", name);
    xml_set_value(a, "newgroupname", name);
  }
  xml_ptr wanted = monrec_wanted_set(s.get());
  monrec_table index;
  // Fills "addserver/tactics" in the tree before the instances are chosen from that tree; the
  // choices are then read back and saved with it.
  monrec_write_recommendations(s.get(), xml_make_path(a, "tactics"), &index, false);
  const int count = monrec_choose_instances(entry, s.get(), "entry", wanted.get(), nullptr);
  monrec_read_choices(s.get());
  netscan_save_entry_file(id, s.get());
  return count;
}

bool netscan_recycle_globalrecs() {
  if (auto running = platform::event::open_named("globalrecs")) {
    if (auto recycle = platform::event::open_named("globalrecs_recycle")) {
      // Recycling also withdraws a stop that was requested but not yet noticed, so the running
      // worker carries on with a new walk.
      recycle->set();
      running->reset();
    }
    return true;
  }
  // The thread is detached, so the call returns at once and true does not mean that any entry has
  // been recomputed.
  std::thread([] {
    fatal_guard guard("networkscan_globalrecs_thread");
    netscan_globalrecs_worker();
  }).detach();
  return true;
}

void netscan_globalrecs_worker() {
  // Both events are created before the lock is waited for, so a recycle request arriving meanwhile
  // finds this worker instead of starting another.
  std::unique_ptr<platform::event> stop = platform::event::create_named("globalrecs", true, false);
  std::unique_ptr<platform::event> recycle = platform::event::create_named("globalrecs_recycle", true, false);
  if (!stop || !recycle) return;
  config_lock_guard lock("globalrecs");
  lock.lock_write();
  // Held for the whole run: `list` is used again after each release of the lock.
  config_ref hold = cfg_singleton_get(config_typeid::network_scan);
  auto* list = dynamic_cast<kx6_networkscan_obj*>(hold.get());
  if (!list || !list->tree()) {
    lock.unlock();
    return;
  }
  mark_entries(xml_find_child(list->tree(), "entries"));
  save(list);
  lock.unlock();

  for (bool again = true; again;) {
    again = false;
    bool updated = false;
    for (unsigned i = 0;; ++i) {
      lock.lock_write();
      xml_obj* entries = xml_find_child(list->tree(), "entries");
      // The bound is read under the lock: scans add entries meanwhile.
      if (i >= entry_items(entries)) {
        lock.unlock();
        break;
      }
      // Marking again also covers entries already finished in this walk. The acknowledgement is
      // set once the marks are saved, and `again` restarts the walk at the first entry.
      if (recycle->is_set()) {
        mark_entries(entries);
        save(list);
        lock.unlock();
        if (auto ack = platform::event::open_named("globalrecs_recycle_ack")) ack->set();
        recycle->reset();
        again = true;
        break;
      }
      // Entries not yet reached stay "updating". A later worker picks them up, because its walk
      // looks for that state.
      if (stop->is_set()) {
        lock.unlock();
        break;
      }
      xml_obj* e = nth_entry(entries, i);
      const char* file = xml_value_text(e, "file");
      if (!e || !file || !ieq(xml_value_text(e, "state"), "updating")) {
        lock.unlock();
        continue;
      }
      updated = true;
      // The id and the earlier state are copied out because the entry they point into is freed
      // further down.
      const std::string id = file;
      const char* prev = xml_value_text(e, "prevstate");
      const std::string back = prev ? prev : "scanned";
      xml_ptr copy(xml_clone(e));
      const int count = monrec_recommend_for_address(id.c_str(), copy.get());
      // Posted while the write lock is still held, so whoever takes the lock in response finds the
      // entry already replaced.
      job_queue_post_named(NETSCAN_JOB_RECOMPUTED, back.c_str(), netscan_entry_job_id(copy.get()));
      if (xml_obj* same = xml_find_child_with_value(entries, "entry", "file", id.c_str(), true)) {
        xml_free(xml_remove_child(entries, same));
        xml_obj* moved = copy.release();
        xml_add_child(entries, "entry", moved);
        xml_set_value(moved, "state", back.c_str());
        xml_set_value(moved, "checkcount", std::to_string(count).c_str());
        // Re-read: the entries after this one moved up by one.
        --i;
      }
      save(list);
      lock.unlock();
    }
    // A pass that changed something is followed by another, which catches entries marked or moved
    // meanwhile.
    if (updated) again = true;
    if (stop->is_set()) break;
  }
  stop->reset();
  recycle->reset();
}
