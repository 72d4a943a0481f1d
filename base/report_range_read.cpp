// Reading a report time span's settings tree (see report_range.h).
#include <strings.h>

#include "base/report_range.h"
#include "base/timezone.h"
#include "base/xml.h"

// Fills only the fields of the form the tree has; those of the other form keep their defaults.
report_range_settings report_range_read(const xml_obj* tree) {
  report_range_settings s;
  if (tree == nullptr) return s;
  uint32_t id = 0;
  if (tz_zone_id_parse(xml_get_text(tree, "tz", nullptr), id)) s.zone = tz_zone_by_id(id);
  // The result can be ignored because a missing or unknown name sets day.
  time_unit_parse(s.anchor, xml_get_text(tree, "anchor", nullptr), true);
  const xml_obj* direction = xml_find_child(tree, "direction");
  const xml_obj* move = xml_find_child(tree, "move");
  const xml_obj* include = xml_find_child(tree, "include");
  // All three elements are required; with one missing, the tree is read as a range.
  s.time_frame = direction != nullptr && move != nullptr && include != nullptr;
  if (s.time_frame) {
    static const char* const kUnits[5] = {"months", "days", "hours", "minutes", "seconds"};
    for (int i = 0; i < 5; ++i) {
      const char* dir = xml_get_text(direction, kUnits[i], nullptr);
      // A missing direction means forward, any word other than "forward" backward.
      s.frame_forward[i] = dir == nullptr || strcasecmp(dir, "forward") == 0;
      s.move[i] = xml_get_uint(move, kUnits[i], 0, 0x7FFFFFFF, 0);
      s.include[i] = xml_get_int(include, kUnits[i], 0, 0x7FFFFFFF, 0);
    }
    s.uihint = xml_get_int(tree, "uihint", 0, 10, -1);
  } else {
    time_unit_parse(s.granularity, xml_get_text(tree, "granularity", nullptr), false);
    s.range_start = xml_get_int(tree, "rangestart", 0, 0x7FFFFFFF, 0);
    s.range_length = xml_get_uint(tree, "rangelength", 1, 0x7FFFFFFF, 1);
    // With day units, rangestart 7, rangelength 7 and forward false, the range runs from day -7 to
    // day 0, ending at the anchor.
    s.forward = xml_get_bool(tree, "forward", true);
  }
  return s;
}

bool report_range_parse(uint32_t now, const xml_obj* tree, int period_shift, int& zone,
                        uint32_t& start, uint32_t& end, int32_t& uihint) {
  return report_range_compute(now, report_range_read(tree), period_shift, zone, start, end, uihint);
}

// The caller's time_frame picks the period, not the tree's form: true on a range tree finds
// include all zero, so end equals start.
bool report_range_end(const xml_obj* tree, int period_shift, bool time_frame,
                      const tz_calendar& cal, uint32_t& start, uint32_t& end) {
  return report_range_end_of(report_range_read(tree), period_shift, time_frame, cal, start, end);
}
