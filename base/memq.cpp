/*
 * Stores a byte stream in a chain of equal-sized blocks and adds helpers that patch, encode into,
 * compare and list such a chain. Writes go to the tail block, with new_tail linking another when
 * it is full; reads advance rd in the head block through discard, which hands emptied blocks back.
 * count_ must equal the sum of the blocks' unread bytes, so code that changes unread changes
 * count_ too. Searches start from locate and follow a pattern across blocks with match_at.
 * block_size_ and alloc_ may change only after free_blocks, since release uses both.
 */
#include "base/memq.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/file_obj.h"

mq_fallocator& mq_default_allocator() noexcept {
  static mq_vfallocator<char> heap;  // stateless: no order-of-initialisation concern
  return heap;
}

// A block size of 0 must not be stored: each new block would have no room, and append_blocks would
// link blocks without end.
MemQ::MemQ(uint32_t block_size, mq_fallocator* alloc) noexcept
    : block_size_(block_size ? block_size : default_block_size),
      alloc_(alloc ? alloc : &mq_default_allocator()) {}

MemQ::~MemQ() { free_blocks(); }

// head_ is still null here from its member initialiser, so the free_blocks call inside take finds
// nothing to release.
MemQ::MemQ(MemQ&& other) noexcept : block_size_(other.block_size_), alloc_(other.alloc_) { take(other); }

MemQ& MemQ::operator=(MemQ&& other) noexcept {
  take(other);
  return *this;
}

void MemQ::free_blocks() noexcept {
  for (memq_block* b = head_; b;) {
    memq_block* next = b->next;
    release(b);
    b = next;
  }
  head_ = tail_ = nullptr;
  count_ = 0;
}

// Allocates before touching the chain, so a throwing allocator leaves head_, tail_ and count_ as
// they were.
memq_block* MemQ::new_tail() {
  memq_block* b = alloc_->allocate(block_size_);
  if (tail_)
    tail_->next = b;
  else
    head_ = b;
  tail_ = b;
  return b;
}

void MemQ::append_blocks(const void* bytes, size_t n) {
  if (n == 0) return;
  // Compared by subtraction because count_ + n could wrap; being ahead of the first copy, this
  // throw leaves the queue unchanged.
  if (n > std::numeric_limits<uint32_t>::max() - count_) throw std::length_error("MemQ holds less than 4 GiB");
  const char* p = static_cast<const char*>(bytes);
  while (n) {
    memq_block* t = tail_;
    // With 4080-byte blocks and 100 bytes free in the tail, 5000 bytes go in as 100, 4080 and 820.
    if (!t || free_of(t) == 0) t = new_tail();
    uint32_t m = static_cast<uint32_t>(std::min<size_t>(n, free_of(t)));
    std::memcpy(t->data() + t->rd + t->unread, p, m);
    t->unread += m;
    count_ += m;
    p += m;
    n -= m;
  }
}

void MemQ::append_str(const char* text) {
  if (text) append(text, std::strlen(text));
}

std::span<char> MemQ::write_window() {
  memq_block* t = tail_;
  if (!t || free_of(t) == 0) t = new_tail();
  return {t->data() + t->rd + t->unread, free_of(t)};
}

void MemQ::commit(uint32_t n) {
  while (n) {
    memq_block* t = tail_;
    if (!t || free_of(t) == 0) t = new_tail();
    uint32_t m = std::min(n, free_of(t));
    t->unread += m;
    count_ += m;
    n -= m;
  }
}

std::span<const char> MemQ::read_window() const noexcept {
  for (const memq_block* b = head_; b; b = b->next)
    if (b->unread) return {b->data() + b->rd, b->unread};
  return {};
}

void MemQ::discard(uint32_t n) noexcept {
  while (n && head_) {
    memq_block* h = head_;
    uint32_t m = std::min(n, h->unread);
    h->rd += m;
    h->unread -= m;
    count_ -= m;
    n -= m;
    if (h->unread) break;
    if (h == tail_) {
      // An emptied tail keeps its room for the next append; rewinding makes all of it usable.
      h->rd = 0;
      break;
    }
    head_ = h->next;
    release(h);
  }
}

uint32_t MemQ::read(void* buffer, uint32_t n) noexcept {
  char* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < n && count_) {
    memq_block* h = head_;
    uint32_t m = std::min(n - done, h->unread);
    std::memcpy(out + done, h->data() + h->rd, m);
    done += m;
    discard(m);
  }
  return done;
}

// Copies before freeing: if building the string throws, the queue still holds its bytes.
std::string MemQ::read_string() {
  std::string s = to_string();
  free_blocks();
  return s;
}

std::string MemQ::to_string() const {
  std::string s;
  s.reserve(count_);
  for_each_piece([&](std::span<const char> p) { s.append(p.data(), p.size()); });
  return s;
}

bool MemQ::truncate(uint32_t n) noexcept {
  if (n >= count_) return true;
  if (n == 0) {
    free_blocks();
    return true;
  }
  memq_block* b = head_;
  uint32_t kept = 0;
  // n is below count_ here, so the walk ends before b can run out. With three blocks of 10 unread
  // bytes and n 15, it stops at the second with kept 10, and that block keeps 5.
  while (kept + b->unread < n) {
    kept += b->unread;
    b = b->next;
  }
  b->unread = n - kept;  // the cut block's free space grows by the bytes cut
  for (memq_block* r = b->next; r;) {
    memq_block* next = r->next;
    release(r);
    r = next;
  }
  b->next = nullptr;
  tail_ = b;
  count_ = n;
  return true;
}

// An offset equal to a block's unread bytes belongs to the next block: with pieces of 5 and 5,
// offset 5 gives the second and within 0. Empty blocks are passed over the same way.
const memq_block* MemQ::locate(uint32_t offset, uint32_t& within) const noexcept {
  const memq_block* b = head_;
  while (b && offset >= b->unread) {
    offset -= b->unread;
    b = b->next;
  }
  within = offset;
  return b;
}

bool MemQ::peek(void* buffer, uint32_t n, uint32_t offset) const noexcept {
  if (n == 0 || !head_ || uint64_t{offset} + n > count_) return false;
  uint32_t within;
  const memq_block* b = locate(offset, within);
  char* out = static_cast<char*>(buffer);
  while (n) {
    uint32_t m = std::min(n, b->unread - within);
    std::memcpy(out, b->data() + b->rd + within, m);
    out += m;
    n -= m;
    within = 0;
    b = b->next;
  }
  return true;
}

// Calls compare once per block touched, so a custom compare sees the pattern in pieces: 8 bytes
// starting 3 before a block's end are compared as 3 and then 5. within applies to the first block
// only.
bool MemQ::match_at(const memq_block* b, uint32_t within, const char* p, uint32_t n,
                    memq_compare compare) const noexcept {
  while (n) {
    if (!b) return false;
    uint32_t m = std::min(n, b->unread - within);
    if (m && compare(b->data() + b->rd + within, p, m) != 0) return false;
    p += m;
    n -= m;
    within = 0;
    b = b->next;
  }
  return true;
}

int64_t MemQ::find(const void* bytes, uint32_t n, uint32_t step, memq_compare compare) const noexcept {
  if (n == 0 || !bytes || n > count_) return -1;
  if (step == 0) step = 1;
  const bool plain = compare == nullptr;
  if (plain) compare = &std::memcmp;
  const char* p = static_cast<const char*>(bytes);
  const uint64_t last = count_ - n;  // last candidate offset whose pattern fits

  // Walk the candidates with a cursor instead of locating each one from the head.
  uint32_t within;
  const memq_block* b = locate(0, within);
  uint64_t pos = 0;  // absolute offset of the cursor
  while (pos <= last) {
    // memchr is right only for exact bytes with every offset a candidate; a custom compare may
    // accept a different first byte, and a larger step must not stop between candidates.
    if (plain && step == 1) {
      // Skip to the next byte equal to the pattern's first inside this block.
      const char* start = b->data() + b->rd + within;
      // Bounded by the candidates left as well as by the block: with count 10 and n 3, last is 7,
      // and from pos 6 at most 2 bytes are scanned.
      uint64_t span = std::min<uint64_t>(b->unread - within, last - pos + 1);
      const void* hit = std::memchr(start, static_cast<unsigned char>(p[0]), span);
      if (!hit) {
        pos += span;
        within += static_cast<uint32_t>(span);
      } else {
        uint32_t skip = static_cast<uint32_t>(static_cast<const char*>(hit) - start);
        pos += skip;
        within += skip;
        if (match_at(b, within, p, n, compare)) return static_cast<int64_t>(pos);
        ++pos;
        ++within;
      }
    } else {
      if (match_at(b, within, p, n, compare)) return static_cast<int64_t>(pos);
      pos += step;
      within += step;
    }
    while (b && within >= b->unread) {
      within -= b->unread;
      b = b->next;
    }
    if (!b) break;
  }
  return -1;
}

int64_t MemQ::find_from(uint32_t offset, const void* bytes, uint32_t n) const noexcept {
  if (n == 0 || !bytes || uint64_t{offset} + n > count_) return -1;
  uint32_t within;
  const memq_block* b = locate(offset, within);
  const char* p = static_cast<const char*>(bytes);
  // Each block is searched whole with memmem, then the few places where a match would run into the
  // next block: a request's head searched for its end spans many blocks, and a compare at every
  // byte made that search many times slower than the search of one block.
  for (uint64_t pos = offset; b && pos + n <= count_;) {
    const char* start = b->data() + b->rd + within;
    const uint32_t left = b->unread - within;
    // A match lying wholly in this block starts before any that straddles its end, so trying
    // memmem first gives the lowest offset. With left 10 and n 4, memmem covers starts 0 to 6 and
    // the loop below 7 to 9.
    if (const void* hit = ::memmem(start, left, p, n)) return int64_t(pos + uint64_t(static_cast<const char*>(hit) - start));
    // Matches that start in this block's last n - 1 bytes and straddle into the next.
    for (uint32_t k = left >= n ? left - n + 1 : 0; k < left && pos + k + n <= count_; ++k)
      if (match_at(b, within + k, p, n, &std::memcmp)) return int64_t(pos + k);
    pos += left;
    within = 0;
    b = b->next;
    while (b && b->unread == 0) b = b->next;
  }
  return -1;
}

void MemQ::transfer(MemQ& source, uint32_t n) {
  if (&source == this) return;
  while (n && source.count_) {
    std::span<const char> w = source.read_window();
    uint32_t m = std::min<uint32_t>(n, static_cast<uint32_t>(w.size()));
    // w points into a block of source that discard may release, so the copy comes first; if append
    // throws, source still has this piece.
    append(w.data(), m);
    source.discard(m);
    n -= m;
  }
}

void MemQ::assign(const MemQ& other) {
  if (&other == this) return;
  free_blocks();
  block_size_ = other.block_size_;
  alloc_ = other.alloc_;
  other.for_each_piece([&](std::span<const char> p) { append(p.data(), p.size()); });
}

void MemQ::take(MemQ& other) noexcept {
  if (&other == this) return;
  free_blocks();
  head_ = other.head_;
  tail_ = other.tail_;
  count_ = other.count_;
  block_size_ = other.block_size_;
  alloc_ = other.alloc_;
  other.head_ = other.tail_ = nullptr;
  other.count_ = 0;
}

bool MemQ::fill_from(file_base* file, uint32_t n) {
  if (!file || !file->is_open()) return false;
  bool first = true;
  while (n) {
    std::span<char> w = write_window();
    uint32_t want = std::min<uint32_t>(n, static_cast<uint32_t>(w.size()));
    uint32_t got = file->read(w.data(), want);
    // A short read commits just got bytes, and the next window begins right after them. Zero bytes
    // count as success only once something has arrived.
    if (got == 0) return !first;
    commit(got);
    n -= got;
    first = false;
  }
  return true;
}

bool MemQ::drain_to(file_base* file, uint32_t n) {
  if (!file || !file->is_open()) return false;
  while (n && count_) {
    std::span<const char> w = read_window();
    uint32_t want = std::min<uint32_t>(n, static_cast<uint32_t>(w.size()));
    uint32_t put = file->write(w.data(), want);
    if (put == 0) return false;
    // Consuming what was accepted, not what was offered, leaves the queue starting at the first
    // unwritten byte, even after a false return.
    discard(put);
    n -= put;
  }
  return true;
}

void memq_overwrite_at(MemQ& q, const void* bytes8, uint32_t offset) {
  if (!bytes8) return;
  const char* p = static_cast<const char*>(bytes8);
  uint32_t n = 8;
  // With count 10 and offset 6, 4 bytes are patched and the other 4 appended; from offset 10 on,
  // all 8 are appended and no gap is filled.
  if (offset < q.count()) {
    // Patch in place, block by block, through the front pieces.
    uint32_t skip = offset;
    q.for_each_piece([&](std::span<char> piece) {
      if (n == 0) return;
      if (skip >= piece.size()) {
        skip -= static_cast<uint32_t>(piece.size());
        return;
      }
      uint32_t m = std::min<uint32_t>(n, static_cast<uint32_t>(piece.size()) - skip);
      std::memcpy(piece.data() + skip, p, m);
      p += m;
      n -= m;
      skip = 0;
    });
  }
  q.append(p, n);
}

void memq_append_url_encoded(MemQ& q, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  char buf[256];
  size_t used = 0;
  for (unsigned char c : text) {
    // One character takes up to 3 bytes, so the buffer is flushed from 254 used on; at 253 a "%2f"
    // still fits exactly.
    if (used > sizeof buf - 3) {
      q.append(buf, used);
      used = 0;
    }
    if (c == ' ') {
      buf[used++] = '+';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',' ||
               c == '.' || c == '_') {
      buf[used++] = static_cast<char>(c);
    } else {
      buf[used++] = '%';
      buf[used++] = hex[c >> 4];
      buf[used++] = hex[c & 15];
    }
  }
  q.append(buf, used);
}

void memq_append_url_encoded(MemQ& q, const char* text) {
  if (text) memq_append_url_encoded(q, std::string_view(text));
}

bool memq_starts_with(const MemQ& q, const void* bytes, uint32_t n) noexcept {
  if (n > q.count()) return false;
  if (n == 0) return true;
  if (!bytes) return false;
  const char* p = static_cast<const char*>(bytes);
  bool same = true;
  q.for_each_piece([&](std::span<const char> piece) {
    if (!same || n == 0) return;
    uint32_t m = std::min<uint32_t>(n, static_cast<uint32_t>(piece.size()));
    same = std::memcmp(piece.data(), p, m) == 0;
    p += m;
    n -= m;
  });
  return same;
}

std::vector<memq_piece> memq_block_list(const MemQ* q) {
  std::vector<memq_piece> pieces;
  if (q) q->for_each_piece([&](std::span<const char> p) { pieces.push_back({p.data(), static_cast<uint32_t>(p.size())}); });
  // The result thus has at least one element, even for an empty queue.
  if (pieces.empty()) pieces.push_back({nullptr, 0});
  return pieces;
}
