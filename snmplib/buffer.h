// The three containers of the SNMP library: CBuffer (growable byte buffer for messages, values and keys),
// CChain (locked singly linked list of CChainItem, holds variable bindings) and CCollection (locked list
// of opaque values keyed by a 32-bit number, holds outstanding requests by request id).
//
// CBuffer has no lock and belongs to one thread at a time; its storage is zero-filled when allocated and
// wiped before it is released, because buffers also carry keys. CChain owns its items (an item taken out
// with RemoveHead belongs to the caller); CCollection never owns its values. No method holds two locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace snmplib {

class CBuffer {
 public:
  CBuffer() = default;
  explicit CBuffer(int32_t capacity) { Alloc(capacity); }
  CBuffer(const uint8_t* bytes, int32_t n) { Set(bytes, n); }
  CBuffer(const CBuffer& other);
  CBuffer& operator=(const CBuffer& other);
  virtual ~CBuffer();

  // Frees the old storage and allocates n zero bytes with length 0; n <= 0 leaves it empty (false).
  bool Alloc(int32_t n);
  // n > 0: as Alloc (content discarded); n == 0 frees the storage (true).
  bool Resize(int32_t n);
  // Replaces the content with n bytes; false with nothing changed for n <= 0 or null bytes.
  bool Set(const uint8_t* bytes, int32_t n);
  bool Append(const uint8_t* bytes, int32_t n);
  bool Prepend(const uint8_t* bytes, int32_t n);
  bool SetFrom(const CBuffer& other) { return Set(other.GetData(), other.GetLength()); }
  bool AppendBuffer(const CBuffer& other) { return Append(other.GetData(), other.GetLength()); }
  bool PrependBuffer(const CBuffer& other) { return Prepend(other.GetData(), other.GetLength()); }
  // Takes ownership of a block from new uint8_t[capacity]; false for a null block or capacity <= 0.
  bool Attach(uint8_t* block, int32_t capacity, int32_t length);
  // Drops the first n bytes (all of them when n >= length; the storage is kept).
  void ConsumeFront(int32_t n);
  // Shortens the content to n bytes (n below the length); the bytes after it are zeroed.
  void Truncate(int32_t n);
  void Free();

  uint8_t* GetData() { return data_; }
  const uint8_t* GetData() const { return data_; }
  int32_t GetLength() const { return length_; }
  int32_t GetCapacity() const { return capacity_; }
  bool HasStorage() const { return data_ != nullptr; }

 private:
  bool Grow(const uint8_t* bytes, int32_t n, bool front);

  int32_t length_ = 0;
  uint8_t* data_ = nullptr;
  int32_t capacity_ = 0;
};

class CChainItem {
 public:
  virtual ~CChainItem() = default;
  // How the chain lets go of an item it still holds when it is emptied: reference-counted items override.
  virtual void DisposeFromChain() { delete this; }
  CChainItem* next = nullptr;
};

class CChain {
 public:
  CChain() = default;
  CChain(const CChain&) = delete;
  CChain& operator=(const CChain&) = delete;
  virtual ~CChain() { RemoveAll(); }

  bool AddTail(CChainItem* item);
  CChainItem* RemoveHead();
  CChainItem* GetAt(int32_t i);
  int32_t GetCount() const { return count_; }
  void RemoveAll();

 private:
  CChainItem* head_ = nullptr;
  std::atomic<int32_t> count_{0};  // read without the lock by GetCount and the early exits
  std::recursive_mutex lock_;
};

class CCollectionItem {
 public:
  virtual ~CCollectionItem() = default;
  uint32_t key = 0;
  CCollectionItem* next = nullptr;
  void* value = nullptr;
};

class CCollection {
 public:
  CCollection() = default;
  CCollection(const CCollection&) = delete;
  CCollection& operator=(const CCollection&) = delete;
  virtual ~CCollection();

  // False when the key is already present; new items go in front (newest first).
  bool Add(uint32_t key, void* value);
  bool Remove(uint32_t key, void** value);
  bool RemoveHead(void** value);
  bool Contains(uint32_t key);
  int32_t GetCount() const { return count_; }

 private:
  CCollectionItem* head_ = nullptr;
  std::atomic<int32_t> count_{0};  // read without the lock by GetCount and the early exits
  std::recursive_mutex lock_;
};

}  // namespace snmplib
