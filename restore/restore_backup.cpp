#include "restore/restore_backup.h"

#include "base/cred_store.h"
#include "base/file_obj.h"
#include "base/file_replace.h"
#include "base/memq.h"
#include "base/secret.h"
#include "config/config_backup.h"
#include "config/credentials_db.h"
#include "config/record_file.h"
#include "configtool/service_owner.h"
#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/layer_root.h"
#include "platform/paths.h"
#include "restore/restore_archive.h"
#include "restore/restore_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <vector>

namespace kxrestore {

namespace {

constexpr uint32_t kGlobalGroup = 3899998, kReportsGenerator = 3899983, kUser = 3899995, kAdministrator = 3899996;
constexpr uint32_t kInternalMaintenance = 3899980, kServerSettings = 3899999, kContentGenerators = 3899986;

// The folder the store keeps records of this type in ("" for a kind the table does not know).
std::string folder_of(uint32_t type) {
  if (type == config_backup_kind_state) return ".\\state";
  if (type == config_backup_kind_credentials) return ".\\config\\cred";
  if (type == config_backup_kind_config_xml) return ".";
  std::string path = config_record_path(type, 1);
  if (path.empty()) return type >= 2000000 ? ".\\config" : "";
  return path.substr(0, path.rfind('\\'));
}

void set_times(const std::string& path, uint64_t filetime) {
  const timespec t = platform::timespec_from_filetime(filetime);
  const timespec both[2] = {t, t};
  ::utimensat(AT_FDCWD, platform::native_path(path).c_str(), both, AT_SYMLINK_NOFOLLOW);
}

std::string last_error_text() {
  std::string text = platform::win32_error_message(platform::last_error());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "unknown error" : text;
}

// One file the restore run writes: made beside its place first, renamed into it afterwards.
struct planned_file {
  const archive_entry* entry;
  std::string folder, path, temp;
  bool private_file = false;
};

class restorer {
 public:
  restorer(const restore_options& o, std::string& log) : o_(o), log_(log) {}

  bool run(bool& complete) {
    complete = false;
    const bool config_missing = !platform::path_is_directory(".\\config");
    if (config_missing && !o_.restore)
      log_ += "2:Kestrix does not have an existing configuration directory.  The necessary directories will be "
              "created on restore.\r\n";
    std::string why;
    if (!read_backup_archive(o_.archive, archive_, why)) {
      log_ += why;
      return false;
    }
    bool has_root = false;
    for (const archive_entry& e : archive_.entries) {
      has_root = has_root || e.type == kGlobalGroup;
      if (unreadable_at_backup(e))
        log_ += "2:The backup's file [" + e.name +
                "] could not be read as a record when the backup was made; it is not restored.\r\n";
    }
    // A fresh installation's own defaults make way for the backup's configuration.
    if (has_root && find_first_run_defaults(archive_, defaults_) && !o_.restore)
      log_ += "2:This installation holds only the defaults of its first run (" + defaults_.summary +
              "). The restore replaces them by the backup's configuration.\r\n";
    replaced_ = find_replaced_system_records(archive_);
    if (!replaced_.empty() && !o_.restore)
      log_ += "2:The backup's system report and monitor templates replace this installation's " +
              std::to_string(replaced_.size()) + " of the same kind (the same templates under other file names).\r\n";
    if (!o_.restore) {
      for (const archive_entry& e : archive_.entries) check(e);
      return true;
    }
    if (config_missing) make_folder(".\\config");
    complete = restore();
    return true;
  }

 private:
  bool make_folder(const std::string& folder, bool private_folder = false) {
    const std::string native = platform::native_path(folder);
    if (native.empty()) return false;
    if (private_folder) {
      if (platform::make_private_folder(native, 0700) != 0) return false;
      ::chmod(native.c_str(), 0700);
    } else if (!make_dirs(folder)) {
      return false;
    }
    kxconfig::give_to_service_account(folder, o_.account);
    return true;
  }

  // The bytes an entry is written as; false (logged) for a credentials entry that cannot be opened.
  bool bytes_of(const archive_entry& e, MemQ& out) {
    const std::string data = archive_.data(e);
    if (e.type == config_backup_kind_config_xml) {
      out.append(data.data(), data.size());
      if (memq_scramble(out, config_file_key)) return true;
      log_ += "1:Could not unscramble the backup's config.xml. It was not restored.\r\n";
      return false;
    }
    if (e.type != config_backup_kind_credentials) {
      out.append(data.data(), data.size());
      return true;
    }
    MemQ image;
    // Bytes that are not an encrypted store cannot be decrypted, whatever the password; only a
    // refused key points at the password.
    const credentials_backup_result opened = credentials_backup_open(data.data(), data.size(), o_.password, image);
    if (opened == credentials_backup_result::undecryptable) {
      log_ += "1:Could not decrypt credential database. The database was not restored.\r\n";
      return false;
    }
    std::unique_ptr<credstore> store;
    if (opened == credentials_backup_result::rejected || credstore_parse_image(image, store) != 0) {
      log_ += "1:Could not import credential database, possible bad password. The database was not restored.\r\n";
      return false;
    }
    // The store is written under this machine's key through the store's one writer.
    std::unique_ptr<credstore> previous = credstore_set_current(std::move(store));
    const int rc = credstore_save(&out);
    credstore_set_current(std::move(previous));
    if (rc != 0) {
      log_ += "1:Could not import credential database. The database was not restored.(2)\r\n";
      return false;
    }
    return true;
  }

  // Whether the restore run writes this entry.
  bool written(const archive_entry& e) const {
    if (unreadable_at_backup(e) || folder_of(e.type).empty()) return false;
    if (e.type == config_backup_kind_config_xml) return o_.config_xml;
    if (e.type == config_backup_kind_credentials) return platform::ascii_iequals(e.name, "credentials.db");
    return true;
  }

  void drop_temps(std::vector<planned_file>& plan) {
    for (planned_file& f : plan)
      if (!f.temp.empty()) platform::delete_file(f.temp), f.temp.clear();
  }

  // Every file is made beside its place before any is put in place, so a file that cannot be
  // written changes nothing; then the files are renamed in order (each root just before its own).
  bool restore() {
    std::vector<planned_file> plan;
    size_t not_written = 0;  // entries left out for an error of their own (a credentials entry)
    for (const archive_entry& e : archive_.entries) {
      if (!written(e)) continue;
      planned_file f{&e, folder_of(e.type), "", ""};
      f.path = f.folder + "\\" + e.name;
      f.private_file = e.type == kUser || e.type == kAdministrator || e.type == config_backup_kind_credentials;
      MemQ bytes;
      if (!bytes_of(e, bytes)) {
        ++not_written;
        continue;
      }
      const bool private_folder = e.type == kUser || e.type == kAdministrator;
      if (!make_folder(f.folder, private_folder)) {
        log_ += "1:Could not create directory [" + f.folder + "] unable to restore " + e.name + " (" +
                last_error_text() + "). Nothing was restored.\r\n";
        drop_temps(plan);
        return false;
      }
      if (!file_replace_prepare(f.path, bytes, f.private_file, {}, f.temp)) {
        log_ += "1:Could not create file [" + f.path + "] unable to restore this file (" + last_error_text() +
                "). Nothing was restored.\r\n";
        f.temp.clear();
        drop_temps(plan);
        return false;
      }
      set_times(f.temp, e.time);
      kxconfig::give_to_service_account(f.temp, o_.account);
      plan.push_back(std::move(f));
    }

    size_t done = 0;
    for (planned_file& f : plan) {
      const archive_entry& e = *f.entry;
      if (e.type == kGlobalGroup) sweep(f.folder, kGlobalGroup, "Global Group");
      if (e.type == kReportsGenerator) sweep(f.folder, kReportsGenerator, "Historic Reports Generator");
      const std::string temp = std::move(f.temp);
      f.temp.clear();
      if (!file_replace_commit(temp, f.path)) {
        log_ += "1:Could not create file [" + f.path + "] unable to restore this file (" + last_error_text() + ").\r\n";
        drop_temps(plan);
        std::string left;
        constexpr size_t kNamed = 8;  // a long list would bury the line
        for (size_t i = done; i < plan.size() && i < done + kNamed; ++i)
          left += (left.empty() ? "" : ", ") + plan[i].entry->name;
        if (plan.size() - done > kNamed) left += " and " + std::to_string(plan.size() - done - kNamed) + " more";
        log_ += "1:The restore stopped at this error: " + std::to_string(done) + " of " + std::to_string(plan.size()) +
                " files were restored; not restored: " + left + ".\r\n";
        return false;
      }
      ++done;
      if (e.type == kUser || e.type == kAdministrator) resolve_user_conflicts(f.folder, e);
    }
    remove_replaced(plan);
    std::set<std::string> folders;  // the renames reach the disk with their folders
    for (const planned_file& f : plan) folders.insert(f.folder);
    for (const std::string& folder : folders) platform::directory_sync(folder);
    if (not_written)
      log_ += "1:The restore did not complete: " + std::to_string(done) + " files were restored, " +
              std::to_string(not_written) + " not (the error above).\r\n";
    return not_written == 0;
  }

  // Once every file is in place, the installation's own records that the backup's replace under
  // other names go: a restore that stops halfway leaves them (two of a kind, nothing lost).
  void remove_replaced(const std::vector<planned_file>& plan) {
    auto planned = [&](const std::string& path) {
      for (const planned_file& f : plan)
        if (platform::ascii_iequals(f.path, path)) return true;
      return false;
    };
    size_t removed = 0;
    for (const std::string& path : defaults_.files) {
      if (planned(path)) continue;  // the backup's own file by now
      if (platform::delete_file(path)) ++removed;
      else log_ += "2:Could not delete the first run's default record [" + path + "]\r\n";
    }
    if (removed)
      log_ += "3:The defaults of this installation's first run were removed (" + defaults_.summary + ").\r\n";
    size_t replaced = 0;
    for (const std::string& path : replaced_) {
      if (platform::delete_file(path)) ++replaced;
      else log_ += "2:Could not delete the template [" + path + "] that the backup's replaces\r\n";
    }
    if (replaced)
      log_ += "3:" + std::to_string(replaced) + " system report and monitor templates of this installation were "
              "replaced by the backup's.\r\n";
  }

  std::vector<std::string> record_files(const std::string& folder) {
    std::vector<platform::dir_entry> entries;
    std::vector<std::string> out;
    if (platform::list_directory(folder, entries) != 0) return out;
    for (const auto& d : entries)
      if (!(d.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) && d.name.size() > 2 && d.name.ends_with(".x"))
        out.push_back(d.name);
    return out;
  }

  // The existing singletons of a type: deleted in the restore run, judged in the check run.
  void sweep(const std::string& folder, uint32_t type, const std::string& label) {
    int count = 0;
    for (const std::string& name : record_files(folder)) {
      const std::string path = folder + "\\" + name;
      uint32_t t = 0;
      xml_ptr tree = config_read_object_file(path, nullptr, &t, nullptr);
      if (!tree || t != type) continue;
      ++count;
      if (o_.restore) {
        if (!platform::delete_file(path)) log_ += "2:Could not delete the existing '" + label + "' file [" + path + "]\r\n";
        continue;
      }
      if (type == kGlobalGroup) {
        const xml_obj* depends = xml_find_child(tree.get(), "depends");
        if (depends && depends->count)
          log_ += "2:The current 'Global Group' is configured with dependencies. It will be overwritten by the restore\r\n";
      } else {
        const xml_obj* m = xml_find_child(tree.get(), "listing_m");
        const xml_obj* g = xml_find_child(tree.get(), "listing_g");
        if ((m && m->count) || (g && g->count))
          log_ += "2:The current 'Historic Reports Generator' is configured with monitors or groups. It will be "
                  "overwritten by the restore.\r\n";
      }
    }
    if (!o_.restore && count > 1)
      log_ += "2:More than one '" + label + "' object has been detected.  All will be overwritten on restore.\r\n";
  }

  void check(const archive_entry& e) {
    const std::string folder = folder_of(e.type);
    if (folder.empty() || unreadable_at_backup(e)) return;
    if (e.type == kGlobalGroup) sweep(folder, kGlobalGroup, "Global Group");
    if (e.type == kReportsGenerator) sweep(folder, kReportsGenerator, "Historic Reports Generator");
    const std::string path = folder + "\\" + e.name;
    if (e.type == kInternalMaintenance) {
      xml_ptr tree = config_read_object_file(path, nullptr, nullptr, nullptr);
      if (!tree) {
        log_ += "2:Could not load previous Internal Maintenance file.  The restore will create a new Internal "
                "Maintenance file\r\n";
        return;
      }
      const xml_obj* tasks = xml_find_child(xml_find_child(tree.get(), "nv"), "tasks");
      for (const char* task : {"zipdb", "backup", "arclogs"}) {
        const char* on = xml_value_text(xml_find_child(tasks, task), "enabled");
        if (on && platform::ascii_iequals(on, "true")) {
          log_ += "2:The currently defined Internal Maintenance will be overwritten.\r\n";
          break;
        }
      }
    } else if (e.type == kServerSettings) {
      xml_ptr tree = config_read_object_file(path, nullptr, nullptr, nullptr);
      if (!tree) {
        log_ += "2:Could not load previous Server Settings file.  The restore will create a new Server Settings file\r\n";
        return;
      }
      const xml_obj* nv = xml_find_child(tree.get(), "nv");
      if (nv && nv->count) log_ += "2:The currently defined Server Settings will be overwritten.\r\n";
    } else if (e.type == kContentGenerators) {
      xml_ptr tree = config_read_object_file(path, nullptr, nullptr, nullptr);
      if (!tree) {
        log_ += "2:Could not load previous content generator file.  The restore will create a new content generator "
                "file\r\n";
        return;
      }
      const xml_obj* g = xml_find_child(tree.get(), "generators");
      if (g && g->count)
        log_ += "2:There are currently defined Content Generator objects.  The restore will overwrite all these "
                "objects.\r\n";
    }
  }

  void resolve_user_conflicts(const std::string& folder, const archive_entry& e) {
    xml_ptr restored = config_read_object_file(folder + "\\" + e.name, nullptr, nullptr, nullptr);
    const char* name = restored ? xml_get_text(restored.get(), "nv/ui/name", nullptr) : nullptr;
    if (!name) return;
    const std::string user = name;
    for (const std::string& other : record_files(folder)) {
      if (platform::ascii_iequals(other, e.name)) continue;
      const std::string path = folder + "\\" + other;
      uint32_t t = 0;
      xml_ptr tree = config_read_object_file(path, nullptr, &t, nullptr);
      if (!tree || (t != kUser && t != kAdministrator)) continue;
      const char* n = xml_get_text(tree.get(), "nv/ui/name", nullptr);
      if (!n || !platform::ascii_iequals(n, user)) continue;
      log_ += "2:Found existing user with the same name \"" + user + "\". It should be deleted to resolve conflict...\r\n";
      const int a = o_.boxes ? o_.boxes->ask({"The user with the name \"" + user +
                                                  "\" already exists\r\n Do you agree to delete this old user?",
                                              "Kestrix Backup Restoration Application", tui::buttons::yes_no})
                             : tui::id_no;
      if (a == tui::id_yes && platform::delete_file(path)) log_ += "3:  ...conflicting user successfully deleted.\r\n";
      else
        log_ += "2:  ...conflicting user's file [" + path +
                "] was not deleted! Please resolve this manually in config\\users folder. \r\n";
    }
  }

  const restore_options& o_;
  std::string& log_;
  backup_archive archive_;
  first_run_defaults defaults_;
  std::vector<std::string> replaced_;
};

}  // namespace

bool restore_backup(const restore_options& options, std::string& log, bool* complete) {
  bool whole = false;
  const bool opened = restorer(options, log).run(whole);
  if (complete) *complete = whole;
  return opened;
}

}  // namespace kxrestore
