// Hashtable: the associative container of the system (record collections keyed by object id,
// name tables, string sets).
//
// Open addressing with linear probing over a prime capacity; each entry stores the 64-bit hash of
// its key, so lookups compare hashes before calling the comparer and resizes never rehash keys.
// Three small strategy objects, none owned by the table, must outlive it:
//   - a HashcodeProvider (required) computes a key's hash;
//   - a HashtableComparer (optional) decides whether a stored key equals a looked-up key. WITH NO
//     COMPARER, EQUAL HASHES MEAN EQUAL KEYS: choose a provider without collisions for your keys
//     (the id and number providers), or give a comparer;
//   - a HashtableDiscard (optional) frees owned keys and values. An entry owns its key/value only
//     when inserted with own_key/own_value; insertion refuses ownership when there is no discard.
// Capacities: 7, 17, 37, 67, 127, ... 16777259. The first insertion creates 67 slots; the table
// grows to the next capacity when occupied slots (in use or deleted) + capacity/4 exceed capacity.
//
// Every resize, Clear and Destroy invalidates entry pointers handed out before; a resize (and
// Destroy) also ends running iterations: their next step answers false.
// No lock: the owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>

class HashcodeProvider {
 public:
  virtual uint64_t hash(const void* key, int32_t key_length) const = 0;

 protected:
  ~HashcodeProvider() = default;
};

class HashtableComparer {
 public:
  // True when the stored key and the looked-up key are the same key.
  virtual bool equals(const void* stored_key, const void* key) const = 0;
  // Identity of two values.
  virtual bool same_value(const void* a, const void* b) const { return a == b; }

 protected:
  ~HashtableComparer() = default;
};

class HashtableDiscard {
 public:
  virtual void discard_key(void* key) = 0;
  virtual void discard_value(void* value) = 0;

 protected:
  ~HashtableDiscard() = default;
};

// CRC-32 register (start 0xFFFFFFFF, reflected 0xEDB88320, not inverted) of a text's bytes in the
// low half. A length below 0 means up to the terminating NUL; a null key hashes to 0.
class HashcodeProvider32crc : public HashcodeProvider {
 public:
  constexpr HashcodeProvider32crc() = default;
  uint64_t hash(const void* key, int32_t key_length) const override;
};

// The same over the bytes converted to upper case.
class HashcodeProvideri32crc : public HashcodeProvider {
 public:
  constexpr HashcodeProvideri32crc() = default;
  uint64_t hash(const void* key, int32_t key_length) const override;
};

// A 32-bit number held in the key pointer itself, sign-extended to 64 bits.
class HashcodeProvider32v : public HashcodeProvider {
 public:
  constexpr HashcodeProvider32v() = default;
  uint64_t hash(const void* key, int32_t key_length) const override;
};
// Key pointer form of a number for HashcodeProvider32v.
inline void* hashtable_key32v(int32_t n) { return reinterpret_cast<void*>(intptr_t(n)); }

// Pointer to an unsigned 32-bit number: that number (null hashes to 0).
class HashcodeProvider32p : public HashcodeProvider {
 public:
  constexpr HashcodeProvider32p() = default;
  uint64_t hash(const void* key, int32_t key_length) const override;
};

// Pointer to a 64-bit number: that number (the record collections' object id; null hashes to 0).
class HashcodeProvider64p : public HashcodeProvider {
 public:
  constexpr HashcodeProvider64p() = default;
  uint64_t hash(const void* key, int32_t key_length) const override;
};

// Text keys, equal when the same pointer or both present and equal IGNORING LETTER CASE. With the
// case-sensitive CRC provider, keys differing in case hash apart, so they stay two keys.
class HashcodeCompareString : public HashtableComparer {
 public:
  constexpr HashcodeCompareString() = default;
  bool equals(const void* stored_key, const void* key) const override;
};

// Frees an owned key with free() (keys from malloc/strdup); leaves values alone.
class HashDisccardStringKey : public HashtableDiscard {
 public:
  void discard_key(void* key) override;
  void discard_value(void*) override {}
};

// Frees owned keys and owned values with free().
class HashtableDiscardExternTarget : public HashtableDiscard {
 public:
  void discard_key(void* key) override;
  void discard_value(void* value) override;
};

// The uninverted CRC-32 register over the text's bytes converted to LOWER case (so it differs from
// HashcodeProvideri32crc). The first form stops at the NUL and also answers the length.
void hash_crc32_nocase(const char* text, uint32_t* out_hash, uint32_t* out_length);
void hash_crc32_nocase_n(const char* text, uint32_t length, uint32_t* out_hash);

struct HashtableEntry {
  enum : uint32_t { in_use = 1, deleted = 2, owns_value = 4, owns_key = 8 };
  uint64_t hash;
  uint32_t flags;
  void* value;
  void* key;

  uint32_t hash_low() const { return uint32_t(hash); }
  uint32_t hash_high() const { return uint32_t(hash >> 32); }
};

class Hashtable;

struct HashtableIterator {
  uint32_t resizes;    // of the table when the iteration began
  uint32_t remaining;  // slots still to visit
  HashtableEntry* current;
  Hashtable* table;
};

class Hashtable {
 public:
  static constexpr uint32_t capacity_count = 22;
  static const uint32_t capacities[capacity_count];

  explicit Hashtable(const HashcodeProvider* provider, const HashtableComparer* comparer = nullptr,
                     HashtableDiscard* discard = nullptr)
      : provider_(provider), comparer_(comparer), discard_(discard) {}
  ~Hashtable() { Destroy(); }
  Hashtable(const Hashtable&) = delete;
  Hashtable& operator=(const Hashtable&) = delete;

  // False when the key is present (same hash and, with a comparer given or set, an equal key),
  // when ownership is asked without a discard object, or when no entry array can be had; the
  // caller then keeps what it passed.
  bool Insert(void* value, void* key, int32_t key_length, bool own_value = false, bool own_key = false,
              const HashtableComparer* comparer = nullptr);
  HashtableEntry* Find(const void* key, int32_t key_length, const HashtableComparer* comparer = nullptr);
  // The entry with that hash whose key the comparer (given, else default) accepts; with no
  // comparer at all the hash alone decides.
  HashtableEntry* FindByHash(uint64_t hash, const void* key, const HashtableComparer* comparer = nullptr);
  bool Remove(const void* key, int32_t key_length, const HashtableComparer* comparer = nullptr);
  // Rebuilds with the first capacity greater than minimum (and large enough for the entries in
  // use); false, table unchanged, when there is none or memory ran out.
  bool Resize(uint32_t minimum);
  // Discards every owned key and value and empties every slot; the capacity stays.
  void Clear();
  // Clears and frees the entry array.
  void Destroy();

  // Stores an entry at the first slot of its probe sequence not in use; true when that slot had
  // never been used.
  static bool PlaceEntry(const HashtableEntry& entry, HashtableEntry* entries, uint32_t capacity);

  HashtableIterator Iterate() { return {resizes, capacity, nullptr, this}; }
  static bool Next(HashtableIterator* it, void** out_key, void** out_value);
  static bool Next64(HashtableIterator* it, void** out_key, void** out_value, uint64_t* out_hash);

  uint32_t count = 0;
  uint32_t occupied = 0;
  HashtableEntry* entries = nullptr;
  uint32_t capacity = 0;
  uint32_t resizes = 0;

  const HashcodeProvider* provider() const { return provider_; }
  const HashtableComparer* comparer() const { return comparer_; }

 private:
  HashtableEntry* lookup(uint64_t hash, const void* key, const HashtableComparer* comparer);
  void discard_entry(HashtableEntry* e);

  const HashcodeProvider* provider_;
  const HashtableComparer* comparer_;
  HashtableDiscard* discard_;
};
