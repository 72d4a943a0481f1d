// The credential secret store: one entry per stored credential, each with numbered secret slots.
//
// Every secret is kept scrambled (memq_scramble) with a 64-bit key the caller supplies (the owning
// user's credential key) and checked by the CRC-32 of its plain text (register from 0xFFFFFFFF, no
// final inversion). The whole store is written as one file image encrypted with the machine key
// "kxcredentials" (base/secret.h) and guarded by SHA-256 of its ciphertext, which is checked before
// anything is decrypted.
//
// Ownership: a store owns its entries, an entry its slots (all freed with their owner); opened
// secrets and read texts belong to the caller. Every object carries its type tag (0 store, 1 entry,
// 2 slot, 3 opened secret), checked by every operation (code 1 on a wrong or null object).
// No lock of its own: callers hold the configuration lock around every call, the current store
// included.
//
// Result codes: 0 done; 1 wrong or missing object; 2 missing data, or not exactly one kind bit;
// 3 bad image; 4 not found, or (saving) encryption unavailable; 5 exists already; 6 refused by the
// key callback, or check value mismatch; 7 to 15 kind not allowed (kind 1 -> 7, 2 -> 8, 4 -> 9,
// 8 -> 10, 16 -> 11, 32 -> 12, 64 -> 13, 128 -> 14, 0x8000 -> 15; 9 and 10 also under the
// domain-controller restriction); 16 loaded from the older form.
#pragma once

#include "base/memq.h"
#include "base/secret.h"

#include <cstdint>
#include <memory>
#include <vector>

struct credstore;
struct credstore_entry;

struct credstore_slot {
  uint32_t tag = 2;
  credstore_entry* entry = nullptr;
  uint32_t number = 0;
  uint32_t check = 0;               // CRC-32 of the plain secret
  std::vector<uint8_t> scrambled;   // the secret as scrambled with its key
};

struct credstore_entry {
  uint32_t tag = 1;
  credstore* store = nullptr;
  uint64_t id = 0;
  uint64_t owner = 0;   // handed to the key callback (the id of the user whose key protects it)
  uint64_t kinds = 0;   // allowed kinds (bit 0x4000: shared with every user)
  std::vector<std::unique_ptr<credstore_slot>> slots;

  // The slot of that number, or null.
  credstore_slot* find_slot(uint32_t number) const;
};

struct credstore {
  uint32_t tag = 0;
  std::vector<std::unique_ptr<credstore_entry>> entries;  // in the order added or loaded
};

// An opened secret: the key and what reading needs, copied from the slot. Owned by the caller.
struct credstore_secret {
  uint32_t tag = 3;
  uint64_t key = 0;
  uint64_t kinds = 0;
  uint32_t check = 0;
  std::vector<uint8_t> scrambled;
  ~credstore_secret();
};

// The process-wide current store (the one credstore_save writes); null until one is set.
credstore* credstore_current();
// Replaces the current store, answering the previous one.
std::unique_ptr<credstore> credstore_set_current(std::unique_ptr<credstore> store);

// Parses a file image into a new store: 0 (or 16 for the older form) with `out` set; 3 for a bad or
// undecryptable image, and then `out` is null. The file queue is left unchanged.
int credstore_load(const MemQ& file, std::unique_ptr<credstore>& out);
// Parses a plain store image (as a backup's protected copy holds it) into a new store: 0 with
// `out` set, or 3 for a bad image (then `out` is null).
int credstore_parse_image(const MemQ& image, std::unique_ptr<credstore>& out);
// Appends the current store's file image to `out`: 0; 1 no current store or no queue; 4 the key,
// the encryption or the SHA-256 failed (then nothing is appended).
int credstore_save(MemQ* out);
// Appends one entry record of the store image.
void credstore_serialize(const credstore_entry* entry, MemQ& q);

int credstore_find(const credstore* store, credstore_entry** out, uint64_t id);
int credstore_add(credstore* store, credstore_entry** out, uint64_t id, uint64_t owner, uint64_t kinds);
int credstore_remove(credstore* store, uint64_t id);
int credstore_set_secret(credstore_entry* entry, uint32_t slot, const void* bytes, uint32_t length,
                         uint64_t key, credstore_slot** out);
int credstore_remove_secret(credstore_entry* entry, uint32_t slot);

// Asked for the key of an entry's owner; true when it gives one.
using credstore_key_callback = bool (*)(uint64_t owner, void* arg, uint64_t* key);
int credstore_open_secret(const credstore_slot* slot, std::unique_ptr<credstore_secret>& out,
                          credstore_key_callback callback, void* arg);
// On 0 `out` holds the plain secret (zero-terminated; its size is the length); else `out` is empty.
int credstore_read_secret(const credstore_secret* secret, secret_text& out, uint64_t kind);

inline constexpr uint32_t credstore_magic = 0xF1723A64u;
inline constexpr uint32_t credstore_magic_old = 0xF1723A63u;
inline constexpr uint32_t credstore_magic2 = 0xB3646065u;
