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
#include "config/restore_journal.h"
#include "restore/restore_archive.h"
#include "restore/restore_config_xml.h"
#include "restore/restore_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <ctime>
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

std::string last_error_text() {
  std::string text = platform::win32_error_message(platform::last_error());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "unknown error" : text;
}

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
    if (o_.checked) {
      archive_ = o_.checked;
    } else if (read_backup_archive(o_.archive, read_, why)) {
      archive_ = &read_;
    } else {
      log_ += why;
      return false;
    }
    bool has_root = false;
    for (const archive_entry& e : archive_->entries) {
      has_root = has_root || e.type == kGlobalGroup;
      if (unreadable_at_backup(e))
        log_ += "2:The backup's file [" + e.name +
                "] could not be read as a record when the backup was made; it is not restored.\r\n";
    }
    sorted_ = sort_installation_records(*archive_, has_root);
    replaced_ = find_replaced_system_records(*archive_);
    if (!o_.restore) {
      // config.xml first: its bindings, lockout and certificate decide whether the web interface answers.
      if (o_.config_xml)
        for (const archive_entry& e : archive_->entries)
          if (e.type == config_backup_kind_config_xml) describe_config_xml(e);
      if (sorted_.replaced.count())
        log_ += "2:The restore replaces " + std::to_string(sorted_.replaced.count()) +
                " records of this installation by the backup's of the same identity: " + sorted_.replaced.summary +
                ".\r\n";
      if (sorted_.removed.count())
        log_ += "2:The restore removes " + std::to_string(sorted_.removed.count()) +
                " defaults that this installation's first run wrote, as the backup brings a whole configuration: " +
                sorted_.removed.summary + ".\r\n";
      if (sorted_.stays.count())
        log_ += "2:" + std::to_string(sorted_.stays.count()) +
                " records of this installation stay beside the backup's records: " + sorted_.stays.summary + ".\r\n";
      if (!replaced_.empty())
        log_ += "2:The backup's system report and monitor templates replace this installation's " +
                std::to_string(replaced_.size()) + " of the same kind (the same templates under other file names).\r\n";
      settle_user_conflicts();
      for (const archive_entry& e : archive_->entries) check(e);
      check_password();
      return true;
    }
    complete = restore(config_missing);
    return true;
  }

 private:
  bool make_folder(const std::string& folder, bool private_folder = false) {
    const std::string native = platform::native_path(folder);
    if (native.empty()) return false;
    if (private_folder) {
      if (const uint32_t rc = platform::make_private_folder(native, 0700)) {
        platform::set_last_error(rc);
        return false;
      }
      ::chmod(native.c_str(), 0700);
    } else if (!make_dirs(folder)) {
      return false;
    }
    kxconfig::give_to_service_account(folder, o_.account);
    restore_observe_step("folder", folder);
    return true;
  }

  // The check run's lines on the backup's config.xml: that it replaces this installation's, what it
  // holds, and the certificate choice that is kept when its own is not here.
  void describe_config_xml(const archive_entry& e) {
    MemQ q;
    q.append(archive_->data(e));
    std::string text;
    if (memq_scramble(q, config_file_key)) text = q.read_string();
    xml_ptr doc(xml_parse(text.c_str()));
    if (!doc) return;  // the archive's check refused such a file already
    log_ += "2:config.xml of this installation will be replaced by the backup's (-configxml), which holds: " +
            config_xml_contents(doc.get()) + ".\r\n";
    std::string note;
    if (fit_config_xml(text, note) && !note.empty()) log_ += "2:" + note + "\r\n";
  }

  bool keep_certificate_choice(MemQ& bytes) {
    std::string text = bytes.read_string(), note;
    if (!fit_config_xml(text, note)) {
      log_ += "1:The backup's config.xml is not valid XML. It was not restored.\r\n";
      return false;
    }
    if (!note.empty()) log_ += "2:" + note + "\r\n";
    bytes.append(text);
    return true;
  }

  // The bytes an entry is written as; false (logged) for a credentials entry that cannot be opened.
  bool bytes_of(const archive_entry& e, MemQ& out) {
    const std::string data = archive_->data(e);
    if (e.type == config_backup_kind_config_xml) {
      out.append(data.data(), data.size());
      if (!memq_scramble(out, config_file_key)) {
        log_ += "1:Could not unscramble the backup's config.xml. It was not restored.\r\n";
        return false;
      }
      return keep_certificate_choice(out);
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

  // The check run tries the password on the credentials entry, so a mistyped one is told while
  // going Back to type it again still changes nothing (the restore run would leave the database out).
  void check_password() {
    if (o_.password.empty()) return;  // the warnings page says that no database is restored
    for (const archive_entry& e : archive_->entries) {
      if (e.type != config_backup_kind_credentials || !written(e)) continue;
      const std::string data = archive_->data(e);
      MemQ image;
      const credentials_backup_result opened = credentials_backup_open(data.data(), data.size(), o_.password, image);
      std::unique_ptr<credstore> store;
      if (opened == credentials_backup_result::undecryptable)
        log_ += "2:The backup's credential database cannot be decrypted: the restore would leave it out and keep "
                "this installation's.\r\n";
      else if (opened == credentials_backup_result::rejected || credstore_parse_image(image, store) != 0)
        log_ += "2:The password does not open the backup's credential database (possible bad password): the "
                "restore would leave it out and keep this installation's. Go Back to type it again.\r\n";
    }
  }

  // Whether the restore run writes this entry.
  bool written(const archive_entry& e) const {
    if (unreadable_at_backup(e) || folder_of(e.type).empty()) return false;
    if (e.type == config_backup_kind_config_xml) return o_.config_xml;
    if (e.type == config_backup_kind_credentials) return platform::ascii_iequals(e.name, "credentials.db");
    return true;
  }

  // The installation's users that a user of the backup meets by name under another file name,
  // each with the answer to the question whether it goes: asked now, before anything is written.
  void settle_user_conflicts() {
    std::set<std::string> backup_files;
    for (const archive_entry& e : archive_->entries) backup_files.insert(platform::ascii_lower(e.name));
    struct present_user {
      std::string path, name;
    };
    std::vector<present_user> present;
    for (const std::string& other : record_files(".\\config\\users")) {
      if (backup_files.count(platform::ascii_lower(other))) continue;  // overwritten anyway
      const std::string path = ".\\config\\users\\" + other;
      uint32_t t = 0;
      xml_ptr tree = config_read_object_file(path, nullptr, &t, nullptr);
      const char* n = tree && (t == kUser || t == kAdministrator) ? xml_get_text(tree.get(), "nv/ui/name", nullptr) : nullptr;
      if (n) present.push_back({path, n});
    }
    for (const archive_entry& e : archive_->entries) {
      if ((e.type != kUser && e.type != kAdministrator) || !written(e)) continue;
      MemQ q;
      q.append(archive_->data(e));
      xml_ptr restored = config_decode_object_file(q, nullptr, nullptr, nullptr);
      const char* name = restored ? xml_get_text(restored.get(), "nv/ui/name", nullptr) : nullptr;
      if (!name) continue;
      const std::string user = name;
      for (const present_user& p : present) {
        if (!platform::ascii_iequals(p.name, user)) continue;
        if (!o_.restore) {
          log_ += "2:The backup's user \"" + user + "\" has the name of this installation's user [" + p.path +
                  "]: the restore asks whether that user is deleted; No keeps it and leaves the backup's out.\r\n";
          continue;
        }
        log_ += "2:Found existing user with the same name \"" + user + "\". It should be deleted to resolve conflict...\r\n";
        const int a = o_.boxes ? o_.boxes->ask({"The user with the name \"" + user +
                                                    "\" already exists\r\n Do you agree to delete this old user?",
                                                "Kestrix Backup Restoration Application", tui::buttons::yes_no,
                                                tui::icon::question, 1})  // No first: Yes deletes an account
                               : tui::id_no;
        if (a == tui::id_none) {
          unanswered_ = user;
          return;
        }
        if (a == tui::id_yes) {
          deleted_users_.push_back(p.path);
        } else {
          // Two accounts of one name cannot both sign in: the installation's stays, the backup's is left out.
          skipped_users_.insert(&e);
          log_ += "2:  ...the user \"" + user + "\" of this installation [" + p.path +
                  "] stays; the backup's user of that name [" + e.name + "] is not restored.\r\n";
        }
      }
    }
  }

  // What making `folder` changes, added to `out` once per folder, parents first: the folders it
  // makes, and the mode and owner of the one it gives the service when it is there.
  static void note_folder(const std::string& folder, std::vector<restore_folder>& out) {
    std::vector<restore_folder> made;
    for (std::string p = folder;; p = p.substr(0, p.rfind('\\'))) {
      struct stat was {};
      if (::stat(platform::native_path(p).c_str(), &was) == 0) {
        if (p == folder) made.push_back({p, false, was.st_mode & 07777, was.st_uid, was.st_gid});
        break;
      }
      made.push_back({p, true});
      if (p.find('\\') == std::string::npos) break;
    }
    for (auto r = made.rbegin(); r != made.rend(); ++r) {
      bool noted = false;
      for (const restore_folder& o : out) noted = noted || platform::ascii_iequals(o.path, r->path);
      if (!noted) out.push_back(*r);
    }
  }

  // A restore stopped before its plan: the folders and files it prepared go, as the next start
  // would take them back; what stays is said.
  void take_back() {
    if (std::string why; !restore_stage_undo(why))
      log_ += "1:The restore could not take back all it had prepared: " + why +
              ". It changes no file of the installation; the next start of kxrestore or of the monitoring service "
              "tries again.\r\n";
  }

  // The folder itself when it is there, else the nearest folder above it that is (designed paths).
  static std::string nearest_existing(std::string folder) {
    while (!platform::path_is_directory(folder) && platform::file_attributes(folder) == platform::INVALID_FILE_ATTRIBUTES) {
      const size_t slash = folder.rfind('\\');
      if (slash == std::string::npos) return ".";
      folder.resize(slash);
    }
    return folder;
  }

  // Same file system as the staging folder: a rename puts a staged file in place in one step.
  bool same_file_system(const std::string& folder) {
    struct stat a {}, b {};
    return ::stat(platform::native_path(".").c_str(), &a) == 0 &&
           ::stat(platform::native_path(folder).c_str(), &b) == 0 && a.st_dev == b.st_dev;
  }

  // A staged file gets its bytes, the entry's time and the service's account before it is flushed
  // and named in the staging folder: what a power loss keeps of it is whole, times and owner too.
  // The staging folder's entries are flushed once, before the plan (restore_plan_commit).
  bool stage_file(const std::string& path, const MemQ& bytes, bool private_file, uint64_t filetime) {
    file_replace_pending pending;
    if (!file_replace_write(path, bytes, private_file, {}, pending)) return false;
    const timespec t = platform::timespec_from_filetime(filetime);
    const timespec both[2] = {t, t};
    if (::futimens(pending.fd, both) != 0) {
      platform::set_last_error_from_errno();
      file_replace_abandon(pending);
      return false;
    }
    kxconfig::give_to_service_account(pending.temp, o_.account);
    return file_replace_flush(pending) && file_replace_commit(pending.temp, path);
  }

  // Every question is answered and every file is made in the staging folder before the plan is
  // written (config/restore_journal.h); only then is anything of the installation replaced, and an
  // interruption from there on is completed at the next start of kxrestore or of the service.
  bool restore(bool config_missing) {
    std::string resumed;
    switch (restore_resume("kxrestore", false, resumed)) {
      case restore_resumed::nothing: break;
      case restore_resumed::failed: log_ += "1:" + resumed + "\r\n"; return false;
      default:
        log_ += "2:" + resumed + "\r\n";
        if (!o_.notice_shown_later) restore_notice_remove();
        break;
    }
    settle_user_conflicts();
    if (!unanswered_.empty()) {
      log_ += "1:The question about the user \"" + unanswered_ +
              "\" was not answered: kxrestore was stopped or its terminal went away. Nothing was restored.\r\n";
      return false;
    }
    struct staged_entry {
      const archive_entry* entry;
      std::string folder;
      MemQ bytes;
    };
    std::vector<staged_entry> files;
    size_t not_written = 0;  // entries left out for an error of their own (a credentials entry)
    for (const archive_entry& e : archive_->entries) {
      if (!written(e) || skipped_users_.count(&e)) continue;
      staged_entry f{&e, folder_of(e.type), {}};
      if (!bytes_of(e, f.bytes)) {
        ++not_written;
        continue;
      }
      files.push_back(std::move(f));
    }
    // A place that cannot take a file is found now, while nothing has changed: a folder still to be
    // made is judged by the nearest one above it that is there.
    for (const staged_entry& f : files) {
      const std::string existing = nearest_existing(f.folder);
      if (existing != f.folder) {
        const bool folder = platform::path_is_directory(existing);
        const int refused = folder && ::access(platform::native_path(existing).c_str(), W_OK) == 0 ? 0 : errno;
        if (!folder || refused) {
          platform::set_last_error(!folder ? platform::ERROR_ACCESS_DENIED : platform::win32_from_errno(refused));
          log_ += "1:Could not create directory [" + f.folder + "] unable to restore " + f.entry->name + " (" +
                  last_error_text() + (!folder ? ": a file stands in the place of [" + existing + "]" : "") +
                  "). Nothing was restored.\r\n";
          return false;
        }
        if (!same_file_system(existing)) {
          log_ += "1:The folder [" + f.folder + "] lies on another file system than the installation folder, so "
                  "its files cannot be replaced in one step. Nothing was restored.\r\n";
          return false;
        }
        continue;
      }
      const std::string target = f.folder + "\\" + f.entry->name;
      const bool folder_in_place = platform::path_is_directory(target);
      // errno of the access check, before another call replaces it
      const int refused = folder_in_place || ::access(platform::native_path(f.folder).c_str(), W_OK) == 0 ? 0 : errno;
      if (folder_in_place || refused) {
        platform::set_last_error(folder_in_place ? platform::ERROR_ACCESS_DENIED : platform::win32_from_errno(refused));
        log_ += "1:Could not create file [" + target + "] unable to restore this file (" + last_error_text() +
                (folder_in_place ? ": a folder stands in its place" : "") + "). Nothing was restored.\r\n";
        return false;
      }
      // A file its folder takes but that cannot be replaced itself would stop the decided plan at it.
      if (std::string held; const uint32_t err = platform::file_replace_refusal(target, held)) {
        platform::set_last_error(err);
        log_ += "1:Could not create file [" + target + "] unable to restore this file (" + last_error_text() + ": " +
                held + "). Nothing was restored.\r\n";
        return false;
      }
      if (!same_file_system(f.folder)) {
        log_ += "1:The folder [" + f.folder + "] lies on another file system than the installation folder, so its "
                "files cannot be replaced in one step. Nothing was restored.\r\n";
        return false;
      }
    }
    // What makes way: each removal's folder must take it now, or the decided plan would stop
    // half done at that removal.
    std::set<std::string> targets;
    for (const staged_entry& f : files) targets.insert(platform::ascii_lower(f.folder + "\\" + f.entry->name));
    std::vector<std::string> removes;
    auto remove = [&](const std::string& path) {
      if (targets.insert(platform::ascii_lower(path)).second) removes.push_back(path);
    };
    for (const archive_entry& e : archive_->entries) {
      if (!written(e)) continue;
      if (e.type == kGlobalGroup) for (const std::string& p : singletons(folder_of(e.type), kGlobalGroup)) remove(p);
      if (e.type == kReportsGenerator)
        for (const std::string& p : singletons(folder_of(e.type), kReportsGenerator)) remove(p);
    }
    for (const std::string& p : sorted_.removed.files) remove(p);
    for (const std::string& p : replaced_) remove(p);
    for (const std::string& p : deleted_users_) remove(p);
    // The alerting counters the service kept are those of the monitors before the restore: a
    // restored monitor of the same id must not go on from another's alert step.
    if (const std::string kept = folder_of(config_backup_kind_state) + "\\alerting.txt";
        ::access(platform::native_path(kept).c_str(), F_OK) == 0)
      remove(kept);
    for (const std::string& p : removes) {
      const std::string folder = p.substr(0, p.rfind('\\'));
      std::string held;
      if (::access(platform::native_path(folder).c_str(), W_OK) != 0) {
        platform::set_last_error(platform::win32_from_errno(errno));
      } else if (const uint32_t err = platform::file_replace_refusal(p, held)) {
        platform::set_last_error(err);
      } else {
        continue;
      }
      log_ += "1:Could not remove the file [" + p + "], which makes way for the backup's records (" + last_error_text() +
              (held.empty() ? "" : ": " + held) + "). Nothing was restored.\r\n";
      return false;
    }
    // Only now are folders made and given to the service (user records in a private folder), each
    // recorded in the staging folder first, so a stop before the plan, even a kill, takes them back.
    if (!restore_stage_begin()) {
      log_ += "1:Could not create the staging folder [" + restore_staging_folder() + "] (" + last_error_text() +
              "). Nothing was restored.\r\n";
      return false;
    }
    kxconfig::give_to_service_account(restore_staging_folder(), o_.account);
    std::vector<restore_folder> folders;
    if (config_missing) note_folder(".\\config", folders);
    for (const staged_entry& f : files) note_folder(f.folder, folders);
    if (!restore_stage_folders(folders)) {
      log_ += "1:Could not write the record of the restore's folders into [" + restore_staging_folder() + "] (" +
              last_error_text() + "). Nothing was restored.\r\n";
      take_back();
      return false;
    }
    if (config_missing && !make_folder(".\\config")) {
      log_ += "1:Could not create directory [.\\config] (" + last_error_text() + "). Nothing was restored.\r\n";
      take_back();
      return false;
    }
    std::set<std::string> made;
    for (const staged_entry& f : files) {
      const bool private_folder = f.entry->type == kUser || f.entry->type == kAdministrator;
      if (!made.insert(platform::ascii_lower(f.folder)).second) continue;
      if (!make_folder(f.folder, private_folder)) {
        log_ += "1:Could not create directory [" + f.folder + "] unable to restore " + f.entry->name + " (" +
                last_error_text() + "). Nothing was restored.\r\n";
        take_back();
        return false;
      }
    }
    restore_plan plan;
    plan.backup = o_.archive;
    plan.started = static_cast<uint64_t>(std::time(nullptr));
    for (size_t i = 0; i < files.size(); ++i) {
      const archive_entry& e = *files[i].entry;
      const std::string staged = "f" + std::to_string(i), path = restore_staged_path(staged);
      const bool private_file = e.type == kUser || e.type == kAdministrator || e.type == config_backup_kind_credentials;
      if (!stage_file(path, files[i].bytes, private_file, e.time)) {
        log_ += "1:Could not create file [" + files[i].folder + "\\" + e.name + "] unable to restore this file (" +
                last_error_text() + "). Nothing was restored.\r\n";
        take_back();
        return false;
      }
      restore_observe_step("stage", path);
      plan.puts.push_back({staged, files[i].folder + "\\" + e.name});
    }
    plan.removes = removes;
    if (!restore_plan_commit(plan)) {
      log_ += "1:Could not write the restore's plan into [" + restore_staging_folder() + "] (" + last_error_text() +
              "). Nothing was restored.\r\n";
      take_back();
      return false;
    }
    std::string why;
    size_t done = 0;
    // Said by the notice from the moment the staging folder goes until this run's result is told
    // (on the screen, for the wizard): a kxrestore ended meanwhile leaves no restore to find, and its
    // next run or the service's start tells it instead.
    const std::string done_notice = "The last restore of a backup was interrupted after it had put every file in "
                                    "place: kxrestore completed the restore of " + o_.archive +
                                    ", but it ended before its result page was left, so the result may not have been seen; the "
                                    "installation holds the backup's configuration.";
    if (!restore_plan_apply(why, &done, done_notice)) {
      log_ += "1:The restore stopped after " + std::to_string(done) + " of " +
              std::to_string(plan.puts.size() + plan.removes.size()) + " steps: " + why +
              ". It is decided: the next start of kxrestore or of the monitoring service completes it.\r\n";
      return false;
    }
    if (!o_.notice_shown_later) restore_notice_remove();
    if (!deleted_users_.empty())
      log_ += "3:  ...conflicting user" + std::string(deleted_users_.size() == 1 ? "" : "s") + " successfully deleted.\r\n";
    if (sorted_.removed.count())
      log_ += "3:The defaults of this installation's first run were removed: " + sorted_.removed.summary + ".\r\n";
    if (!replaced_.empty())
      log_ += "3:" + std::to_string(replaced_.size()) + " system report and monitor templates of this installation were "
              "replaced by the backup's.\r\n";
    if (not_written)
      log_ += "1:The restore did not complete: " + std::to_string(plan.puts.size()) + " files were restored, " +
              std::to_string(not_written) + " not (the error above).\r\n";
    return not_written == 0;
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

  // The existing files of a one-of-a-kind record: removed by the restore's plan.
  std::vector<std::string> singletons(const std::string& folder, uint32_t type) {
    std::vector<std::string> out;
    for (const std::string& name : record_files(folder)) {
      uint32_t t = 0;
      if (config_read_object_file(folder + "\\" + name, nullptr, &t, nullptr) && t == type) out.push_back(folder + "\\" + name);
    }
    return out;
  }

  // The check run's judgement of the existing singletons of a type.
  void sweep(const std::string& folder, uint32_t type, const std::string& label) {
    int count = 0;
    for (const std::string& path : singletons(folder, type)) {
      xml_ptr tree = config_read_object_file(path, nullptr, nullptr, nullptr);
      if (!tree) continue;
      ++count;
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
    if (count > 1)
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

  const restore_options& o_;
  std::string& log_;
  backup_archive read_;                     // read here when no checked archive is given
  const backup_archive* archive_ = nullptr;
  installation_records sorted_;
  std::vector<std::string> replaced_;
  std::vector<std::string> deleted_users_;        // agreed before anything was written
  std::set<const archive_entry*> skipped_users_;  // the installation's user of that name stays
  std::string unanswered_;                        // the user whose question nobody answered
};

}  // namespace

bool restore_backup(const restore_options& options, std::string& log, bool* complete) {
  bool whole = false;
  const bool opened = restorer(options, log).run(whole);
  if (complete) *complete = whole;
  return opened;
}

}  // namespace kxrestore
