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
#include "platform/file.h"
#include "platform/layer_root.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace kxrestore {

namespace {

constexpr uint32_t kGlobalGroup = 3899998, kReportsGenerator = 3899983, kUser = 3899995, kAdministrator = 3899996;
constexpr uint32_t kInternalMaintenance = 3899980, kServerSettings = 3899999, kContentGenerators = 3899986;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint64_t le64(const std::vector<uint8_t>& b, size_t at) { return le32(b, at) | (static_cast<uint64_t>(le32(b, at + 4)) << 32); }

struct entry {
  uint64_t time;
  uint32_t offset, length, type;
  std::string name;
};

bool plain_name(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\\') == std::string::npos;
}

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

class restorer {
 public:
  restorer(const restore_options& o, std::string& log) : o_(o), log_(log) {}

  bool run() {
    if (!platform::path_is_directory(".\\config")) {
      if (!o_.restore)
        log_ += "2:Kestrix does not have an existing configuration directory.  The necessary directories will be "
                "created on restore.\r\n";
      else make_folder(".\\config");
    }
    MemQ file;
    if (!config_backup_read_file(o_.archive, file, nullptr)) {
      log_ += "1:Could not create file [" + o_.archive + "] unable to restore this file.\r\n";
      return false;
    }
    bytes_.resize(file.count());
    file.peek(bytes_.data(), file.count(), 0);
    if (bytes_.size() < config_backup_header_size) {
      log_ += "1:Could not create file [" + o_.archive + "] unable to restore this file.\r\n";
      return false;
    }
    if (le32(bytes_, 16) >= 2) {
      log_ += "1:The version of the Kestrix backup file is not supported as it is from a more recent version of "
              "Kestrix.\r\n";
      return false;
    }
    const uint32_t table = le32(bytes_, 28), table_size = le32(bytes_, 32);
    for (uint64_t at = table; at + config_backup_record_size <= static_cast<uint64_t>(table) + table_size &&
                              at + config_backup_record_size <= bytes_.size();
         at += config_backup_record_size) {
      entry e;
      e.time = le64(bytes_, at);
      e.offset = le32(bytes_, at + 8);
      e.length = le32(bytes_, at + 12);
      e.type = le32(bytes_, at + 16);
      const char* name = reinterpret_cast<const char*>(bytes_.data() + at + 24);
      e.name.assign(name, strnlen(name, 128));
      handle(e);
    }
    return true;
  }

 private:
  bool data_of(const entry& e, std::string& out) {
    if (static_cast<uint64_t>(e.offset) + e.length > bytes_.size()) return false;
    out.assign(reinterpret_cast<const char*>(bytes_.data()) + e.offset, e.length);
    return true;
  }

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

  // Writes bytes as folder\name; the log line tells a failure.
  bool write_file(const std::string& folder, const entry& e, const std::string& bytes, bool private_file = false,
                  const char* what = "this file.") {
    if (!make_folder(folder, private_file)) {
      log_ += "1:Could not create directory [" + folder + "] unable to restore " + e.name + "\r\n";
      return false;
    }
    const std::string path = folder + "\\" + e.name;
    MemQ q;
    q.append(bytes.data(), bytes.size());
    if (!plain_name(e.name) || !file_replace(path, q, private_file)) {
      log_ += "1:Could not create file [" + path + "] unable to restore " + what + "\r\n";
      return false;
    }
    set_times(path, e.time);
    kxconfig::give_to_service_account(path, o_.account);
    return true;
  }

  void handle(const entry& e) {
    const std::string folder = folder_of(e.type);
    if (folder.empty()) return;
    if (e.type == config_backup_kind_config_xml) {
      if (o_.restore && o_.config_xml) restore_config_xml(e);
      return;
    }
    if (e.type == config_backup_kind_credentials) {
      if (o_.restore) restore_credentials(e);
      return;
    }
    if (e.type == kGlobalGroup) sweep(folder, kGlobalGroup, "Global Group");
    if (e.type == kReportsGenerator) sweep(folder, kReportsGenerator, "Historic Reports Generator");
    if (!o_.restore) {
      check(e, folder);
      return;
    }
    std::string bytes;
    if (!data_of(e, bytes)) {
      log_ += "1:Could not create file [" + folder + "\\" + e.name + "] unable to restore this file.\r\n";
      return;
    }
    const bool user = e.type == kUser || e.type == kAdministrator;
    if (write_file(folder, e, bytes, user) && user) resolve_user_conflicts(folder, e);
  }

  void restore_config_xml(const entry& e) {
    std::string bytes;
    if (!data_of(e, bytes)) return;
    MemQ q;
    q.append(bytes.data(), bytes.size());
    memq_scramble(q, config_file_key);
    std::string plain(q.count(), '\0');
    q.peek(plain.data(), q.count(), 0);
    write_file(".", e, plain);
  }

  void restore_credentials(const entry& e) {
    if (!platform::ascii_iequals(e.name, "credentials.db")) return;
    const std::string folder = ".\\config\\cred";
    if (!make_folder(folder)) {
      log_ += "1:Could not create directory [" + folder + "] unable to restore " + e.name + "\r\n";
      return;
    }
    std::string bytes;
    MemQ image;
    // Bytes that cannot be read or are not an encrypted store cannot be decrypted, whatever the
    // password; only a refused key points at the password.
    const credentials_backup_result opened =
        data_of(e, bytes) ? credentials_backup_open(bytes.data(), bytes.size(), o_.password, image)
                          : credentials_backup_result::undecryptable;
    if (opened == credentials_backup_result::undecryptable) {
      log_ += "1:Could not decrypt credential database. The database was not restored.\r\n";
      return;
    }
    std::unique_ptr<credstore> store;
    if (opened == credentials_backup_result::rejected || credstore_parse_image(image, store) != 0) {
      log_ += "1:Could not import credential database, possible bad password. The database was not restored.\r\n";
      return;
    }
    // The store is written under this machine's key through the store's one writer.
    std::unique_ptr<credstore> previous = credstore_set_current(std::move(store));
    MemQ sealed;
    const int rc = credstore_save(&sealed);
    credstore_set_current(std::move(previous));
    if (rc != 0) {
      log_ += "1:Could not import credential database. The database was not restored.(2)\r\n";
      return;
    }
    const std::string path = folder + "\\credentials.db";
    if (!file_replace(path, sealed, true)) {
      log_ += "1:Could not create file [" + path + "] unable to restore credential database\r\n";
      return;
    }
    set_times(path, e.time);
    kxconfig::give_to_service_account(path, o_.account);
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

  void check(const entry& e, const std::string& folder) {
    const std::string path = folder + "\\" + e.name;
    if (e.type == kInternalMaintenance) {
      xml_ptr tree = plain_name(e.name) ? config_read_object_file(path, nullptr, nullptr, nullptr) : nullptr;
      if (!tree) {
        log_ += "2:Could not load previous Internal Maintenance file.  The restore will create a new Internal "
                "Maintenance file\r\n";
        return;
      }
      const xml_obj* tasks = xml_find_child(xml_find_child(tree.get(), "nv"), "tasks");
      for (const char* task : {"zipdb", "backup", "arclogs"}) {
        const char* on = xml_value_text(xml_find_child(tasks, task), "enabled");
        if (on && platform::ascii_iequals(on, "true")) {
          log_ += "2:The currently defined Internal Maintenance will be overwriten.\r\n";
          break;
        }
      }
    } else if (e.type == kServerSettings) {
      xml_ptr tree = plain_name(e.name) ? config_read_object_file(path, nullptr, nullptr, nullptr) : nullptr;
      if (!tree) {
        log_ += "2:Could not load previous Server Settings file.  The restore will create a new Server Settings file\r\n";
        return;
      }
      const xml_obj* nv = xml_find_child(tree.get(), "nv");
      if (nv && nv->count) log_ += "2:The currently defined Server Settings will be overwriten.\r\n";
    } else if (e.type == kContentGenerators) {
      xml_ptr tree = plain_name(e.name) ? config_read_object_file(path, nullptr, nullptr, nullptr) : nullptr;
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

  void resolve_user_conflicts(const std::string& folder, const entry& e) {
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
  std::vector<uint8_t> bytes_;
};

}  // namespace

bool restore_backup(const restore_options& options, std::string& log) { return restorer(options, log).run(); }

}  // namespace kxrestore
