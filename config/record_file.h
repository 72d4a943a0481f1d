// Record files: the stored form of one configuration record (`config_record_file`).
//
// Every record lives in one file below .\config, chosen by its type id (type_ids.h): one file per
// record, ".\config\<folder>\<id>.x" (the object id in signed decimal), or a singleton file
// ".\config\<name>.x". Protected form, as written (integers little-endian):
//
//   0   4  first magic word  0x016D0078 (78 00 6D 01)
//   4   4  second magic word 0x0337026C (6C 02 37 03)
//   8  16  MD5 of every byte from offset 24 to the end (the body as stored)
//   24  -  body: the compact XML text of the record, scrambled (memq_scramble) under the fixed
//          configuration-file key; it runs to the end of the file
//
// A file of 23 bytes or fewer, or one without the two magic words, is read as plain XML text (hand-
// made or imported files); the writer never writes that form. The scrambling only keeps records from
// casual reading: the key is the same in every program that reads these files, so a record file
// must never hold a secret (credential secrets live in the credentials database).
//
// The XML text: the record's tree written compactly with its hidden values (names beginning with
// '.'), under a root element named by the kind; "@" values are the root's attributes; the object id
// and type id are the root's child elements `id` and `typeid` (readers do not look at the root's
// name).
//
// The writer replaces a file whole: it writes a new file beside it, flushes it to disk and renames
// it over the old one, so a reader sees either the old or the new record, and a failed write leaves
// the old file as it was.
//
// Paths: record paths are formed below the store root (the installation folder, "." unless
// config_set_store_root says otherwise), in the designed form with '\' separators.
//
// None of these functions takes the configuration lock; callers hold the store's guard where the
// records are shared and serialise the writers of one record. They keep no state between calls and
// run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/xml.h"

class MemQ;

inline constexpr uint32_t config_file_magic1 = 0x016D0078;
inline constexpr uint32_t config_file_magic2 = 0x0337026C;
inline constexpr uint32_t config_file_header_size = 24;
// The configuration-file key: fixed, the same in every program of the system that reads record files.
inline constexpr uint64_t config_file_key = 0x6B78636F6E666967ull;

// The reader's error texts, one per cause.
inline constexpr const char* config_file_error_open = "failed to load";
inline constexpr const char* config_file_error_read = "error during read";
inline constexpr const char* config_file_error_checksum = "file is corrupt, according to checksum";
inline constexpr const char* config_file_error_xml = "corrupt or invalid xml";
inline constexpr const char* config_file_error_fields = "missing / invalid important fields";

// The folder that holds config\ and state\ (designed form). Set it before any record file
// operation runs (start-up, or a test's set-up); reading it is then safe from any thread.
std::string config_store_root();
void config_set_store_root(std::string folder);

// The designed path of a record's main file below the store root; "" when the kind has none.
std::string config_record_path(uint32_t type_id, int64_t id);

// Reads a record file. Answers the tree (owned by the caller) or null. The outputs are cleared at
// entry (any may be null); on success they hold the object id and type id, and `error` stays null;
// on failure `error` is one of the texts above. A file failing its checksum is never parsed.
xml_ptr config_read_object_file(std::string_view path, int64_t* id, uint32_t* type_id, const char** error);
// The same for a record file's whole bytes held in memory (`bytes` is consumed).
xml_ptr config_decode_object_file(MemQ& bytes, int64_t* id, uint32_t* type_id, const char** error);
// The same for a monitor-template file, whose root must also hold `monitortype`.
xml_ptr config_read_mtemplate_file(std::string_view path, int64_t* id, uint32_t* type_id,
                                   uint32_t* monitor_type, const char** error);

// Writes `tree` as the record file of object `id`; the kind comes from the tree's `typeid` value
// (decimal digits only; empty counts as 0, a monitor). False, writing nothing, for a missing or
// signed type id, a kind without a file, or when the file cannot be written (the old file stays)
// or its folder not flushed after the rename (the new file is in place, but not for sure on disk).
// A file that cannot be written is said in the service log (the record, the file and the system's
// error text) once while its cause stays the same, and its next write that goes says so; last_error
// holds the write's error after a failure. With `free_tree` the tree is freed before returning, on
// every path.
bool config_write_object_file(xml_obj* tree, bool free_tree, int64_t id);
// The owning form: the tree is always freed.
bool config_write_object_file(xml_ptr tree, int64_t id);

// Deletes the record's main file and flushes its folder; true when it was deleted for good (false
// with last_error 2 or 3 when it was not there). A failure of another cause is said in the service
// log as the writes' are, once while it stays the same. Also deletes, ignoring failures, the map
// pictures of a container (".\config\maps\<id>." + xml, png, gif, jpg, jpeg) and, for the kinds that
// keep one and a non-zero id, the run-state file ".\state\<id>.state"; for a monitor it first drops
// its threshold history (config_set_history_forget). A kind without a file: false, nothing deleted.
bool config_delete_object_file(uint32_t type_id, int64_t id);

// The threshold evaluator installs the function that forgets a deleted monitor's history (under its
// own lock); without one, deleting a monitor drops nothing else. Install it before records are deleted.
using config_history_forget_fn = void (*)(int64_t monitor_id);
void config_set_history_forget(config_history_forget_fn fn);
