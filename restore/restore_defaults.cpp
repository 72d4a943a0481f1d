/*
 * Decides, for each record file in the listed folders, what a restore means for it, without
 * changing any file. records_of reads a folder into `record` values, which
 * sort_installation_records compares with the archive by file name, by system identity and by
 * first-run identity. The three resulting lists go through fill, which keeps the paths for the
 * restore and has summary_of word them for the user. find_replaced_system_records works alone as
 * well, and the sort calls it to leave those records out of its lists.
 */
#include "restore/restore_defaults.h"

#include "base/memq.h"
#include "base/xml.h"
#include "config/config_obj.h"
#include "config/first_run_records.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "platform/ascii.h"
#include "platform/file.h"

#include <algorithm>
#include <map>
#include <set>

namespace kxrestore {

namespace {

namespace tid = config_typeid;

// The record folders a restore sorts (accounts and the singleton files of .\config aside).
constexpr const char* kFolders[] = {"groups", "monitors", "filters", "alerts",     "reports", "rtemplates", "mtemplates",
                                    "maints", "cred",     "misc",    "dashboards", "maps",    "netscan"};

// The identity of a record the service makes for itself ("" for any other record).
std::string system_identity(uint32_t type, const xml_obj* tree) {
  // Both parts of a report template's identity are lower-cased, so systype "Sys" with syshandle
  // "CPU" gives "r:sys/cpu". The monitor type is taken as it is written. The prefixes keep the two
  // kinds from ever matching each other.
  if (type == tid::default_report)
    return "r:" + platform::ascii_lower(xml_get_text(tree, "systype", "")) + "/" +
           platform::ascii_lower(xml_get_text(tree, "syshandle", ""));
  if (type == tid::default_mtemplate) return std::string("m:") + xml_get_text(tree, "monitortype", "");
  return {};
}

// `id`, `type` and `parent` come from the file's content, not its name. `parent` stays 0 when the
// record names none, and `identity` is empty for anything but a system template.
struct record {
  std::string path, file, folder;
  uint32_t type = 0;
  int64_t id = 0, parent = 0;
  bool readable = false;
  std::string name, identity;
};

// The "*.x" files of a folder as records (an unreadable one with only its path and file name).
std::vector<record> records_of(const std::string& sub) {
  const std::string folder = std::string(".\\config\\") + sub;
  std::vector<platform::dir_entry> entries;
  std::vector<record> out;
  if (platform::list_directory(folder, entries) != 0) return out;  // no folder: nothing in it
  for (const auto& d : entries) {
    // The length test leaves out a file named just ".x".
    if ((d.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) || d.name.size() < 3 || !d.name.ends_with(".x")) continue;
    record r;
    r.path = folder + "\\" + d.name;
    r.file = d.name;
    r.folder = sub;
    // A file that cannot be decoded is still listed: it occupies its name, so it must show up as
    // replaced or as staying.
    xml_ptr tree = config_read_object_file(r.path, &r.id, &r.type, nullptr);
    if (tree) {
      r.readable = true;
      r.name = xml_get_text(tree.get(), "nv/ui/name", "");
      r.identity = system_identity(r.type, tree.get());
      if (const char* parent = xml_value_text(tree.get(), "parentid")) config_read_id_digits(parent, r.parent);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// What a record is called in a summary (singular).
std::string kind_of(const record& r) {
  // The groups folder holds several types, so the folder alone does not name the kind here.
  if (r.folder == "groups")
    return r.type == tid::device ? "device" : r.type == tid::subnet ? "subnet" : "group";
  if (r.folder == "monitors") return "monitor";
  if (r.folder == "filters") return "SmartGroup";
  if (r.folder == "alerts") return r.type == tid::alert_profile ? "alert profile" : "alert action";
  if (r.folder == "reports") return "report";
  if (r.folder == "rtemplates") return "report template";
  if (r.folder == "mtemplates") return "monitor template";
  if (r.folder == "maints") return "maintenance schedule";
  if (r.folder == "cred") return "stored credential";
  if (r.folder == "dashboards") return "dashboard";
  if (r.folder == "maps") return "map";
  if (r.folder == "netscan") return "network scan";
  return "record";
}

// "2 devices ("A", "B"), 1 monitor ("C")": kinds in the order met, at most four names each, in
// the order of their ids (the order a run made them; the files' names sort otherwise once the ids
// differ in length).
std::string summary_of(const std::vector<const record*>& set) {
  // The map would sort the kinds by name; this list keeps the order in which they were first met.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const record*>> of_kind;
  for (const record* r : set) {
    const std::string kind = kind_of(*r);
    if (!of_kind.count(kind)) order.push_back(kind);
    of_kind[kind].push_back(r);
  }
  std::string out;
  for (const std::string& kind : order) {
    std::vector<const record*>& records = of_kind[kind];
    // Sorting by number puts id 9 before id 10, which file names would not. Records with equal ids
    // keep the order they came in.
    std::stable_sort(records.begin(), records.end(), [](const record* a, const record* b) { return a->id < b->id; });
    std::vector<std::string> list;
    for (const record* r : records)
      list.push_back(r->readable ? (r->name.empty() ? r->file : r->name) : r->file + ", unreadable");
    out += (out.empty() ? "" : ", ") + std::to_string(list.size()) + " " + kind + (list.size() == 1 ? "" : "s") + " (";
    constexpr size_t kNamed = 4;
    for (size_t i = 0; i < list.size() && i < kNamed; ++i) out += (i ? ", \"" : "\"") + list[i] + "\"";
    // Six monitors, for example, give "6 monitors (" followed by four quoted names and " and 2
    // more)".
    if (list.size() > kNamed) out += " and " + std::to_string(list.size() - kNamed) + " more";
    out += ")";
  }
  return out;
}

void fill(record_set& set, const std::vector<const record*>& records) {
  for (const record* r : records) set.files.push_back(r->path);
  set.summary = summary_of(records);
}

}  // namespace

installation_records sort_installation_records(const backup_archive& archive, bool whole) {
  std::set<std::string> backup_names;  // record file names are object ids: unique over the folders
  for (const archive_entry& e : archive.entries) backup_names.insert(platform::ascii_lower(e.name));
  std::set<first_run_identity> first_run;
  // When the first-run list cannot be had, no record counts as a default, so none is put up for
  // removal.
  const bool listed = first_run_records(first_run);
  const std::vector<std::string> system = find_replaced_system_records(archive);
  const std::set<std::string> replaced_system(system.begin(), system.end());

  // The lists below hold pointers into this vector, so it must be filled completely first: growing
  // it later would leave them dangling.
  std::vector<record> all;
  for (const char* f : kFolders)
    for (record& r : records_of(f)) all.push_back(std::move(r));

  std::vector<const record*> replaced, defaults, stays;
  for (const record& r : all) {
    // The first test that matches decides. A file name found in the backup comes first, so even a
    // root group or a system template of that name counts as replaced. An unreadable file can only
    // be replaced or stay, since the other tests need its content.
    if (backup_names.count(platform::ascii_lower(r.file))) replaced.push_back(&r);
    else if (r.readable && (r.type == tid::root_group || r.type == tid::todisk_report)) continue;  // swept
    else if (replaced_system.count(r.path)) continue;  // find_replaced_system_records
    else if (whole && listed && r.readable && first_run.count({r.type, r.id})) defaults.push_back(&r);
    else stays.push_back(&r);
  }
  // A default that a staying record hangs below stays too, and so do its parents.
  std::set<int64_t> kept_parents;
  for (const record* r : stays) kept_parents.insert(r->parent);
  // Repeats until a pass moves nothing, because a parent may be looked at before its child. Say a
  // staying record has parent 7, and defaults 5 and 7 come in that order, 5 being the parent of 7.
  // The first pass skips 5, keeps 7 and notes 5 as a parent; the second keeps 5; the third moves
  // nothing and ends the loop.
  for (bool moved = true; moved;) {
    moved = false;
    for (auto it = defaults.begin(); it != defaults.end();) {
      // Id 0 is excluded because 0 in kept_parents means a record without a parent, not a link to
      // a record.
      if ((*it)->id != 0 && kept_parents.count((*it)->id)) {
        kept_parents.insert((*it)->parent);
        stays.push_back(*it);
        it = defaults.erase(it);
        moved = true;
      } else {
        ++it;
      }
    }
  }
  installation_records out;
  fill(out.replaced, replaced);
  fill(out.removed, defaults);
  fill(out.stays, stays);
  return out;
}

std::vector<std::string> find_replaced_system_records(const backup_archive& archive) {
  std::vector<std::string> out;
  for (const char* folder : {"rtemplates", "mtemplates"}) {
    const std::vector<record> present = records_of(folder);
    std::map<std::string, std::string> backup;  // identity -> file name in the backup
    for (const archive_entry& e : archive.entries) {
      if (e.type != tid::default_report && e.type != tid::default_mtemplate) continue;
      // Each pass takes only the entries of the type that belongs to its folder: report templates
      // for rtemplates, monitor templates for mtemplates.
      if ((e.type == tid::default_report) != (std::string_view(folder) == "rtemplates")) continue;
      MemQ q;
      q.append(archive.data(e));
      xml_ptr tree = config_decode_object_file(q, nullptr, nullptr, nullptr);
      // When two entries carry the same identity, the first one in the archive counts. An entry
      // that cannot be decoded is passed over, so it displaces nothing.
      if (tree) backup.emplace(system_identity(e.type, tree.get()), e.name);
    }
    for (const record& r : present) {
      const auto hit = r.identity.empty() ? backup.end() : backup.find(r.identity);
      // Under the same file name the backup's record simply overwrites this one. Listing it here
      // too would mark for removal the very file the restore writes.
      if (hit != backup.end() && !platform::ascii_iequals(hit->second, r.file)) out.push_back(r.path);
    }
  }
  return out;
}

}  // namespace kxrestore
