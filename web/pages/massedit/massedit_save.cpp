#include "web/pages/massedit/massedit_save.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "base/error_text.h"
#include "base/json_escape.h"
#include "base/logger.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/edit_journal.h"
#include "config/list_attribute_aliases.h"
#include "config/monitor_obj.h"
#include "config/record_batch.h"
#include "config/record_file.h"
#include "config/user_obj.h"
#include "web/pages/form_rules.h"
#include "web/pages/monitors/program_monitors.h"
#include "web/pages/record_listings.h"
#include "web/server/form_validation.h"

namespace {


// The text between the first "(" and the next ")" (or, with `last`, the last ")"); false without both.
bool inner(const std::string& value, bool last, std::string& out) {
  const size_t open = value.find('(');
  if (open == std::string::npos) return false;
  const size_t close = last ? value.rfind(')') : value.find(')', open + 1);
  if (close == std::string::npos || close <= open) return false;
  out = value.substr(open + 1, close - open - 1);
  return true;
}

bool read_number(const char*& p, const char* end, uint64_t& out) {
  const auto r = std::from_chars(p, end, out);
  if (r.ec != std::errc() || r.ptr == p) return false;
  p = r.ptr;
  return true;
}

// "<id>:<column>[:<row>]" with decimal numbers; false for any other name.
bool cell_name(const std::string& name, int64_t& id, size_t& column) {
  const char* p = name.data();
  const char* end = p + name.size();
  uint64_t a = 0, b = 0;
  if (p == end || *p < '0' || *p > '9' || !read_number(p, end, a) || a > uint64_t(INT64_MAX)) return false;
  if (p == end || *p != ':') return false;
  ++p;
  if (p == end || *p < '0' || *p > '9' || !read_number(p, end, b)) return false;
  if (p != end && *p != ':') return false;
  id = int64_t(a);
  column = size_t(b);
  return true;
}

struct working_copy {
  int64_t id = 0;
  config_ref monitor;
  xml_ptr copy;
  xml_ptr image;  // a copy of `copy` made before the write hold, to become its file image
  uint64_t changes = 0;  // the record's tree_changes() when `copy` was made
  bool tag_cells = false;
};

// The per-monitor state of the hand-over, so a refusal or a failed write can put everything back.
struct handed_over {
  config_ref monitor;
  xml_ptr previous_tree;  // the record's tree before the hand-over
  xml_ptr image;          // the file image of the new tree
  bool written = false;
};

// Under the write hold: every record gets its previous tree back and every file already written the
// image of that tree.
void put_back(std::vector<handed_over>& done) {
  for (handed_over& h : done) {
    if (!h.previous_tree) continue;
    h.monitor->attach_tree(h.previous_tree.release(), true);
    if (h.written) config_write_object_file(h.monitor->copy_for_save(), h.monitor->id());
  }
}

}  // namespace

massedit_column massedit_column_of(const std::string& value) {
  massedit_column col;
  size_t start = 0;
  while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
  const std::string v = value.substr(start);
  if (v.empty()) return col;
  std::string text;
  switch (v[0]) {
    case 'x':
      if (inner(v, false, text) && !text.empty()) col = {massedit_column::path, text};
      break;
    case 'p':
      if (inner(v, false, text))
        if (const list_attribute_alias* row = list_attribute_alias_find(text.c_str())) {
          const char* key = row->monitor_key;
          if (strncasecmp(key, ".mon.", 5) == 0) key += 5;
          if (*key) col = {massedit_column::path, key};
        }
      break;
    case 't':
      if (inner(v, true, text) && !text.empty()) col = {massedit_column::tag, text};
      break;
    default:
      break;
  }
  return col;
}

massedit_post massedit_read_fields(const cgi_fields& body) {
  massedit_post post;
  for (const auto& [name, value] : body) {
    if (!name.empty() && name[0] == 'c') {
      post.columns.push_back(massedit_column_of(value));
      continue;
    }
    massedit_cell cell;
    if (cell_name(name, cell.id, cell.column)) {
      cell.text = value;
      post.cells.push_back(std::move(cell));
    }
  }
  return post;
}

void massedit_set_path(xml_obj* tree, const std::string& path, const std::string& text) {
  if (tree) xml_set_value_at_path(tree, path.c_str(), text.c_str());
}

void massedit_remove_tag(xml_obj* tree, const std::string& name) {
  xml_obj* tags = tree ? xml_find_child(tree, "tags") : nullptr;
  if (!tags) return;
  for (unsigned i = 0; xml_obj* tag = xml_find_child(tags, "tag", i);) {
    if (strcasecmp(xml_get_text(tag, "name", ""), name.c_str()) == 0) xml_free(xml_remove_child(tags, tag));
    else ++i;
  }
}

void massedit_add_tag(xml_obj* tree, const std::string& name, const std::string& value) {
  if (!tree || strcasecmp(value.c_str(), "[DELETED TAG]") == 0) return;
  xml_obj* tags = xml_find_child(tree, "tags");
  if (!tags) tags = xml_add_new_child(tree, "tags");
  xml_obj* tag = xml_add_new_child(tags, "tag");
  xml_add_value(tag, "name", name.c_str());
  xml_add_value(tag, "value", value.c_str());
}

namespace {

// One attempt of massedit_save. A monitor whose tree another writer replaced after its copy was made
// would lose that change to the copy: then everything is put back and `again` set, or, on the
// `last` attempt, the monitor is refused.
std::vector<massedit_error> save_once(const massedit_post& post, const kx6_user_obj* user, bool last, bool& again) {
  again = false;
  std::vector<massedit_error> errors;
  std::vector<working_copy> set;
  std::unordered_map<int64_t, size_t> index;
  auto column_of = [&](const massedit_cell& cell) -> const massedit_column* {
    return cell.column < post.columns.size() && post.columns[cell.column].kind != massedit_column::none
               ? &post.columns[cell.column]
               : nullptr;
  };
  auto copy_of = [&](int64_t id) -> working_copy* {
    auto it = index.find(id);
    return it == index.end() || !set[it->second].copy ? nullptr : &set[it->second];
  };

  // Each monitor named by a cell of an effective column is copied once, under the read lock.
  for (const massedit_cell& cell : post.cells) {
    if (!column_of(cell) || index.count(cell.id)) continue;
    working_copy w;
    w.id = cell.id;
    {
      config_store_hold hold("massedit", false);
      w.monitor = cfg_monitors().find(cell.id);
      if (dynamic_cast<kx6_monitor_obj*>(w.monitor.get())) {
        w.copy = w.monitor->copy_for_save();
        w.changes = w.monitor->tree_changes();
      }
    }
    index.emplace(cell.id, set.size());
    set.push_back(std::move(w));
  }
  // All removals first, then the setters, each in posted order.
  for (const massedit_cell& cell : post.cells) {
    const massedit_column* col = column_of(cell);
    working_copy* w = col && col->kind == massedit_column::tag ? copy_of(cell.id) : nullptr;
    if (!w) continue;
    massedit_remove_tag(w->copy.get(), col->target);
    w->tag_cells = true;
  }
  for (const massedit_cell& cell : post.cells) {
    const massedit_column* col = column_of(cell);
    working_copy* w = col ? copy_of(cell.id) : nullptr;
    if (!w) continue;
    if (col->kind == massedit_column::tag) massedit_add_tag(w->copy.get(), col->target, cell.text);
    else massedit_set_path(w->copy.get(), col->target, cell.text);
  }

  validation_obj validator;
  const int64_t user_id = user ? user->id() : 0;
  for (working_copy& w : set) {
    if (!w.copy) continue;
    if (w.tag_cells && !(user && user->has_access("monitors", 35))) {
      errors.push_back({w.id, massedit_tag_right_text});
      continue;
    }
    if (!kx6_user_obj::may_set_up_monitor(user, w.monitor->type_id())) {
      errors.push_back({w.id, massedit_process_right_text});
      continue;
    }
    // A credential the user may not use falls back to the monitor's stored one.
    if (xml_obj* cred = xml_find_path(w.copy.get(), "nv/cred", nullptr, nullptr, false)) {
      config_store_hold hold("massedit", false);
      set_monitor_credentials_from_fields(cred, w.monitor.get(), user_id);
    }
    const char* type = xml_get_text(w.copy.get(), "typeid", nullptr);
    if (!type || !*type) continue;
    std::string message;
    if (!form_check_rules(validator, w.copy.get(), uint32_t(std::strtoul(type, nullptr, 10)), message))
      errors.push_back({w.id, message});
  }
  if (!errors.empty()) return errors;

  // One write hold for the hand-over, so readers see none or all of the changes; the files are
  // written after it (in the order of the changes, config_record_batch), so thousands of them do
  // not keep the readers waiting. A failed write takes the hold again and puts everything back.
  // The hold copies no tree: each record adopts its copy and keeps its old tree for the way back,
  // and the file image is the second copy made here, finished under the hold when the record's
  // tree came out of the attach as it went in (else the record's own image is taken).
  config_record_batch files;
  files.reserve(set.size());
  for (working_copy& w : set)
    if (w.copy) w.image.reset(xml_clone(w.copy.get()));
  config_store_hold hold("massedit", true);
  // The hold changes monitors by new trees alone (the hand-over and any put-back), which the
  // records note.
  config_journal_vouch();
  std::vector<handed_over> done;
  done.reserve(set.size());
  for (working_copy& w : set) {
    if (!w.copy) continue;
    config_ref current = cfg_monitors().find(w.id);
    if (!current || current.get() != w.monitor.get()) continue;  // deleted meanwhile
    if (current->tree_changes() != w.changes) {
      put_back(done);
      if (!last) {
        again = true;
        return {};
      }
      errors.push_back({w.id, massedit_changed_text});
      return errors;
    }
    handed_over h;
    h.monitor = std::move(current);
    if (!h.monitor->attach_tree_keeping(w.copy.release(), h.previous_tree)) {
      errors.push_back({w.id, massedit_refused_text});
      put_back(done);
      return errors;
    }
    h.image = std::move(w.image);
    if (!xml_equal(h.monitor->tree(), h.image.get()) || !h.monitor->finish_save_image(h.image.get()))
      h.image = h.monitor->copy_for_save();
    done.push_back(std::move(h));
  }
  for (handed_over& h : done) files.add(std::move(h.image), h.monitor->id());
  hold.release();

  std::vector<uint32_t> codes;
  const std::vector<int64_t> failed = files.write(&codes);
  if (failed.empty()) return errors;
  service_logger()->error("mass edit: {} of {} monitor files could not be written - {}; no monitor was changed",
                          failed.size(), done.size(), win32_error_text(codes.empty() ? 0 : codes.front()));
  errors.push_back({failed.front(), massedit_disk_text});
  for (handed_over& h : done) h.written = std::find(failed.begin(), failed.end(), h.monitor->id()) == failed.end();
  config_store_hold undo("massedit", true);
  config_journal_vouch();  // the old trees given back, noted by the records
  put_back(done);
  return errors;
}

}  // namespace

std::vector<massedit_error> massedit_save(const massedit_post& post, const kx6_user_obj* user) {
  constexpr int attempts = 3;
  for (int attempt = 1;; ++attempt) {
    bool again = false;
    std::vector<massedit_error> errors = save_once(post, user, attempt == attempts, again);
    if (!again) return errors;
  }
}

void massedit_reply_text(MemQ& out, const std::vector<massedit_error>& errors, uint64_t utc) {
  out.append_str("{\"AJAXHeader\":{\"Type\":\"text/json\",\"Version\":\"1.0\",\"UTC\":");
  out.append(std::to_string(utc));
  out.append_str("},\"err\":[");
  bool first = true;
  for (const massedit_error& e : errors) {
    out.append_str(first ? "{\"id\":\"" : ",{\"id\":\"");
    first = false;
    out.append(std::to_string(e.id));
    out.append_str("\",\"v\":\"");
    json_escape_string(out, e.message.c_str(), ptrdiff_t(e.message.size()));
    out.append_str("\"}");
  }
  out.append_str("]}");
}
