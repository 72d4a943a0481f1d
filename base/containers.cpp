#include "base/containers.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

static_assert(sizeof(dlist_link) == 16, "dlist_payload assumes a 16-byte link head");

namespace {

constexpr size_t kAlign = 16;
constexpr size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

template <class Chunk>
unsigned char* chunk_data(Chunk* c) {
  return reinterpret_cast<unsigned char*>(c) + round_up(sizeof(Chunk));
}

template <class Chunk>
Chunk* chunk_new(uint32_t capacity, uint32_t element_size) {
  if (capacity == 0) return nullptr;
  size_t bytes = size_t(capacity) * element_size;
  if (element_size != 0 && bytes / element_size != capacity) return nullptr;
  return static_cast<Chunk*>(std::calloc(1, round_up(sizeof(Chunk)) + bytes));
}

uint32_t next_capacity(uint32_t cap, uint8_t doubling) {
  if (!doubling) return cap;
  return cap > 0x7FFFFFFFu ? cap : cap * 2;
}

char* copy_name(const char* name, bool* ok) {
  *ok = true;
  if (!name) return nullptr;
  char* copy = strdup(name);
  if (!copy) *ok = false;
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// item_queue

item_queue::~item_queue() { item_queue_destroy(this); }

bool item_queue_init(item_queue* q, uint32_t element_size, item_discard_fn discard,
                     uint32_t first_capacity) {
  item_queue_destroy(q);
  q->element_size = element_size;
  q->discard = discard;
  q->doubling = 1;
  q->available = 0;
  item_queue_chunk* c = chunk_new<item_queue_chunk>(first_capacity ? first_capacity : 128, element_size);
  if (!c) return false;
  c->capacity = first_capacity ? first_capacity : 128;
  q->head = q->tail = c;
  return true;
}

bool item_queue_grow(item_queue* q) {
  if (!q->tail) return false;
  if (q->tail->next) {
    q->tail = q->tail->next;
    return true;
  }
  uint32_t cap = next_capacity(q->tail->capacity, q->doubling);
  item_queue_chunk* c = chunk_new<item_queue_chunk>(cap, q->element_size);
  if (!c) return false;
  c->capacity = cap;
  q->tail->next = c;
  q->tail = c;
  return true;
}

void* item_queue_push(item_queue* q) {
  item_queue_chunk* t = q->tail;
  if (!t) return nullptr;
  if (t->first + t->count == t->capacity) {
    if (!item_queue_grow(q)) return nullptr;
    t = q->tail;
  }
  void* slot = chunk_data(t) + size_t(t->first + t->count) * q->element_size;
  t->count++;
  q->available++;
  return slot;
}

bool item_queue_push_copy(item_queue* q, const void* item) {
  void* slot = item_queue_push(q);
  if (!slot) return false;
  std::memcpy(slot, item, q->element_size);
  return true;
}

void* item_queue_front(const item_queue* q) { return item_queue_at(q, 0); }

void* item_queue_at(const item_queue* q, uint32_t index) {
  if (index >= q->available) return nullptr;
  for (item_queue_chunk* c = q->head; c; c = c->next) {
    if (index < c->count) return chunk_data(c) + size_t(c->first + index) * q->element_size;
    index -= c->count;
  }
  return nullptr;
}

void item_queue_pop(item_queue* q) {
  item_queue_chunk* h = q->head;
  if (q->available == 0 || !h) return;
  // The head chunk may be empty only when it is also the tail; available > 0 puts the item there
  // or in a later chunk.
  while (h->count == 0 && h != q->tail) {
    q->head = h->next;
    std::free(h);
    h = q->head;
  }
  if (q->discard) q->discard(chunk_data(h) + size_t(h->first) * q->element_size);
  h->first++;
  h->count--;
  q->available--;
  if (h->count == 0) {
    h->first = 0;
    if (h != q->tail) {
      q->head = h->next;
      std::free(h);
    }
  }
}

void item_queue_clear(item_queue* q) {
  if (!q->head) return;
  if (q->discard) {
    while (q->available) item_queue_pop(q);
  }
  item_queue_chunk* c = q->head->next;
  while (c) {
    item_queue_chunk* n = c->next;
    std::free(c);
    c = n;
  }
  q->head->next = nullptr;
  q->head->count = 0;
  q->head->first = 0;
  q->tail = q->head;
  q->available = 0;
}

void item_queue_destroy(item_queue* q) {
  item_queue_clear(q);
  std::free(q->head);
  q->head = q->tail = nullptr;
  q->available = 0;
}

// ---------------------------------------------------------------------------------------------
// item_stack

item_stack::~item_stack() { item_stack_destroy(this); }

bool item_stack_init(item_stack* s, uint32_t element_size, item_discard_fn discard,
                     uint32_t first_capacity) {
  item_stack_destroy(s);
  uint32_t cap = first_capacity ? first_capacity : 128;
  s->element_size = element_size;
  s->discard = discard;
  s->doubling = 1;
  s->count = 0;
  item_stack_chunk* c = chunk_new<item_stack_chunk>(cap, element_size);
  if (!c) return false;
  c->capacity = cap;
  s->first = s->top = c;
  return true;
}

void* item_stack_push(item_stack* s) {
  item_stack_chunk* t = s->top;
  if (!t) return nullptr;
  if (t->count == t->capacity) {
    if (!t->next) {
      uint32_t cap = next_capacity(t->capacity, s->doubling);
      item_stack_chunk* c = chunk_new<item_stack_chunk>(cap, s->element_size);
      if (!c) return nullptr;
      c->capacity = cap;
      c->prev = t;
      t->next = c;
    }
    t = s->top = t->next;
  }
  void* slot = chunk_data(t) + size_t(t->count) * s->element_size;
  // A reused slot still holds what was popped from it; callers expect a fresh one.
  std::memset(slot, 0, s->element_size);
  t->count++;
  s->count++;
  return slot;
}

void* item_stack_top(const item_stack* s) {
  if (!s->top || s->count == 0) return nullptr;
  return chunk_data(s->top) + size_t(s->top->count - 1) * s->element_size;
}

bool item_stack_pop(item_stack* s) {
  item_stack_chunk* t = s->top;
  if (!t || s->count == 0 || t->count == 0) return false;
  t->count--;
  if (s->discard) s->discard(chunk_data(t) + size_t(t->count) * s->element_size);
  s->count--;
  if (t->count == 0 && t != s->first) {
    // Keep the emptied chunk for the next push past the one below; free anything beyond it.
    if (t->next) {
      std::free(t->next);
      t->next = nullptr;
    }
    s->top = t->prev;
  }
  return true;
}

void* item_stack_at(const item_stack* s, uint32_t index) {
  if (index >= s->count) return nullptr;
  for (item_stack_chunk* c = s->first; c; c = c->next) {
    if (index < c->count) return chunk_data(c) + size_t(index) * s->element_size;
    index -= c->count;
  }
  return nullptr;
}

void item_stack_clear(item_stack* s) {
  if (!s->first) return;
  if (s->discard) {
    while (s->count) item_stack_pop(s);
  }
  item_stack_chunk* c = s->first->next;
  while (c) {
    item_stack_chunk* n = c->next;
    std::free(c);
    c = n;
  }
  s->first->next = nullptr;
  s->first->count = 0;
  s->top = s->first;
  s->count = 0;
}

void item_stack_destroy(item_stack* s) {
  item_stack_clear(s);
  std::free(s->first);
  s->first = s->top = nullptr;
  s->count = 0;
}

// ---------------------------------------------------------------------------------------------
// named_table

named_table::~named_table() { named_table_destroy(this); }

named_table_pool* named_table_new_pool(uint32_t n, uint32_t record_size) {
  if (n == 0 || (n & 7) != 0 || record_size == 0) return nullptr;
  size_t bitmap = n / 8;
  size_t records = size_t(n) * record_size;
  if (records / record_size != n) return nullptr;
  size_t head = round_up(sizeof(named_table_pool));
  size_t bytes = head + round_up(bitmap) + records;
  auto* p = static_cast<named_table_pool*>(std::calloc(1, bytes));
  if (!p) return nullptr;
  p->free_records = n;
  p->capacity = n;
  p->bitmap = reinterpret_cast<uint8_t*>(p) + head;
  p->records = p->bitmap + round_up(bitmap);
  std::memset(p->bitmap, 0xFF, bitmap);
  return p;
}

namespace {

void free_pools(named_table* t, bool discard_used) {
  named_table_pool* p = t->pools;
  while (p) {
    if (discard_used && t->record_discard) {
      for (uint32_t i = 0; i < p->capacity; i++) {
        if (!(p->bitmap[i / 8] & (1u << (i % 8)))) t->record_discard(p->records + size_t(i) * t->record_size);
      }
    }
    named_table_pool* n = p->next;
    std::free(p);
    p = n;
  }
  t->pools = nullptr;
}

// Takes a zeroed record; answers its pointer and index across the pools.
void* take_record(named_table* t, int32_t* index) {
  uint32_t base = 0;
  named_table_pool* last = nullptr;
  named_table_pool* p = t->pools;
  for (; p; last = p, p = p->next) {
    if (p->free_records) break;
    base += p->capacity;
  }
  if (!p) {
    uint32_t cap = last ? last->capacity * 2 : 64;
    if (last && cap < last->capacity) return nullptr;
    if (uint64_t(base) + cap > 0x7FFFFFFF) return nullptr;
    p = named_table_new_pool(cap, t->record_size);
    if (!p) return nullptr;
    if (last) last->next = p; else t->pools = p;
  }
  uint32_t byte = 0;
  while (p->bitmap[byte] == 0) byte++;
  unsigned bit = __builtin_ctz(p->bitmap[byte]);
  p->bitmap[byte] &= uint8_t(~(1u << bit));
  p->free_records--;
  uint32_t pos = byte * 8 + bit;
  unsigned char* rec = p->records + size_t(pos) * t->record_size;
  std::memset(rec, 0, t->record_size);
  *index = int32_t(base + pos);
  return rec;
}

void give_back_record(named_table* t, int32_t index) {
  uint32_t i = uint32_t(index);
  for (named_table_pool* p = t->pools; p; p = p->next) {
    if (i < p->capacity) {
      p->bitmap[i / 8] |= uint8_t(1u << (i % 8));
      p->free_records++;
      return;
    }
    i -= p->capacity;
  }
}

uint32_t last_pool_capacity(const named_table* t) {
  uint32_t cap = 0;
  for (named_table_pool* p = t->pools; p; p = p->next) cap = p->capacity;
  return cap ? cap : 64;
}

bool names_equal(const named_table* t, const char* a, const char* b) {
  return t->case_sensitive ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

// Appends an entry slot; null when the name is a refused duplicate or memory ran out.
named_table_entry* new_entry(named_table* t, const char* name) {
  if (!t->entries && !t->pools) return nullptr;  // not set up
  if (!t->duplicates_allowed && name && named_table_find(t, name) >= 0) return nullptr;
  if (t->count == t->capacity) {
    uint64_t cap = uint64_t(t->capacity) + 2ull * last_pool_capacity(t);
    if (cap > 0x7FFFFFFF) return nullptr;
    auto* e = static_cast<named_table_entry*>(std::realloc(t->entries, size_t(cap) * sizeof(named_table_entry)));
    if (!e) return nullptr;
    t->entries = e;
    t->capacity = uint32_t(cap);
  }
  bool ok;
  char* copy = copy_name(name, &ok);
  if (!ok) return nullptr;
  named_table_entry* e = &t->entries[t->count];
  e->name = copy;
  e->record = nullptr;
  e->pool_index = 0;
  return e;
}

void release_entry(named_table* t, named_table_entry* e) {
  if (e->pool_index == -1) {
    delete static_cast<named_table*>(e->record);  // its destructor destroys it
  } else if (e->record) {
    if (t->record_discard) t->record_discard(e->record);
    give_back_record(t, e->pool_index);
  }
  std::free(e->name);
  e->name = nullptr;
  e->record = nullptr;
}

}  // namespace

bool named_table_init(named_table* t, uint32_t record_size, item_discard_fn record_discard,
                      bool case_sensitive, bool duplicates_allowed, uint32_t first_pool) {
  named_table_destroy(t);
  t->record_size = record_size ? record_size : 1;
  t->record_discard = record_discard;
  t->case_sensitive = case_sensitive;
  t->duplicates_allowed = duplicates_allowed;
  uint32_t n = first_pool ? first_pool : 64;
  n = (n + 7) & ~7u;
  t->pools = named_table_new_pool(n, t->record_size);
  t->entries = static_cast<named_table_entry*>(std::calloc(n, sizeof(named_table_entry)));
  if (!t->pools || !t->entries) {
    named_table_destroy(t);
    return false;
  }
  t->capacity = n;
  return true;
}

int32_t named_table_add(named_table* t, const char* name) {
  named_table_entry* e = new_entry(t, name);
  if (!e) return -1;
  int32_t index;
  void* rec = take_record(t, &index);
  if (!rec) {
    std::free(e->name);
    e->name = nullptr;
    return -1;
  }
  e->record = rec;
  e->pool_index = index;
  return int32_t(t->count++);
}

int32_t named_table_add_table(named_table* t, const char* name, uint32_t record_size,
                              item_discard_fn record_discard, bool case_sensitive,
                              bool duplicates_allowed, uint32_t first_pool) {
  named_table_entry* e = new_entry(t, name);
  if (!e) return -1;
  auto* nested = new named_table;
  if (!named_table_init(nested, record_size, record_discard, case_sensitive, duplicates_allowed, first_pool)) {
    delete nested;
    std::free(e->name);
    e->name = nullptr;
    return -1;
  }
  e->record = nested;
  e->pool_index = -1;
  return int32_t(t->count++);
}

int32_t named_table_find(const named_table* t, const char* name) {
  if (!name) return -1;
  for (uint32_t i = 0; i < t->count; i++) {
    const char* n = t->entries[i].name;
    if (n && names_equal(t, n, name)) return int32_t(i);
  }
  return -1;
}

void* named_table_record(const named_table* t, int32_t index) {
  if (index < 0 || uint32_t(index) >= t->count) return nullptr;
  return t->entries[index].record;
}

named_table* named_table_nested(const named_table* t, int32_t index) {
  if (index < 0 || uint32_t(index) >= t->count || t->entries[index].pool_index != -1) return nullptr;
  return static_cast<named_table*>(t->entries[index].record);
}

const char* named_table_name(const named_table* t, int32_t index) {
  if (index < 0 || uint32_t(index) >= t->count) return nullptr;
  return t->entries[index].name;
}

bool named_table_remove(named_table* t, int32_t index) {
  if (index < 0 || uint32_t(index) >= t->count) return false;
  release_entry(t, &t->entries[index]);
  std::memmove(&t->entries[index], &t->entries[index + 1],
               (t->count - uint32_t(index) - 1) * sizeof(named_table_entry));
  t->count--;
  return true;
}

bool named_table_reset(named_table* t) {
  uint32_t first = t->pools ? t->pools->capacity : 64;
  uint32_t size = t->record_size;
  item_discard_fn discard = t->record_discard;
  bool cs = t->case_sensitive, dup = t->duplicates_allowed;
  return named_table_init(t, size, discard, cs, dup, first);  // init destroys first
}

void named_table_destroy(named_table* t) {
  for (uint32_t i = 0; i < t->count; i++) {
    named_table_entry* e = &t->entries[i];
    if (e->pool_index == -1) {
      delete static_cast<named_table*>(e->record);
      e->record = nullptr;
    }
    std::free(e->name);
    e->name = nullptr;
  }
  // Records still in use go to the discard function as their pool is freed.
  free_pools(t, true);
  std::free(t->entries);
  t->entries = nullptr;
  t->capacity = 0;
  t->count = 0;
}

// ---------------------------------------------------------------------------------------------
// dlist

dlist* dlist_new(void* owner) {
  auto* l = static_cast<dlist*>(std::calloc(1, sizeof(dlist)));
  if (l) l->owner = owner;
  return l;
}

dlist_link* dlist_link_alloc(size_t payload_size) {
  if (payload_size > SIZE_MAX - sizeof(dlist_link)) return nullptr;
  return static_cast<dlist_link*>(std::calloc(1, sizeof(dlist_link) + payload_size));
}

void dlist_link_free(dlist_link* link) { std::free(link); }

void dlist_append(dlist* list, dlist_link* link) { dlist_insert_before(list, nullptr, link); }

void dlist_prepend(dlist* list, dlist_link* link) { dlist_insert_before(list, list->first, link); }

void dlist_insert_before(dlist* list, dlist_link* before, dlist_link* link) {
  if (!before) {
    link->next = nullptr;
    link->prev = list->last;
    if (list->last) list->last->next = link; else list->first = link;
    list->last = link;
  } else {
    link->next = before;
    link->prev = before->prev;
    if (before->prev) before->prev->next = link; else list->first = link;
    before->prev = link;
  }
  list->count++;
}

dlist_link* dlist_unlink(dlist* list, dlist_link* link) {
  if (!link) return nullptr;
  if (link->prev) link->prev->next = link->next; else list->first = link->next;
  if (link->next) link->next->prev = link->prev; else list->last = link->prev;
  link->next = link->prev = nullptr;
  list->count--;
  return link;
}

dlist_link* dlist_pop_front(dlist* list) { return list->first ? dlist_unlink(list, list->first) : nullptr; }

void dlist_clear(dlist* list, dlist_release_fn release) {
  while (dlist_link* l = dlist_pop_front(list)) {
    if (release) release(dlist_payload(l));
    std::free(l);
  }
}

void dlist_free(dlist* list, dlist_release_fn release) {
  if (!list) return;
  dlist_clear(list, release);
  std::free(list);
}

// ---------------------------------------------------------------------------------------------
// hashset

namespace {

struct hashset_block {
  uint32_t capacity;
  uint32_t count;
  // capacity entries follow
};
static_assert(sizeof(hashset_block) % alignof(hashset_entry) == 0);

hashset_block* block_of(dlist_link* l) { return static_cast<hashset_block*>(dlist_payload(l)); }
hashset_entry* entries_of(hashset_block* b) { return reinterpret_cast<hashset_entry*>(b + 1); }

dlist_link* new_block(uint32_t capacity) {
  dlist_link* l = dlist_link_alloc(sizeof(hashset_block) + size_t(capacity) * sizeof(hashset_entry));
  if (l) block_of(l)->capacity = capacity;
  return l;
}

}  // namespace

hashset_entry* hashset_add(dlist** buckets, uint32_t key, uint32_t extra) {
  dlist*& bucket = buckets[key & 0xFF];
  if (!bucket) {
    bucket = dlist_new();
    if (!bucket) return nullptr;
  }
  dlist_link* last = bucket->last;
  if (!last || block_of(last)->count == block_of(last)->capacity) {
    uint32_t cap = last ? block_of(last)->capacity * 2 : 256;
    if (last && cap < block_of(last)->capacity) return nullptr;
    dlist_link* l = new_block(cap);
    if (!l) return nullptr;
    dlist_append(bucket, l);
    last = l;
  }
  hashset_block* b = block_of(last);
  hashset_entry* e = &entries_of(b)[b->count++];
  e->key = key;
  e->extra = extra;
  e->spare = 0;
  return e;
}

hashset_entry* hashset_find(dlist* const* buckets, uint32_t key, uint32_t extra) {
  const dlist* bucket = buckets[key & 0xFF];
  if (!bucket) return nullptr;
  for (dlist_link* l = bucket->first; l; l = l->next) {
    hashset_block* b = block_of(l);
    hashset_entry* e = entries_of(b);
    for (uint32_t i = 0; i < b->count; i++) {
      if (e[i].key == key && e[i].extra == extra) return &e[i];
    }
  }
  return nullptr;
}

void hashset_free(dlist** buckets) {
  for (unsigned i = 0; i < hashset_buckets; i++) {
    dlist_free(buckets[i], nullptr);
    buckets[i] = nullptr;
  }
}
