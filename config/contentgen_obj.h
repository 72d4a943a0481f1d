// The content generator record: named templates that turn the matches a probe found (log lines,
// files, event-log entries) into readable alert message texts.
//
// One singleton record (type 3899986). Its tree's "generators" element holds the generators: "id"
// (the name matches refer to, compared without case), "value" (the template with content macros)
// and an optional "separator" (written after the generator's text when more follows; backslash
// escapes decoded). Macros: "%%", "%capture[name]%", "%monitor[path]%" (a setting below "nv"),
// "%monitortag[name]%" and "%devicetag[name]%" (a tag of the container holding the monitor).
//
// `add_alert_messages` runs on a probe thread under the configuration read lock; it only reads the
// record and the monitor and rewrites the results tree, which belongs to that probe run.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

class MemQ;
class kx6_monitor_obj;

class kx6_contentgen_obj : public config_obj {
 public:
  explicit kx6_contentgen_obj(int64_t id);

  // Replaces the content of a probe's results tree ("found" and one element per match) by the
  // "alertmsg" values of the messages: one per match (at most five) when the monitor's
  // "nv/coalesce" is 0, else one combined message of at most that many matches (default 15).
  // Without matches or without a monitor the results tree is emptied. `record` may be null (no
  // generators).
  static void add_alert_messages(const config_obj* record, xml_obj* results, kx6_monitor_obj* monitor);
  // Appends the generator's "value" with its macros replaced, taking captures from `captures`.
  static void expand(const xml_obj* generator, MemQ& out, const xml_obj* captures, kx6_monitor_obj* monitor);
  // Appends the generator's separator: ", " when it has none, nothing when it is empty.
  static void write_separator(MemQ& out, const xml_obj* generator);
};
