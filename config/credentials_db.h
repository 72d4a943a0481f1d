// The credentials database: the file ".\config\cred\credentials.db" (below the store root,
// record_file.h) that keeps the credential secret store (base/cred_store.h) between runs, and the
// password-protected copy of it that configuration backups carry.
//
// Start-up calls, once, after the store root is set and before anything uses credentials:
//
//     credentials_db_startup();   // makes .\config\cred\, loads or creates the file; on failure it
//                                 // has logged why and the service goes on without credentials
//
// A first start (no file) creates the machine key "kxcredentials" and a database holding an empty
// store (48 + 4 + 1024 bytes). A file that cannot be opened for another reason than its absence, or
// that fails its size, digest or decryption tests, is never replaced: the service runs without a
// store (every credential lookup fails) and the file stays as it was for the administrator.
//
// Saving writes a new file beside the old one, flushes it and renames it over the old one, so a
// failed or torn write leaves the previous database whole.
//
// Not thread-safe by itself: load runs on the start-up thread before the workers; saves and backup
// copies run under the configuration write lock (config_lock.h), which also guards the current store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MemQ;
class cred_access;

// The designed path of the database below the store root.
std::string credentials_db_path();

// The start-up step: creates the folder of the database with its parents, then credentials_db_load.
// When an existing file was refused it logs "********* credentials database is corrupt.
// impersonation, accounts, and passwords are offline ************" at error level; when a first
// start could not create the file (a full disk), "credentials database <path> could not be created
// - <system error text>" and "********* credentials database could not be created. impersonation,
// accounts, and passwords are offline ************" instead (the next start tries again); a file of
// the older form that loaded but could not be rewritten only has the save's line. Answers the load's
// result.
bool credentials_db_startup();

// Loads the database into the current store (credstore_set_current). False when a store is
// already current, when the file exists but cannot be read, fails a test or cannot be decrypted
// (no store then; the file untouched), or when a first start could not write the new file. A file of
// the older form is rewritten in the current form at once and answers that save's result.
bool credentials_db_load();

// The read of a program that only uses the credentials (the runners): loads the database into the
// current store and never writes, neither a first-start file nor the rewrite of the older form.
// False when a store is already current or the file is missing, unreadable, fails a test or cannot
// be decrypted; `why`, when given, then gets the reason for a person (else "").
bool credentials_db_read(std::string* why = nullptr);

// Writes the current store to the database path remembered by the last load. False with no store,
// no remembered path, when encrypting fails or when the new file cannot be written (the old file
// then stays; "credentials database <path> could not be written - <system error text>" is logged,
// once while the same failure lasts, and "credentials database <path> is written again" once it
// is over).
// `why`, when given, gets the reason for the person (the system's text without its final stop).
bool credentials_db_save(std::string* why = nullptr);

// Removes the entries of `ids` from the current store and writes the database when any went. When
// the file does not take it, every entry goes back to its place, so memory stays as on the disk, and
// false is answered with `why` (as credentials_db_save). `removed` counts the entries that went (0:
// none of the ids had one, nothing written). Under the configuration write lock.
bool credentials_db_remove(const std::vector<uint64_t>& ids, unsigned& removed, std::string& why);

// The last shut-down step: frees the current store with its secrets wiped and forgets the
// remembered path, so nothing of the credentials outlives the service in its memory. A later save
// fails until a new load.
void credentials_db_close();

// The backup entry: reads the database below `config_folder` (designed form; runs of backslashes
// after the first character count as one), and appends its store image, encrypted under the
// password of the backup credential `backup`, to `data`, and its 152-byte directory record (kind
// 4000000, "credentials.db") to `directory`. False, appending nothing, when the path is longer than
// 292 characters, `backup` is null or not open or has no password, the file is missing, not of the
// current form or does not load, or encryption fails. The password is wiped on every path.
bool credentials_db_backup_copy(std::string_view config_folder, cred_access* backup, MemQ& directory, MemQ& data);

// The password-protected form of a store image:
//   0  4   magic word 0x3147584B ("KXG1")
//   4  4   PBKDF2-HMAC-SHA256 iteration count (writers use credentials_backup_iterations)
//   8  16  random salt
//   24 12  random AES-GCM nonce
//   36 n   the image encrypted with AES-256-GCM under the derived 32-byte key (bytes 0-35 are
//          authenticated with it)
//   36+n 16 the GCM tag
inline constexpr uint32_t credentials_backup_magic = 0x3147584Bu;
inline constexpr uint32_t credentials_backup_iterations = 200000;
inline constexpr uint32_t credentials_backup_overhead = 52;

// Encrypts `image` under `password` and appends the protected form to `out`; false (nothing
// appended) when the crypto library fails.
bool credentials_backup_encrypt(const MemQ& image, std::string_view password, MemQ& out);
// The reader's side (the restore tool): appends the plain store image to `image`. False, appending
// nothing, for a malformed form, an iteration count outside [credentials_backup_iterations,
// 50,000,000], or when the password is wrong or the bytes were changed.
bool credentials_backup_decrypt(const void* bytes, size_t n, std::string_view password, MemQ& image);
// The same, telling why it failed: `undecryptable` for bytes not of this form (or a key that could
// not be derived), `rejected` when the password is wrong or the bytes were changed.
enum class credentials_backup_result { ok, undecryptable, rejected };
credentials_backup_result credentials_backup_open(const void* bytes, size_t n, std::string_view password,
                                                  MemQ& image);
