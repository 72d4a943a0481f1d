// MemQ: the growable byte buffer of the whole system (socket buffers, pages, XML, files read whole).
//
// A first-in first-out queue of bytes held in a singly linked chain of fixed-size blocks: bytes are
// appended at the tail and consumed at the head, and stored bytes never move. Producers write
// straight into `write_window` + `commit`; consumers read from `read_window` + `discard`, so data
// passes without intermediate copies. Searching and peeking work across block boundaries.
//
// Ownership: a queue owns its blocks and returns each to its allocator; it never owns the allocator
// (which must outlive it). A queue has one owner at a time: it cannot be copied; it is handed on by
// moving it, by `take` (adopt the other's blocks) or by `transfer` (move bytes). `assign` copies bytes
// on purpose. A queue holds less than 4 GiB (counts and offsets are 32-bit).
//
// Thread-safety: a queue has no lock; one thread at a time, or under the lock of its holder. The
// default allocator keeps no state and serves every thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class file_base;

// Head of one block; the data area follows it in the same allocation. 16 bytes on 64-bit Linux, so a
// default block (4080 data bytes) is exactly one 4096-byte allocation. Free space is not stored: it is
// the queue's block size minus the read offset minus the unread bytes.
struct memq_block {
  memq_block* next;   // towards the tail, or null
  uint32_t rd;        // offset of the first unread byte in the data area
  uint32_t unread;    // unread bytes from rd on

  char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
  const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
};
static_assert(sizeof(memq_block) == 16, "a block head is 16 bytes");

// Supplier of blocks. `allocate` answers a block of `size` data bytes with its head filled (next
// null, rd 0, unread 0) or throws std::bad_alloc like any allocation; `free` returns a block taken
// from `allocate` with the same size.
class mq_fallocator {
 public:
  virtual memq_block* allocate(uint32_t size) = 0;
  virtual void free(memq_block* block, uint32_t size) noexcept = 0;

 protected:
  ~mq_fallocator() = default;
};

// The general-heap allocator: one allocation of sizeof(memq_block) + size bytes per block.
template <class T>
class mq_vfallocator final : public mq_fallocator {
  static_assert(sizeof(T) == 1, "blocks are measured in bytes");

 public:
  memq_block* allocate(uint32_t size) override {
    auto* b = static_cast<memq_block*>(::operator new(sizeof(memq_block) + size));
    b->next = nullptr;
    b->rd = 0;
    b->unread = 0;
    return b;
  }
  void free(memq_block* block, uint32_t size) noexcept override {
    ::operator delete(block, sizeof(memq_block) + size);
  }
};

// The process-wide default allocator (stateless; every queue uses it unless given another).
mq_fallocator& mq_default_allocator() noexcept;

// Comparison of the same form as memcmp (0 when equal); `memicmp`-style functions fit.
using memq_compare = int (*)(const void*, const void*, size_t);

class MemQ {
 public:
  static constexpr uint32_t default_block_size = 4080;

  MemQ() noexcept : MemQ(default_block_size) {}
  // `block_size` 0 means the default; `alloc` null means the default allocator.
  explicit MemQ(uint32_t block_size, mq_fallocator* alloc = nullptr) noexcept;
  virtual ~MemQ();

  MemQ(const MemQ&) = delete;
  MemQ& operator=(const MemQ&) = delete;
  // Moving is `take`: the source is left empty with its block size and allocator.
  MemQ(MemQ&& other) noexcept;
  MemQ& operator=(MemQ&& other) noexcept;

  uint32_t count() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  uint32_t block_size() const noexcept { return block_size_; }
  mq_fallocator* allocator() const noexcept { return alloc_; }

  // --- writing at the tail ---
  void append(const void* bytes, size_t n) {
    // Fast path: the bytes fit in the tail (most appends while building texts).
    if (tail_ && n <= free_of(tail_) && n) {
      std::memcpy(tail_->data() + tail_->rd + tail_->unread, bytes, n);
      tail_->unread += static_cast<uint32_t>(n);
      count_ += static_cast<uint32_t>(n);
    } else {
      append_blocks(bytes, n);
    }
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  void append_str(const char* text);  // a zero-terminated text, without its terminator; null: nothing
  void append_byte(uint8_t b) { append(&b, 1); }
  // Free space of the tail (a new block is linked first when there is none or the tail is full).
  // Write into it, then `commit` what was written.
  std::span<char> write_window();
  // Counts n bytes written into the write window as data; n = 0 does nothing. n beyond the window
  // is counted in further newly linked blocks (their bytes are then undefined: don't).
  void commit(uint32_t n);

  // --- reading at the head ---
  // Unread bytes of the first block that has any; empty when the queue is empty.
  std::span<const char> read_window() const noexcept;
  // Copies up to n bytes from the front and consumes them; answers the number copied.
  uint32_t read(void* buffer, uint32_t n) noexcept;
  // Consumes the whole queue into a text (the owning form of "a new zero-terminated string").
  std::string read_string();
  // Consumes up to n bytes. Emptied blocks go back to the allocator; the tail stays while it has room.
  void discard(uint32_t n) noexcept;
  // Keeps only the first n bytes (n >= count changes nothing). Always answers true.
  bool truncate(uint32_t n) noexcept;
  // Copies n bytes from `offset` without consuming them. False, copying nothing, when n is 0 or
  // offset + n exceeds count.
  bool peek(void* buffer, uint32_t n, uint32_t offset) const noexcept;
  // Offset of the first occurrence of the n bytes among the candidate offsets 0, step, 2*step, ...
  // (step 0 means 1; the third argument is a step, not a start offset), compared with `compare`
  // (memcmp when null); -1 when none, when n is 0 or when n exceeds count. Matches may straddle blocks.
  int64_t find(const void* bytes, uint32_t n, uint32_t step = 1, memq_compare compare = nullptr) const noexcept;
  // Offset of the first occurrence at or after `offset` (memcmp, step 1), or -1.
  int64_t find_from(uint32_t offset, const void* bytes, uint32_t n) const noexcept;
  // A copy of every byte, without consuming (tests, logging, small texts).
  std::string to_string() const;
  // Calls f(std::span<const char>) for every block's unread bytes, front to back. The non-const form
  // hands out writable spans, for patching bytes in place (their number must not change).
  template <class F>
  void for_each_piece(F&& f) const {
    for (const memq_block* b = head_; b; b = b->next)
      if (b->unread) f(std::span<const char>(b->data() + b->rd, b->unread));
  }
  template <class F>
  void for_each_piece(F&& f) {
    for (memq_block* b = head_; b; b = b->next)
      if (b->unread) f(std::span<char>(b->data() + b->rd, b->unread));
  }

  // --- whole-queue operations ---
  // Moves up to n bytes from the front of `source` to the end of this queue; stops when it runs empty.
  void transfer(MemQ& source, uint32_t n);
  // Replaces the contents by a copy of `other` (adopting its block size and allocator); `other` unchanged.
  void assign(const MemQ& other);
  // Releases this queue's blocks and adopts other's blocks, count, block size and allocator; `other`
  // is left empty, keeping its block size and allocator.
  void take(MemQ& other) noexcept;
  // Returns every block to the allocator; the queue is empty and usable.
  void free_blocks() noexcept;

  // --- file transfer ---
  // Appends up to n bytes read from `file`. False when the file is null or not open or the very
  // first read gives nothing; true when n is 0, all n arrived, or a later read gave nothing (end).
  bool fill_from(file_base* file, uint32_t n);
  // Writes up to n bytes from the front to `file`, consuming what each write accepted. False when the
  // file is null or not open or a write accepts nothing; true when n bytes went or the queue ran empty.
  bool drain_to(file_base* file, uint32_t n);

 private:
  memq_block* new_tail();
  void append_blocks(const void* bytes, size_t n);
  uint32_t free_of(const memq_block* b) const noexcept { return block_size_ - b->rd - b->unread; }
  void release(memq_block* b) noexcept { alloc_->free(b, block_size_); }
  // Block holding absolute offset `offset` (< count) and the offset inside its unread bytes.
  const memq_block* locate(uint32_t offset, uint32_t& within) const noexcept;
  bool match_at(const memq_block* b, uint32_t within, const char* p, uint32_t n,
                memq_compare compare) const noexcept;

  memq_block* head_ = nullptr;
  memq_block* tail_ = nullptr;
  uint32_t count_ = 0;
  uint32_t block_size_;
  mq_fallocator* alloc_;
};

// A MemQ that differs only in its type, made with a chosen block size.
class MemQ_tk : public MemQ {
 public:
  MemQ_tk() noexcept = default;
  explicit MemQ_tk(uint32_t block_size, mq_fallocator* alloc = nullptr) noexcept : MemQ(block_size, alloc) {}
  static MemQ_tk MemQ_tk_sized(uint32_t block_size) noexcept { return MemQ_tk(block_size); }
};

// Overwrites the 8 bytes at `offset` from the front; what lies beyond the end is appended (offset
// beyond count appends at the end). Null bytes do nothing. Patches a 64-bit value inside a record.
void memq_overwrite_at(MemQ& q, const void* bytes8, uint32_t offset);

// Appends `text` form-URL-encoded: space -> "+", letters, digits and "," "." "_" as they are, every
// other byte "%" and two lower-case hex digits. Null text: nothing.
void memq_append_url_encoded(MemQ& q, const char* text);
void memq_append_url_encoded(MemQ& q, std::string_view text);

// True when the queue holds at least n bytes and begins with them.
bool memq_starts_with(const MemQ& q, const void* bytes, uint32_t n) noexcept;

// One piece per block holding data (first unread byte, bytes in use), for gathered sends. A null queue
// gives one empty piece. The pieces point into the queue: it must not change while they are used.
struct memq_piece {
  const char* data;
  uint32_t len;
};
std::vector<memq_piece> memq_block_list(const MemQ* q);
