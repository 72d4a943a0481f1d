/*
 * Keeps the entry files of the scan list and finds list entries by file id, name or address.
 * Loading, saving and deleting pass through netscan_id_usable first, and the path is then built
 * from the parsed number rather than from the text. Saving and deleting leave the list entry
 * itself alone; netscan_set_entry_state ties the two together by storing the file's id in the
 * entry's "file". The lookups return pointers into the caller's tree, which stay valid only while
 * that entry does.
 */
#include "discovery/netscan/netscan_entries.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/file_obj.h"
#include "base/strutil.h"
#include "config/config_obj.h"
#include "config/record_file.h"

namespace {

bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// Text that does not convert gives 0, so callers check the id with netscan_id_usable first.
int64_t id_number(const char* id) {
  int64_t v = 0;
  return sz_to_int64(id, v) ? v : 0;
}

std::string entry_path(const char* id) { return config_record_path(NETSCAN_ENTRY_TYPEID, id_number(id)); }

// Any plain value counts, whatever it is called and even when its text is empty; nested elements
// do not.
bool has_name_value(const xml_obj* names) {
  if (!names) return false;
  for (const xml_item* it = names->first; it; it = it->next)
    if (!it->is_element()) return true;
  return false;
}

}  // namespace

// Besides consisting of digits, the id must convert to a number above zero: "12" and "007" pass,
// "0", "-5" and "12a" do not. Because the number forms the path, "007" leads to the file of id 7.
bool netscan_id_usable(const char* id) {
  if (!id || !*id) return false;
  if (std::strspn(id, "0123456789") != std::strlen(id)) return false;
  int64_t v = 0;
  return sz_to_int64(id, v) && v > 0;
}

xml_ptr netscan_load_entry(const char* id) {
  if (!netscan_id_usable(id)) return nullptr;
  int64_t read_id = 0;
  uint32_t type = 0;
  const char* error = nullptr;
  return config_read_object_file(entry_path(id), &read_id, &type, &error);
}

bool netscan_save_entry_file(const char* id, xml_obj* tree) {
  if (!netscan_id_usable(id) || !tree) return false;
  // The decimal text of NETSCAN_ENTRY_TYPEID; the two must be changed together, as the constant
  // forms the path and this text is stored in the file.
  xml_set_value(tree, "typeid", "3899974");
  xml_set_value(tree, "id", id);
  return config_write_object_file(tree, false, id_number(id));
}

bool netscan_delete_entry_file(const char* id) {
  if (!netscan_id_usable(id)) return false;
  return config_delete_object_file(NETSCAN_ENTRY_TYPEID, id_number(id));
}

bool netscan_reset_entry_file(const char* id, bool keep) {
  if (!id) return false;
  if (!keep) return netscan_delete_entry_file(id);
  xml_ptr tree = netscan_load_entry(id);
  // True here means only that there was nothing to keep: an unreadable file, or one without a
  // wanted list, is left as it is.
  if (!tree) return true;
  const xml_obj* wanted = xml_find_path(tree.get(), "addserver/wantedlist", nullptr, nullptr, false);
  if (!wanted) return true;
  xml_ptr fresh(xml_new());
  // Cloned because `wanted` points into `tree`, which frees it on return.
  xml_add_child(xml_add_new_child(fresh.get(), "addserver"), "wantedlist", xml_clone(wanted));
  // Written over the old file (the writer replaces it whole), so the wanted list is never lost
  // between a delete and a write.
  netscan_save_entry_file(id, fresh.get());
  return true;
}

int64_t netscan_set_entry_state(xml_obj* entry, const char* state, xml_obj* tree, int64_t id) {
  if (!entry) return 0;
  // A given positive id is reused; zero or a negative one asks for a new id, which is stored as
  // the entry's "file" and returned.
  if (id <= 0) id = config_new_object_id();
  const std::string text = std::to_string(id);
  xml_set_value(entry, "file", text.c_str());
  const std::string path = config_record_path(NETSCAN_ENTRY_TYPEID, id);
  make_dirs_for_file(path);
  file_obj f;
  // If the file cannot be opened, the entry already carries its id, but its state, weight and
  // `tree` are left unprocessed. The id is returned all the same, so the result does not show
  // whether the file exists.
  if (!f.open(path, file_obj::hint_sequential, file_obj::mode_open_read_write, file_obj::share_read)) return id;
  if (state) {
    xml_set_value(entry, "state", state);
    struct weight {
      const char* state;
      const char* value;
    };
    static constexpr weight weights[] = {{"queued", "5"}, {"scanned", "3"}, {"scanning", "4"}, {"error", "1"}, {"added", "2"}};
    // A state outside the table, such as "updating", leaves the previous weight in place.
    for (const weight& w : weights)
      if (std::strcmp(state, w.state) == 0) xml_set_value(entry, "state_weight", w.value);
  }
  // Closed before saving, since the save writes to this same path.
  f.close();
  if (tree) {
    xml_set_value(xml_make_path(tree, "addserver"), "file", text.c_str());
    netscan_save_entry_file(text.c_str(), tree);
  }
  return id;
}

bool netscan_names_match(const xml_obj* candidate, const xml_obj* entry) {
  const xml_obj* entry_names = xml_find_child(entry, "names");
  const xml_obj* candidate_names = xml_find_child(candidate, "names");
  // An entry without names can only match a candidate that has none either; it never acts as a
  // wildcard.
  if (!has_name_value(entry_names)) return !has_name_value(candidate_names);
  if (!candidate_names) return false;
  const char* entry_name = xml_value_text(entry, "name");
  for (const xml_item* c = candidate_names->first; c; c = c->next) {
    if (c->is_element()) continue;
    // One common name is enough: each candidate name is compared with the entry's main name and
    // then with all its listed ones.
    if (ieq(c->text, entry_name)) return true;
    for (const xml_item* e = entry_names->first; e; e = e->next)
      if (!e->is_element() && ieq(c->text, e->text)) return true;
  }
  return false;
}

xml_obj* netscan_find_entry(const xml_obj* candidate, xml_obj* entries) {
  if (!candidate || !entries) return nullptr;
  bool named = false;
  if (const xml_obj* names = xml_find_child(candidate, "names"))
    for (const xml_item* it = names->first; it && !named; it = it->next)
      named = !it->is_element() && std::strcmp(it->name, "name") == 0 && *it->text;
  // A candidate without a non-empty "name" gets no match at all, not even by address.
  if (!named) return nullptr;
  const auto with_file = [](const xml_obj* e) {
    const char* file = xml_value_text(e, "file");
    return file && *file;
  };
  // The whole list is searched by name before any address is compared. If the first entry shares
  // only the ip and the third shares a name, the third is returned.
  for (xml_item* it = entries->first; it; it = it->next)
    if (it->is_element() && std::strcmp(it->name, "entry") == 0 && with_file(it->child) &&
        netscan_names_match(candidate, it->child))
      return it->child;
  const char* ip = xml_value_text(candidate, "ip");
  for (xml_item* it = entries->first; it; it = it->next)
    if (it->is_element() && std::strcmp(it->name, "entry") == 0 && with_file(it->child) &&
        ieq(xml_value_text(it->child, "ip"), ip))
      return it->child;
  return nullptr;
}

xml_obj* netscan_entry_by_file(xml_obj* entries, const char* file) {
  if (!entries || !file) return nullptr;
  for (xml_item* it = entries->first; it; it = it->next)
    if (it->is_element() && strcasecmp(it->name, "entry") == 0) {
      const char* own = xml_value_text(it->child, "file");
      if (own && strcasecmp(own, file) == 0) return it->child;
    }
  return nullptr;
}
