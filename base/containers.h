// Small containers of the base library: plain records with free functions.
//
//   item_queue   FIFO of fixed-size items kept in a chain of chunks (first chunk 128 items unless
//                given; each new chunk twice as large as the tail when doubling is set).
//   item_stack   LIFO of fixed-size items in chunks; one emptied chunk is kept for reuse.
//   named_table  ordered table of named, fixed-size records drawn from bitmap pools; an entry may
//                instead hold a nested named_table.
//   hashset      256 caller-owned buckets of (32-bit key, 32-bit extra) pairs, bucket = low byte.
//   dlist        doubly linked list; a link is {next, prev} followed by its payload.
//
// Ownership: every container owns its chunks, pools and links. Items and records are raw bytes;
// the container never frees what an item points to except through the discard function given at
// set-up, which is called exactly once for every item or record that is dropped. A named_table owns
// copies of its names and its nested tables.
//
// Item and record memory is aligned to 16 bytes and zeroed when a chunk or pool is allocated;
// pushed stack slots are zeroed as well. Pointers to items stay valid until that item is popped,
// removed or the container is cleared (items never move; named_table entries do move on removal,
// but the records they point to do not).
//
// None of these locks: each is used by one thread at a time or under its owner's lock.
// A container that could not allocate answers null / false / -1 and stays usable.
#pragma once

#include <cstddef>
#include <cstdint>

using item_discard_fn = void (*)(void* item);

// ---------------------------------------------------------------------------------------------
// item_queue

struct item_queue_chunk {
  uint32_t capacity;       // items this chunk holds
  uint32_t count;          // items in use, starting at index first
  uint32_t first;          // index of the first item in use
  item_queue_chunk* next;  // toward the tail
  // capacity items follow, at item_chunk_data offset
};

struct item_queue {
  uint32_t available = 0;
  uint32_t element_size = 0;
  item_queue_chunk* head = nullptr;
  item_queue_chunk* tail = nullptr;
  item_discard_fn discard = nullptr;
  uint8_t doubling = 0;

  item_queue() = default;
  item_queue(const item_queue&) = delete;
  item_queue& operator=(const item_queue&) = delete;
  ~item_queue();
};

// Sets up an empty queue with one zeroed chunk of first_capacity items (128 by default) and
// doubling on. The queue must be empty (fresh or destroyed). False when the chunk cannot be had.
bool item_queue_init(item_queue* q, uint32_t element_size, item_discard_fn discard,
                     uint32_t first_capacity = 128);
// Advances the tail to the next chunk, linking a new zeroed one when there is none.
bool item_queue_grow(item_queue* q);
// Appends one item and answers its slot for the caller to fill (zeroed unless a chunk is being
// reused after a pop emptied it), or null when no chunk could be had. Grows as needed.
void* item_queue_push(item_queue* q);
// Pushes a copy of element_size bytes.
bool item_queue_push_copy(item_queue* q, const void* item);
void* item_queue_front(const item_queue* q);
// Item at a position counted from the front; null when index >= available.
void* item_queue_at(const item_queue* q, uint32_t index);
// Drops the front item (discard is called on it); no-op on an empty queue.
void item_queue_pop(item_queue* q);
void item_queue_clear(item_queue* q);
// Clears and frees every chunk; the queue may be set up again with item_queue_init.
void item_queue_destroy(item_queue* q);

// ---------------------------------------------------------------------------------------------
// item_stack

struct item_stack_chunk {
  uint32_t capacity;
  uint32_t count;
  item_stack_chunk* prev;
  item_stack_chunk* next;
};

struct item_stack {
  uint32_t count = 0;
  uint32_t element_size = 0;
  item_stack_chunk* first = nullptr;
  item_stack_chunk* top = nullptr;
  item_discard_fn discard = nullptr;
  uint8_t doubling = 0;

  item_stack() = default;
  item_stack(const item_stack&) = delete;
  item_stack& operator=(const item_stack&) = delete;
  ~item_stack();
};

// Sets up an empty stack with its first zeroed chunk (128 items by default) and doubling on.
bool item_stack_init(item_stack* s, uint32_t element_size, item_discard_fn discard,
                     uint32_t first_capacity = 128);
// Answers a zeroed slot for a new top item, or null when no chunk could be had.
void* item_stack_push(item_stack* s);
void* item_stack_top(const item_stack* s);
// Drops the top item (discard is called on it); false on an empty stack.
bool item_stack_pop(item_stack* s);
// Item at an index counted from the bottom (0 = first pushed); null when out of range.
void* item_stack_at(const item_stack* s, uint32_t index);
void item_stack_clear(item_stack* s);
void item_stack_destroy(item_stack* s);

// ---------------------------------------------------------------------------------------------
// named_table

struct named_table_pool {
  uint32_t free_records;   // records still free in this pool
  named_table_pool* next;  // pools are chained, each twice as large as the one before
  uint32_t capacity;       // records; a multiple of 8
  uint8_t* bitmap;         // one bit per record, 1 = free
  uint8_t* records;        // capacity records of the table's record size
};

struct named_table;

struct named_table_entry {
  char* name;           // owned copy, or null
  void* record;         // record in a pool, or the nested named_table when pool_index is -1
  int32_t pool_index;   // record index across the pools, or -1 for a nested table
};

struct named_table {
  uint32_t count = 0;
  uint8_t case_sensitive = 0;
  uint8_t duplicates_allowed = 0;
  uint32_t record_size = 0;
  item_discard_fn record_discard = nullptr;
  named_table_entry* entries = nullptr;
  uint32_t capacity = 0;
  named_table_pool* pools = nullptr;

  named_table() = default;
  named_table(const named_table&) = delete;
  named_table& operator=(const named_table&) = delete;
  ~named_table();
};

// Sets up an empty table: an entry array and a first pool of first_pool records (rounded up to a
// multiple of 8; 64 unless said otherwise). record_size 0 is taken as 1.
bool named_table_init(named_table* t, uint32_t record_size, item_discard_fn record_discard,
                      bool case_sensitive, bool duplicates_allowed, uint32_t first_pool = 64);
// Adds an entry with a zeroed record and a copy of name (null allowed) at the end. Answers its
// index, or -1 when duplicates are not allowed and the name is present, or memory ran out.
int32_t named_table_add(named_table* t, const char* name);
// Adds an entry holding a new nested table set up as named_table_init says. Answers the index
// or -1 as named_table_add does.
int32_t named_table_add_table(named_table* t, const char* name, uint32_t record_size,
                              item_discard_fn record_discard, bool case_sensitive,
                              bool duplicates_allowed, uint32_t first_pool = 64);
// Index of the first entry with that name, or -1 (also for a null name; unnamed entries never match).
int32_t named_table_find(const named_table* t, const char* name);
// Record of an entry (the nested table for a nested entry), or null when out of range.
void* named_table_record(const named_table* t, int32_t index);
named_table* named_table_nested(const named_table* t, int32_t index);  // null unless nested
const char* named_table_name(const named_table* t, int32_t index);
// Removes an entry, discarding its record (or destroying its nested table) and closing the gap.
bool named_table_remove(named_table* t, int32_t index);
// Empties the table and starts again with one pool of the first pool's former capacity.
bool named_table_reset(named_table* t);
void named_table_destroy(named_table* t);
// Allocates a pool of n zeroed records (n a multiple of 8) with every bit free.
named_table_pool* named_table_new_pool(uint32_t n, uint32_t record_size);

// ---------------------------------------------------------------------------------------------
// dlist

struct dlist_link {
  dlist_link* next;
  dlist_link* prev;
  // payload follows (16-byte aligned)
};

struct dlist {
  dlist_link* first;
  dlist_link* last;
  void* owner;  // free for the user
  uint32_t count;
};

using dlist_release_fn = void (*)(void* payload);

// A new empty list header from the heap, or null; freed with dlist_free.
dlist* dlist_new(void* owner = nullptr);
// A new unlinked link with payload_size zeroed payload bytes, or null. Links handed to
// dlist_free / dlist_clear must come from here.
dlist_link* dlist_link_alloc(size_t payload_size);
void dlist_link_free(dlist_link* link);
inline void* dlist_payload(dlist_link* link) { return reinterpret_cast<unsigned char*>(link) + 16; }
inline dlist_link* dlist_link_of(void* payload) {
  return reinterpret_cast<dlist_link*>(reinterpret_cast<unsigned char*>(payload) - 16);
}
void dlist_append(dlist* list, dlist_link* link);
void dlist_prepend(dlist* list, dlist_link* link);
// Links link before `before` (at the end when before is null).
void dlist_insert_before(dlist* list, dlist_link* before, dlist_link* link);
dlist_link* dlist_pop_front(dlist* list);
dlist_link* dlist_unlink(dlist* list, dlist_link* link);
// Pops and frees every link (release is called on each payload first when given); keeps the header.
void dlist_clear(dlist* list, dlist_release_fn release);
// dlist_clear, then frees the header. Null does nothing.
void dlist_free(dlist* list, dlist_release_fn release);

// ---------------------------------------------------------------------------------------------
// hashset: buckets is an array of 256 list pointers owned by the caller, zeroed at first.

struct hashset_entry {
  uint32_t key;
  uint32_t extra;
  uintptr_t spare;  // free for the caller; 0 when added
};

constexpr unsigned hashset_buckets = 256;

// Appends the pair to its bucket (no check for an existing pair) and answers the new entry, or null.
hashset_entry* hashset_add(dlist** buckets, uint32_t key, uint32_t extra);
// The first entry with that key and extra, or null.
hashset_entry* hashset_find(dlist* const* buckets, uint32_t key, uint32_t extra);
// Frees every bucket's blocks and list and nulls the bucket pointers.
void hashset_free(dlist** buckets);
