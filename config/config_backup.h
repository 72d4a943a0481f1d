// The configuration backup archive (".kxbackup"): config.xml, the password-protected credentials
// database and every record and run-state file of an installation, in one file that the restore
// tool reads back.
//
// Layout (integers little-endian): a 132-byte header, the data region (the entries' bytes one after
// another, in entry order), then the directory (one 152-byte record per entry, same order).
//
//   header   0  4  0x01700069            directory record  0   8  last-write time (FILETIME)
//            4  4  0x0362026D                              8   4  offset of the bytes in the file
//            8  8  time of writing (s since 1970, UTC)     12  4  size of the bytes
//            16 4  1 (format version)                      16  4  kind (below)
//            20 4  0x000B0002 (product 11.2)               20  4  0
//            24 4  110 (build)                             24 128 file name, NUL-terminated, cut
//            28 4  directory offset (132 + data size)             to 127 characters
//            32 4  directory size (152 x entries)
//            36 32 backup credential's name (<= 31 + NUL; zero without a credentials entry)
//            68 32 server settings record's name (<= 31 + NUL)
//            100 16 MD5 of the data region followed by the directory
//            116 16 MD5 of the header's bytes 0 to 115 (zero in backups of earlier versions, whose
//                   header fields are then only checked against their sane ranges)
//
// Kinds: 4000002 config.xml (scrambled with the configuration-file key, record_file.h); 4000000
// "credentials.db" (the store image under the backup password, credentials_db.h); a record's type
// id for a record file "*.x" (bytes as stored; 0 when the file cannot be read as a record); 4000001
// a run-state file "*.state" (bytes as stored).
//
// Entry order: config.xml; the credentials database; the "*.x" files of the folders cred, groups,
// monitors, reports, alerts, maints, filters, misc, users, rtemplates, mtemplates, dashboards,
// maps, netscan below .\config; the "*.x" files of .\config itself; the "*.state" files of .\state.
// Folders are listed sorted by name. Paths are below the store root (record_file.h).
//
// The archive is built in memory and written in one pass. A failed entry is left out, printed on
// standard output ("[t] ..."), and makes the result false; the other entries still go in. Callers
// hold the configuration lock for writing while the archive is built, so no record changes meanwhile.
#pragma once

#include <cstdint>
#include <string_view>

class MemQ;
class file_obj;
class cred_access;

inline constexpr uint32_t config_backup_magic1 = 0x01700069u;
inline constexpr uint32_t config_backup_magic2 = 0x0362026Du;
inline constexpr uint32_t config_backup_header_size = 132;
inline constexpr uint32_t config_backup_record_size = 152;
inline constexpr uint32_t config_backup_header_digest_at = 116;
inline constexpr uint32_t config_backup_kind_credentials = 4000000;
inline constexpr uint32_t config_backup_kind_state = 4000001;
inline constexpr uint32_t config_backup_kind_config_xml = 4000002;

// One live singleton: files of its type id with another object id are stale and left out.
struct config_backup_singleton {
  int64_t id;
  uint32_t type_id;
};

// Builds the whole archive and appends it to `out`. `backup` (may be null) is the opened backup
// credential (its read kind set) whose password protects the credentials entry; without one that
// entry is left out and the result is false. `singletons` (may be null: `count` pairs) names the
// live singleton records. True when every entry went in.
bool config_backup_write(MemQ& out, cred_access* backup, const config_backup_singleton* singletons, uint32_t count);
// The same into the file at `path` (designed form), which is replaced whole, so a failed write
// leaves the previous file. True when the file was saved; `complete` (may be null) tells whether
// every entry went in (the archive is saved also when one failed). A failed save prints
// "[t] Unable to save backup file: <path>" and answers false.
bool config_backup_write_file(std::string_view path, cred_access* backup, const config_backup_singleton* singletons,
                              uint32_t count, bool* complete = nullptr);

// The entry makers of the writer. Each appends entries to `data` and their records to `directory`
// (offsets count the 132-byte header) and sets `failed` when an entry had to be left out.
// config.xml of the store root, scrambled with the configuration-file key.
void config_backup_config_xml(MemQ& directory, MemQ& data, bool& failed);
// The files "*.<extension>" of `folder` (designed form), sorted by name. For record files
// (extension "x") a file whose type id is a singleton's and whose id is not that singleton's is
// left out.
void config_backup_folder(std::string_view folder, std::string_view extension, MemQ& directory, MemQ& data,
                          const config_backup_singleton* singletons, uint32_t count, bool& failed);

// Appends one directory record to `directory` (the name cut to 127 bytes).
void config_backup_append_record(MemQ& directory, uint64_t last_write, uint32_t offset, uint32_t size, uint32_t kind,
                                 std::string_view name);

// Replaces `out` by the whole file (designed path), with its last-write time (FILETIME) when asked.
// False, with `out` as it was and last_error set, when it cannot be opened or read, or is larger
// than 1 GiB.
bool config_backup_read_file(std::string_view path, MemQ& out, uint64_t* last_write);
