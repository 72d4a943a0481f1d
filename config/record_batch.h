// Many record files written at once (the configuration store's mass changes).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/xml.h"

// Many record files written at once, outside the store's lock: add() takes each tree while the
// caller holds the lock (the image of the record as it is then), write() writes them all later.
// Durable as single writes are: each file's bytes are on disk before the rename that makes it
// current, and each folder is flushed once after its last rename, so a reader or a crash finds the
// old or the new whole file of every record, and write() returns only when all are on disk. But the
// new files are written side by side and flushed together, with one flush of their file system
// (file_replace_group) instead of one per file, so the disk's waits are shared. A record changed or
// deleted again in between keeps the newer file: every write and delete is ordered by the moment its
// tree was taken, whichever writer ran it. What is written is exactly what config_write_object_file
// writes. The old files go to the spares of file_replace.h (the next mass change in the folder
// overwrites them instead of making new files), not deleted before write() returns. A record added
// again before write() is written once, with the later tree and in the order of the later add. One
// thread uses one batch; the destructor writes what was left unwritten.
class config_record_batch {
 public:
  config_record_batch() = default;
  ~config_record_batch();
  config_record_batch(const config_record_batch&) = delete;
  config_record_batch& operator=(const config_record_batch&) = delete;

  // Room for `count` more add()s, made before the lock is taken so that adding under it only moves
  // the trees in.
  void reserve(size_t count);
  void add(xml_ptr tree, int64_t id);
  size_t size() const { return entries_.size(); }
  // Writes every tree added; answers the ids whose file could not be written (its old file stays),
  // or whose folder could not be flushed after the rename (the new file is in place, but a power
  // loss may bring the old one back).
  // Given `errors`, it gets the Windows error of each of them, in the same order. The log says the
  // failures as single writes do, but in one line per error for all the files it stopped.
  std::vector<int64_t> write(std::vector<uint32_t>* errors = nullptr);

 private:
  struct entry {
    xml_ptr tree;
    int64_t id;
    uint64_t ticket;
    bool ok;
    uint32_t error;
  };
  std::vector<entry> entries_;
  std::unordered_map<int64_t, size_t> index_;  // the entry of each id
};

// Waits until no batch is being written, for readers of the record files themselves (a backup).
void config_record_writes_settle();
