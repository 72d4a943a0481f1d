#include "config/rootmaint_obj.h"

#include <strings.h>

#include <ctime>

#include "base/local_time.h"
#include "config/type_ids.h"

namespace {

bool flag_of(const xml_obj* tree, const char* path) {
  const char* v = xml_get_text(tree, path, "");
  return *v && (strcasecmp(v, "true") == 0 || *v == '1');
}

const char* const day_names[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
const char* const day_texts[7] = {"Sun, 00:00:00", "Mon, 00:00:00", "Tue, 00:00:00", "Wed, 00:00:00",
                                  "Thu, 00:00:00", "Fri, 00:00:00", "Sat, 00:00:00"};

}  // namespace

bool kx6_rootmaint_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!config_obj::attach_tree(tree, adopt)) return false;
  const xml_obj* t = this->tree();
  const xml_obj* weekly = xml_find_child(t, "weekly");
  for (int d = 0; d < 7; ++d) day[d] = weekly && flag_of(weekly, day_names[d]);
  unused = false;
  backup = flag_of(t, "nv/tasks/backup/enabled");
  archive_logs = flag_of(t, "nv/tasks/arclogs/enabled");
  roll_logs = flag_of(t, "nv/tasks/rolllogs/enabled");
  return true;
}

xml_ptr kx6_rootmaint_obj::copy_for_save() const { return xml_ptr(tree() ? xml_clone(tree()) : nullptr); }

int32_t kx6_rootmaint_obj::enabled_tasks() const {
  bool any_day = false;
  for (bool d : day) any_day = any_day || d;
  if (!any_day) return roll_logs ? 1 : 0;
  return int32_t{backup} + int32_t{archive_logs} + int32_t{roll_logs};
}

std::string kx6_rootmaint_obj::next_run(int weekday) const {
  // The log roll runs every midnight, whatever the weekdays; the weekdays only time backup and archive.
  if (roll_logs) return "Midnight";
  if (!backup && !archive_logs) return "Never";
  if (weekday < 0 || weekday > 6) weekday = 0;
  for (int d = weekday; d < 7; ++d)
    if (day[d]) return d == weekday ? "Midnight" : day_texts[d];
  for (int d = 0; d < weekday; ++d)
    if (day[d]) return std::string("Next ") + day_texts[d];
  return "Never";
}

const char* kx6_rootmaint_obj::class_property(const char* key, bool, std::string& scratch, bool& handled) const {
  handled = true;
  const char* rest = strip_prefix(key, ".rmaint.");
  if (!rest) return nullptr;
  if (strcasecmp(rest, "type") == 0) return config_type_name(type_id());
  if (strcasecmp(rest, "tasks") == 0) {
    scratch = std::to_string(enabled_tasks());
    return scratch.c_str();
  }
  if (strcasecmp(rest, "nextRun") == 0) {
    // Today's weekday where the maintenance's midnight falls: the zone the pages show.
    scratch = next_run(local_tm(std::time(nullptr)).tm_wday);
    return scratch.c_str();
  }
  handled = false;
  return rest;
}
