/*
 * Builds a backup archive in memory and saves it as one file: a fixed header, the contents of the
 * collected files end to end, then a directory that describes them. Two queues grow side by side,
 * as add_entry appends a file's bytes to the data and its offset and size to the directory. The
 * header is put together last, once both lengths are known. A file that cannot be read or does not
 * fit sets a shared failed flag that is never cleared again, and collecting goes on with the next
 * source.
 */
#include "config/config_backup.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "base/digest.h"
#include "base/error_text.h"
#include "base/file_obj.h"
#include "base/file_replace.h"
#include "base/impersonation.h"
#include "base/memq.h"
#include "base/secret.h"
#include "config/collection.h"
#include "config/credentials_db.h"
#include "config/record_batch.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace {

// Writes the low byte first whatever the byte order of the machine: 0x000B0002 becomes 02 00 0B
// 00.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Being below 4 GiB, this limit also lets config_backup_read_file narrow the file size to 32 bits
// without loss.
constexpr uint64_t max_entry_file = 1ull << 30;

}  // namespace

void config_backup_append_record(MemQ& directory, uint64_t last_write, uint32_t offset, uint32_t size, uint32_t kind,
                                 std::string_view name) {
  // Zeroed first, so bytes 20 to 23, which nothing below sets, are zero, and so is whatever
  // follows a short name. The 64-bit time is stored as two halves, low half first, and a name is
  // cut to 127 bytes.
  uint8_t rec[config_backup_record_size] = {};
  put32(rec, static_cast<uint32_t>(last_write));
  put32(rec + 4, static_cast<uint32_t>(last_write >> 32));
  put32(rec + 8, offset);
  put32(rec + 12, size);
  put32(rec + 16, kind);
  std::memcpy(rec + 24, name.data(), name.size() < 127 ? name.size() : 127);
  directory.append(rec, sizeof rec);
}

bool config_backup_read_file(std::string_view path, MemQ& out, uint64_t* last_write) {
  file_obj f;
  if (!f.open(path, file_obj::hint_sequential, file_obj::mode_read, file_obj::share_read)) return false;
  file_info info;
  if (!f.get_info(&info)) return false;
  if (info.size > max_entry_file) {
    platform::set_last_error(platform::ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // Reading goes into a local queue, so a failure part way leaves both out and last_write as the
  // caller had them.
  MemQ bytes;
  const uint32_t n = static_cast<uint32_t>(info.size);
  // An empty file skips the read and succeeds with no bytes. A short read counts as a failure, and
  // when it leaves no error code behind, one is set so that the caller has something to report.
  if (n && (!bytes.fill_from(&f, n) || bytes.count() != n)) {
    if (platform::last_error() == 0) platform::set_last_error(platform::ERROR_READ_FAULT);
    return false;
  }
  if (last_write) *last_write = info.last_write_time;
  out.take(bytes);
  return true;
}

namespace {

constexpr const char* record_folders[] = {"cred",     "groups",     "monitors",   "reports",    "alerts",
                                          "maints",   "filters",    "misc",       "users",      "rtemplates",
                                          "mtemplates", "dashboards", "maps",     "netscan"};
constexpr size_t max_path = 292;
// Offsets and sizes are 32-bit: an archive never grows past this.
constexpr uint64_t max_archive = 0xF0000000ull;

unsigned now_seconds() { return static_cast<unsigned>(std::time(nullptr)); }

bool has_extension(std::string_view name, std::string_view ext) {
  // The name must hold at least the dot and the extension, which also keeps the index from
  // wrapping below zero. With extension "x", "a.x" and "A.X" match, while "ax" does not.
  if (name.size() < ext.size() + 1 || name[name.size() - ext.size() - 1] != '.') return false;
  return ::strncasecmp(name.data() + name.size() - ext.size(), ext.data(), ext.size()) == 0;
}

// Whether a record file of this id and type id is a stale copy of a listed singleton.
bool stale_singleton(int64_t id, uint32_t type_id, const config_backup_singleton* pairs, uint32_t count) {
  // A type may be listed with several ids, so a mismatch is decided only after the whole list.
  // With one pair of type 7 and id 5, a record of type 7 and id 9 is stale, but id 5 is not, nor
  // is any record of type 8. A null list makes nothing stale.
  bool listed = false;
  for (uint32_t i = 0; pairs && i < count; ++i) {
    if (pairs[i].type_id != type_id) continue;
    if (pairs[i].id == id) return false;
    listed = true;
  }
  return listed;
}

// The text at "nv/ui/name" of a tree, cut to 31 bytes, into a 32-byte field.
void put_name(uint8_t* field, const char* name) {
  if (!name) return;
  const size_t n = std::strlen(name);
  // No terminator is written, so the field must be zeroed beforehand, as the header in
  // config_backup_write is.
  std::memcpy(field, name, n < 31 ? n : 31);
}

std::string credential_name(const cred_access* backup) {
  config_ref record = cfg_credentials().find(static_cast<int64_t>(backup->id()));
  sz_ptr name;
  if (record && record->base_get_property("nv/ui/name", name) && name) return name.get();
  return {};
}

std::string server_settings_name() {
  xml_ptr tree = config_read_object_file(config_record_path(config_typeid::server_settings, 0), nullptr, nullptr,
                                         nullptr);
  const char* name = tree ? xml_get_text(tree.get(), "nv/ui/name", nullptr) : nullptr;
  // The text belongs to the tree, so it is copied into the returned string before the tree is
  // destroyed.
  return name ? name : "";
}

void add_entry(MemQ& directory, MemQ& data, MemQ& bytes, uint64_t last_write, uint32_t kind, std::string_view name) {
  const uint32_t size = bytes.count();
  // The offset counts from the start of the archive, so it must be taken before the transfer makes
  // data longer. After a first file of 10 bytes, the second one starts at the header size plus 10.
  config_backup_append_record(directory, last_write, config_backup_header_size + data.count(), size, kind, name);
  data.transfer(bytes, size);
}

bool fits(const MemQ& directory, const MemQ& data, uint64_t more) {
  // The sum is made in 64 bits because a 32-bit one could wrap and pass the test. It includes the
  // directory record that the new file will need besides its own bytes.
  return config_backup_header_size + uint64_t(data.count()) + directory.count() + more + config_backup_record_size <=
         max_archive;
}

}  // namespace

void config_backup_config_xml(MemQ& directory, MemQ& data, bool& failed) {
  const std::string path = config_store_root() + "\\config.xml";
  MemQ bytes;
  uint64_t last_write = 0;
  // The size is checked before the scrambling, and add_entry is reached only when all three steps
  // succeed, so the archive never receives an unscrambled copy of this file.
  if (!config_backup_read_file(path, bytes, &last_write) || !fits(directory, data, bytes.count()) ||
      !memq_scramble(bytes, config_file_key)) {
    std::printf("[%u] Unable to backup: %s\n", now_seconds(), path.c_str());
    failed = true;
    return;
  }
  add_entry(directory, data, bytes, last_write, config_backup_kind_config_xml, "config.xml");
}

void config_backup_folder(std::string_view folder, std::string_view extension, MemQ& directory, MemQ& data,
                          const config_backup_singleton* singletons, uint32_t count, bool& failed) {
  std::vector<platform::dir_entry> entries;
  // A folder that does not exist holds nothing to back up.
  if (platform::list_directory(folder, entries) != 0) return;
  const bool records = extension == "x";
  for (const platform::dir_entry& e : entries) {
    // The walk does not descend into subfolders; config_backup_write calls this function once for
    // each folder it wants.
    if (e.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!has_extension(e.name, extension)) continue;
    std::string path = std::string(folder) + "\\" + e.name;
    if (path.size() > max_path) continue;

    uint32_t kind = config_backup_kind_state;
    if (records) {
      int64_t id = 0;
      uint32_t type_id = 0;
      // The file is parsed here just to learn its id and type; what goes into the archive is the
      // file's own bytes, read again below. A file that does not parse is therefore still copied.
      if (!config_read_object_file(path, &id, &type_id, nullptr)) type_id = 0;  // kept, as kind 0
      else if (stale_singleton(id, type_id, singletons, count)) continue;
      kind = type_id;
    }
    MemQ bytes;
    uint64_t last_write = 0;
    if (!config_backup_read_file(path, bytes, &last_write) || !fits(directory, data, bytes.count())) {
      std::printf("[%u] Failed to backup: %s\n", now_seconds(), path.c_str());
      failed = true;
      continue;
    }
    add_entry(directory, data, bytes, last_write, kind, e.name);
  }
}

bool config_backup_write(MemQ& out, cred_access* backup, const config_backup_singleton* singletons, uint32_t count) {
  MemQ directory, data;
  bool failed = false;
  const std::string root = config_store_root();
  // Must come before the first file is read.
  config_record_writes_settle();  // a mass change still being written would be half in the copy

  config_backup_config_xml(directory, data, failed);

  std::string credential;
  if (!backup || !backup->is_open()) {
    failed = true;
  } else if (credentials_db_backup_copy(root + "\\config\\cred", backup, directory, data)) {
    // The name is looked up only after the copy succeeded, so the header's credential field stays
    // empty when the credentials database is not in the archive.
    credential = credential_name(backup);
  } else {
    std::printf("[%u] Unable to backup Credentials Database\n", now_seconds());
    failed = true;
  }

  for (const char* sub : record_folders)
    config_backup_folder(root + "\\config\\" + sub, "x", directory, data, singletons, count, failed);
  config_backup_folder(root + "\\config", "x", directory, data, singletons, count, failed);
  config_backup_folder(root + "\\state", "state", directory, data, singletons, count, failed);

  uint8_t header[config_backup_header_size] = {};
  const uint64_t written = static_cast<uint64_t>(std::time(nullptr));
  put32(header, config_backup_magic1);
  put32(header + 4, config_backup_magic2);
  put32(header + 8, static_cast<uint32_t>(written));
  put32(header + 12, static_cast<uint32_t>(written >> 32));
  put32(header + 16, 1);
  put32(header + 20, 0x000B0002u);
  put32(header + 24, 110);
  // Where the directory starts and how many bytes it takes. Both queues must be complete by now:
  // with 1000 bytes of data, the directory starts at the header size plus 1000.
  put32(header + 28, config_backup_header_size + data.count());
  put32(header + 32, directory.count());
  put_name(header + 36, credential.c_str());
  put_name(header + 68, server_settings_name().c_str());
  MD5 md5;
  auto hash = [&md5](std::span<const char> piece) { md5.update(piece.data(), piece.size()); };
  // Data first and directory second, the order in which they stand in the archive. The hashing has
  // to come before the transfers below, which move the bytes out of these queues.
  data.for_each_piece(hash);
  directory.for_each_piece(hash);
  md5.finalize();
  std::memcpy(header + 100, md5.digest().data(), 16);
  // The header's own digest: its fields before it, the contents' digest included.
  MD5 head;
  head.update(reinterpret_cast<const char*>(header), config_backup_header_digest_at);
  head.finalize();
  std::memcpy(header + config_backup_header_digest_at, head.digest().data(), 16);

  // The stored offsets count from the header's first byte, so they match positions in out only if
  // the caller passes it empty. The archive is filled in even when something failed; the return
  // value alone tells the difference.
  out.append(header, sizeof header);
  out.transfer(data, data.count());
  out.transfer(directory, directory.count());
  return !failed;
}

bool config_backup_write_file(std::string_view path, cred_access* backup, const config_backup_singleton* singletons,
                              uint32_t count, bool* complete) {
  MemQ archive;
  const bool whole = config_backup_write(archive, backup, singletons, count);
  // An incomplete archive is still saved. The return value says whether the file was written, and
  // complete says whether everything went into it, so a caller that needs a full backup must look
  // at both.
  if (complete) *complete = whole;
  if (!file_replace(path, archive, true)) {
    const std::string why = win32_error_text(platform::last_error());
    std::printf("[%u] Unable to save backup file: %s - %s\n", now_seconds(), std::string(path).c_str(), why.c_str());
    return false;
  }
  return true;
}
