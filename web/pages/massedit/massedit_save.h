// The save of the mass edit grids: posted columns and cells applied to clean copies of many
// monitors, every changed copy checked with its type's rules (form_rules.h), and all copies given
// to their monitors and written, or none.
//
// Columns are form fields whose name begins with "c", numbered from 0 in posted order: "x(path)" a
// settings path, "p(column)" a list column (config/list_attribute_aliases.h, its monitor key without
// ".mon."), "t(tag)" a tag name; anything else is a column without effect. Cells are fields named
// "<monitor id>:<column>" (an optional ":<row>" is ignored). All tag removals run before any cell is
// set, so several cells of one tag column leave several tags and the last cell of a path wins.
//
// Refusals, each one message for its monitor: its rules fail; a tag column without the tag right
// ("monitors", 35); an external-process monitor (202) without ("users", 4); the monitor refuses
// the tree; its file cannot be written. Any refusal saves nothing: copies are made under the read
// lock one by one, the rules render under the read lock, and the hand-over of every copy runs under
// one write hold, which puts back every tree already changed when a later monitor refuses. The
// files are written after that hold (in the order of the changes, so a reader never waits for the
// disk); when one cannot be written, a new write hold puts back every tree and every file written.
// Monitors that no longer exist are skipped without a message. A monitor changed by another writer
// after its copy was made would lose that change: the save starts over (a third time refuses it).
//
// Any web worker; no state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

class MemQ;
class kx6_user_obj;

struct massedit_column {
  enum kind_t { none, path, tag };
  kind_t kind = none;
  std::string target;  // the settings path or the tag name
};

struct massedit_cell {
  int64_t id = 0;
  size_t column = 0;
  std::string text;
};

struct massedit_post {
  std::vector<massedit_column> columns;
  std::vector<massedit_cell> cells;
};

struct massedit_error {
  int64_t id = 0;
  std::string message;
};

inline constexpr const char* massedit_refused_text = "Internal Error; the monitor refused the changes";
inline constexpr const char* massedit_disk_text = "Internal Error; failed to save changes to disk";
inline constexpr const char* massedit_changed_text =
    "Not saved; the monitor was changed by someone else during this save, try again";
inline constexpr const char* massedit_tag_right_text = "Access denied; changing tags needs the tag right on monitors";
inline constexpr const char* massedit_process_right_text =
    "Access denied; external process monitors need the add right on users";

// One column definition's value (leading blanks and tabs skipped).
massedit_column massedit_column_of(const std::string& value);
// The columns and cells of a post, in posted order; other fields are ignored.
massedit_post massedit_read_fields(const cgi_fields& body);

// Cell setters on a monitor tree. The path's elements are made as needed and the first value of its
// last component is replaced (or added).
void massedit_set_path(xml_obj* tree, const std::string& path, const std::string& text);
// Every "tags/tag" whose "name" is `name` (without case) goes.
void massedit_remove_tag(xml_obj* tree, const std::string& name);
// A tag with that name and value is appended, except for the text "[DELETED TAG]" (any case).
void massedit_add_tag(xml_obj* tree, const std::string& name, const std::string& value);

// Applies the post for `user`; the refusals, empty when every monitor named was saved.
std::vector<massedit_error> massedit_save(const massedit_post& post, const kx6_user_obj* user);

// The reply: {"AJAXHeader":{"Type":"text/json","Version":"1.0","UTC":<utc>},"err":[{"id":"..","v":".."}]}.
void massedit_reply_text(MemQ& out, const std::vector<massedit_error>& errors, uint64_t utc);
