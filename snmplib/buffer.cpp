/*
 * Implements a byte buffer that zeroes memory before giving it up, and two linked lists guarded by
 * recursive locks. Buffer content comes in through Set, Grow, Attach or a direct move within the
 * capacity; Set and Grow fill a new block before releasing the old one, so the source may lie in
 * the buffer itself. A pointer from GetData is stale after any reallocation. The lists relink
 * under their lock but test the count without it, so code behind such a test must still cope with
 * an empty list.
 */
#include "snmplib/buffer.h"

#include <string.h>

#include <cstring>

namespace snmplib {

namespace {
// Wipes the full capacity, not just the used length. explicit_bzero is used because a plain memset
// just before delete may be optimised away.
void wipe_and_delete(uint8_t* p, int32_t capacity) {
  if (!p) return;
  explicit_bzero(p, size_t(capacity));
  delete[] p;
}
}  // namespace

// The copy gets the source's capacity, not just its length, so an allocated but empty buffer
// yields an empty one with equal room.
CBuffer::CBuffer(const CBuffer& other) {
  if (other.capacity_ > 0 && Alloc(other.capacity_) && other.length_ > 0) {
    std::memcpy(data_, other.data_, size_t(other.length_));
    length_ = other.length_;
  }
}

CBuffer& CBuffer::operator=(const CBuffer& other) {
  if (this == &other) return *this;
  Free();
  if (other.capacity_ > 0 && Alloc(other.capacity_) && other.length_ > 0) {
    std::memcpy(data_, other.data_, size_t(other.length_));
    length_ = other.length_;
  }
  return *this;
}

CBuffer::~CBuffer() { Free(); }

// The old content is gone even when n is rejected.
bool CBuffer::Alloc(int32_t n) {
  Free();
  if (n <= 0) return false;
  data_ = new uint8_t[size_t(n)]();
  capacity_ = n;
  length_ = 0;
  return true;
}

bool CBuffer::Resize(int32_t n) {
  if (n > 0) return Alloc(n);
  Free();
  return n == 0;
}

bool CBuffer::Set(const uint8_t* bytes, int32_t n) {
  if (n <= 0 || !bytes) return false;
  if (!data_ || capacity_ < n) {
    // The source may live inside our own storage: copy before freeing.
    uint8_t* block = new uint8_t[size_t(n)]();
    std::memcpy(block, bytes, size_t(n));
    wipe_and_delete(data_, capacity_);
    data_ = block;
    capacity_ = n;
  } else {
    // memmove, because the source may overlap the storage.
    std::memmove(data_, bytes, size_t(n));
    // Clears what the shorter content leaves behind: going from 10 bytes to 4 zeroes bytes 4 to 9.
    if (length_ > n) explicit_bzero(data_ + n, size_t(length_ - n));
  }
  length_ = n;
  return true;
}

// Reallocates with room to spare: length 60 plus 40 new bytes needs 100 and allocates 200. The
// sums are 64-bit, so they cannot wrap; when doubling would pass INT32_MAX the exact size is
// taken, and when even that does not fit the call fails with the buffer unchanged.
bool CBuffer::Grow(const uint8_t* bytes, int32_t n, bool front) {
  int64_t need = int64_t(length_) + n;
  int64_t cap = 2 * need;
  if (cap > INT32_MAX) cap = need;
  if (need > INT32_MAX) return false;
  uint8_t* block = new uint8_t[size_t(cap)]();
  if (front) {
    std::memcpy(block, bytes, size_t(n));
    std::memcpy(block + n, data_, size_t(length_));
  } else {
    std::memcpy(block, data_, size_t(length_));
    std::memcpy(block + length_, bytes, size_t(n));
  }
  wipe_and_delete(data_, capacity_);
  data_ = block;
  capacity_ = int32_t(cap);
  length_ = int32_t(need);
  return true;
}

bool CBuffer::Append(const uint8_t* bytes, int32_t n) {
  if (!data_ || length_ == 0) return Set(bytes, n);
  if (n <= 0 || !bytes) return false;
  if (int64_t(length_) + n > capacity_) return Grow(bytes, n, false);
  std::memmove(data_ + length_, bytes, size_t(n));
  length_ += n;
  return true;
}

bool CBuffer::Prepend(const uint8_t* bytes, int32_t n) {
  if (!data_ || length_ == 0) return Set(bytes, n);
  if (n <= 0 || !bytes) return false;
  if (int64_t(length_) + n > capacity_) return Grow(bytes, n, true);
  // The temporary copy lies outside this storage, so the call recurses once at most.
  if (bytes >= data_ && bytes < data_ + capacity_) {
    // Source inside our own storage: the move below would shift it.
    CBuffer copy(bytes, n);
    return Prepend(copy.GetData(), n);
  }
  std::memmove(data_ + n, data_, size_t(length_));
  std::memcpy(data_, bytes, size_t(n));
  length_ += n;
  return true;
}

bool CBuffer::Attach(uint8_t* block, int32_t capacity, int32_t length) {
  if (!block || capacity <= 0) return false;
  Free();
  data_ = block;
  capacity_ = capacity;
  // Clamped to 0..capacity, so later moves and wipes stay inside the block.
  length_ = length < 0 ? 0 : (length > capacity ? capacity : length);
  return true;
}

void CBuffer::ConsumeFront(int32_t n) {
  if (n <= 0) return;
  if (n < length_) {
    // With length 10 and n = 3, bytes 3 to 9 move to the front, then the stale bytes 7 to 9 are
    // zeroed.
    std::memmove(data_, data_ + n, size_t(length_ - n));
    explicit_bzero(data_ + (length_ - n), size_t(n));
    length_ -= n;
  } else {
    if (data_) explicit_bzero(data_, size_t(length_));
    length_ = 0;
  }
}

void CBuffer::Truncate(int32_t n) {
  if (n < 0) n = 0;
  if (n >= length_) return;
  explicit_bzero(data_ + n, size_t(length_ - n));
  length_ = n;
}

void CBuffer::Free() {
  wipe_and_delete(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

bool CChain::AddTail(CChainItem* item) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  item->next = nullptr;
  if (!head_) {
    head_ = item;
  } else {
    // There is no tail pointer, so each append walks the whole list.
    CChainItem* last = head_;
    while (last->next) last = last->next;
    last->next = item;
  }
  ++count_;
  return true;
}

CChainItem* CChain::RemoveHead() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  CChainItem* item = head_;
  if (!item) return nullptr;
  head_ = item->next;
  item->next = nullptr;
  --count_;
  return item;
}

CChainItem* CChain::GetAt(int32_t i) {
  if (i < 0 || i >= count_) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The index was checked before locking and the list may have shrunk since, so the walk also
  // stops at its end.
  CChainItem* item = head_;
  while (item && i-- > 0) item = item->next;
  return item;
}

void CChain::RemoveAll() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  while (head_) {
    // Unlinked and counted out before disposal, since the item may delete itself there and must
    // not be touched afterwards.
    CChainItem* item = head_;
    head_ = item->next;
    item->next = nullptr;
    --count_;
    item->DisposeFromChain();
  }
  count_ = 0;
}

CCollection::~CCollection() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  while (head_) {
    CCollectionItem* item = head_;
    head_ = item->next;
    // Only the node is freed; its value remains the caller's concern.
    delete item;
  }
  count_ = 0;
}

bool CCollection::Add(uint32_t key, void* value) {
  if (Contains(key)) return false;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto* item = new CCollectionItem;
  item->key = key;
  item->value = value;
  item->next = head_;
  head_ = item;
  ++count_;
  return true;
}

bool CCollection::Remove(uint32_t key, void** value) {
  // Cleared first, so a failed call hands back null. A stored value may be null too, so the return
  // value decides.
  if (value) *value = nullptr;
  if (count_ == 0 || !head_) return false;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Walks the links rather than the items, so removing the head needs no special case.
  for (CCollectionItem** link = &head_; *link; link = &(*link)->next) {
    if ((*link)->key != key) continue;
    CCollectionItem* item = *link;
    *link = item->next;
    if (value) *value = item->value;
    delete item;
    --count_;
    return true;
  }
  return false;
}

// Takes the most recently added item, as Add inserts in front; its key is not reported.
bool CCollection::RemoveHead(void** value) {
  if (value) *value = nullptr;
  if (count_ == 0 || !head_) return false;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  CCollectionItem* item = head_;
  if (!item) return false;
  head_ = item->next;
  if (value) *value = item->value;
  delete item;
  --count_;
  return true;
}

bool CCollection::Contains(uint32_t key) {
  if (count_ == 0) return false;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (CCollectionItem* item = head_; item; item = item->next)
    if (item->key == key) return true;
  return false;
}

}  // namespace snmplib
