/*
 * Open-addressing hash table with linear probing, with the hash functions, key comparison and
 * memory release that can be plugged into it. Insert and Find hash the key through the provider,
 * and lookup then walks from the home slot until it meets a match or a never-used slot. Removal
 * may leave a deleted mark so that longer probe chains stay connected; count holds live entries,
 * occupied also the marks, and growth drops the marks. Replacing or freeing the array bumps
 * resizes, which ends iterations begun before it. Nothing here locks.
 */
#include "base/hashtable.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/digest.h"

// Must stay ascending: Resize takes the first capacity that fits.
const uint32_t Hashtable::capacities[Hashtable::capacity_count] = {
    7,      17,     37,     67,      127,     257,     521,     1031,    2053,     4099,     8209,
    16411,  32771,  65537,  131143,  262147,  524309,  1048583, 2097169, 4194319,  8388617,  16777259};

namespace {

// A negative length marks a NUL-terminated key.
size_t text_length(const void* key, int32_t key_length) {
  return key_length < 0 ? std::strlen(static_cast<const char*>(key)) : size_t(key_length);
}

// Folds the high half in so both halves choose the slot: 0x100000005 gives 5 ^ 1 = 4, slot 4 of
// 67.
uint32_t home_slot(uint64_t hash, uint32_t capacity) {
  return (uint32_t(hash) ^ uint32_t(hash >> 32)) % capacity;
}

}  // namespace

uint64_t HashcodeProvider32crc::hash(const void* key, int32_t key_length) const {
  if (!key) return 0;
  return crc32_compute(key, text_length(key, key_length), 0xFFFFFFFFu);
}

// Folds to upper case, whereas hash_crc32_nocase_n folds to lower, so their results are not
// interchangeable for text with letters.
uint64_t HashcodeProvideri32crc::hash(const void* key, int32_t key_length) const {
  if (!key) return 0;
  const auto* p = static_cast<const unsigned char*>(key);
  size_t n = text_length(key, key_length);
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) reg = crc32_step(reg, uint8_t(std::toupper(p[i])));
  return reg;
}

// The key is the pointer value itself, cut to 32 bits and sign-extended: 0xFFFFFFFF becomes
// 0xFFFFFFFFFFFFFFFF. Null is an ordinary key, 0.
uint64_t HashcodeProvider32v::hash(const void* key, int32_t) const {
  return uint64_t(int64_t(int32_t(uint32_t(reinterpret_cast<uintptr_t>(key)))));
}

uint64_t HashcodeProvider32p::hash(const void* key, int32_t) const {
  if (!key) return 0;
  uint32_t v;
  // The key must point to at least four readable bytes; memcpy lets it be unaligned.
  std::memcpy(&v, key, sizeof v);
  return v;
}

uint64_t HashcodeProvider64p::hash(const void* key, int32_t) const {
  if (!key) return 0;
  uint64_t v;
  std::memcpy(&v, key, sizeof v);
  return v;
}

// Needs a hash that ignores case too, because lookup compares hashes before it asks here.
bool HashcodeCompareString::equals(const void* stored_key, const void* key) const {
  if (stored_key == key) return true;
  if (!stored_key || !key) return false;
  return strcasecmp(static_cast<const char*>(stored_key), static_cast<const char*>(key)) == 0;
}

void HashDisccardStringKey::discard_key(void* key) { std::free(key); }

// Owned keys and values must come from malloc or a relative of it.
void HashtableDiscardExternTarget::discard_key(void* key) { std::free(key); }
void HashtableDiscardExternTarget::discard_value(void* value) { std::free(value); }

void hash_crc32_nocase_n(const char* text, uint32_t length, uint32_t* out_hash) {
  uint32_t reg = 0xFFFFFFFFu;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // Null text hashes like empty text, leaving the starting register.
  for (uint32_t i = 0; text && i < length; i++) reg = crc32_step(reg, uint8_t(std::tolower(p[i])));
  if (out_hash) *out_hash = reg;
}

void hash_crc32_nocase(const char* text, uint32_t* out_hash, uint32_t* out_length) {
  uint32_t n = text ? uint32_t(std::strlen(text)) : 0;
  hash_crc32_nocase_n(text, n, out_hash);
  if (out_length) *out_length = n;
}

// ---------------------------------------------------------------------------------------------

bool Hashtable::PlaceEntry(const HashtableEntry& entry, HashtableEntry* slots, uint32_t cap) {
  uint32_t i = home_slot(entry.hash, cap);
  // The load limit keeps a free or deleted slot in every table, so this ends.
  while (slots[i].flags & HashtableEntry::in_use) i = (i + 1 == cap) ? 0 : i + 1;
  // True when a never-used slot was taken, which raises occupied; a reused deleted slot was
  // already counted.
  bool fresh = !(slots[i].flags & HashtableEntry::deleted);
  slots[i] = entry;
  slots[i].flags = (entry.flags & ~uint32_t(HashtableEntry::deleted)) | HashtableEntry::in_use;
  return fresh;
}

bool Hashtable::Resize(uint32_t minimum) {
  uint32_t idx = 0;
  // A quarter of the slots stays free: 67 slots hold 67 - 16 = 51 entries, and the 52nd makes
  // Insert ask for more than 68, giving 127.
  while (idx < capacity_count &&
         (capacities[idx] <= minimum || uint64_t(count) + capacities[idx] / 4 > capacities[idx]))
    idx++;
  // Both failures return before the old array is touched.
  if (idx == capacity_count) return false;
  uint32_t cap = capacities[idx];
  auto* fresh = static_cast<HashtableEntry*>(std::calloc(cap, sizeof(HashtableEntry)));
  if (!fresh) return false;
  for (uint32_t i = 0; i < capacity; i++) {
    // Stored hashes are reused, so no key is read. Entries move, so pointers from an earlier Find
    // become invalid.
    if (entries[i].flags & HashtableEntry::in_use) PlaceEntry(entries[i], fresh, cap);
  }
  std::free(entries);
  entries = fresh;
  capacity = cap;
  resizes++;
  occupied = count;
  return true;
}

HashtableEntry* Hashtable::lookup(uint64_t hash, const void* key, const HashtableComparer* cmp) {
  if (!entries || capacity == 0) return nullptr;
  uint32_t i = home_slot(hash, capacity);
  for (uint32_t probes = 0; probes < capacity; probes++) {
    HashtableEntry& e = entries[i];
    if (e.flags & HashtableEntry::in_use) {
      // Without a comparer an equal hash counts as an equal key, which suits providers whose hash
      // is the key's whole value.
      if (e.hash == hash && (!cmp || cmp->equals(e.key, key))) return &e;
    } else if (!(e.flags & HashtableEntry::deleted)) {
      return nullptr;  // never used: the key is not here
    }
    i = (i + 1 == capacity) ? 0 : i + 1;
  }
  return nullptr;
}

bool Hashtable::Insert(void* value, void* key, int32_t key_length, bool own_value, bool own_key,
                       const HashtableComparer* comparer) {
  // On every false return the caller still owns key and value; a duplicate is refused, not
  // overwritten.
  if ((own_value || own_key) && !discard_) return false;
  if (!provider_) return false;
  if (!entries && !Resize(64)) return false;
  uint64_t h = provider_->hash(key, key_length);
  const HashtableComparer* cmp = comparer ? comparer : comparer_;
  if (lookup(h, key, cmp)) return false;
  HashtableEntry e{h, HashtableEntry::in_use, value, key};
  if (own_value) e.flags |= HashtableEntry::owns_value;
  if (own_key) e.flags |= HashtableEntry::owns_key;
  if (PlaceEntry(e, entries, capacity)) occupied++;
  count++;
  // A failed growth keeps the entry and the table working at its capacity.
  if (uint64_t(occupied) + capacity / 4 > capacity) Resize(capacity + 1);
  return true;
}

HashtableEntry* Hashtable::Find(const void* key, int32_t key_length, const HashtableComparer* comparer) {
  if (!entries || !provider_) return nullptr;
  return lookup(provider_->hash(key, key_length), key, comparer ? comparer : comparer_);
}

// The hash must come from the same function as the table's provider.
HashtableEntry* Hashtable::FindByHash(uint64_t hash, const void* key, const HashtableComparer* comparer) {
  return lookup(hash, key, comparer ? comparer : comparer_);
}

void Hashtable::discard_entry(HashtableEntry* e) {
  if (!discard_) return;
  if ((e->flags & HashtableEntry::owns_key) && e->key) discard_->discard_key(e->key);
  if ((e->flags & HashtableEntry::owns_value) && e->value) discard_->discard_value(e->value);
}

bool Hashtable::Remove(const void* key, int32_t key_length, const HashtableComparer* comparer) {
  HashtableEntry* e = Find(key, key_length, comparer);
  if (!e) return false;
  discard_entry(e);
  *e = HashtableEntry{};
  uint32_t i = uint32_t(e - entries);
  uint32_t next = (i + 1 == capacity) ? 0 : i + 1;
  // A never-used next slot ends every chain through this one, so no mark is needed; otherwise
  // clearing it would hide entries further along.
  if (!(entries[next].flags & (HashtableEntry::in_use | HashtableEntry::deleted))) {
    occupied--;  // a probe would stop at the next slot anyway
  } else {
    e->flags = HashtableEntry::deleted;
  }
  count--;
  return true;
}

void Hashtable::Clear() {
  for (uint32_t i = 0; i < capacity; i++) {
    if (entries[i].flags & HashtableEntry::in_use) discard_entry(&entries[i]);
    entries[i] = HashtableEntry{};
  }
  count = 0;
  occupied = 0;
}

void Hashtable::Destroy() {
  Clear();
  if (entries) resizes++;  // iterations over the freed array must end
  std::free(entries);
  entries = nullptr;
  capacity = 0;
}

bool Hashtable::Next64(HashtableIterator* it, void** out_key, void** out_value, uint64_t* out_hash) {
  Hashtable* t = it->table;
  if (t && it->resizes == t->resizes && t->entries) {
    // A null current means the iteration has not started.
    HashtableEntry* e = it->current ? it->current + 1 : t->entries;
    while (it->remaining > 0) {
      // Empty and deleted slots use up remaining too, so it bounds the walk to the array.
      it->remaining--;
      it->current = e;
      if (e->flags & HashtableEntry::in_use) {
        if (out_key) *out_key = e->key;
        if (out_value) *out_value = e->value;
        if (out_hash) *out_hash = e->hash;
        return true;
      }
      e++;
    }
  }
  if (out_key) *out_key = nullptr;
  if (out_value) *out_value = nullptr;
  if (out_hash) *out_hash = 0;
  return false;
}

bool Hashtable::Next(HashtableIterator* it, void** out_key, void** out_value) {
  return Next64(it, out_key, out_value, nullptr);
}
