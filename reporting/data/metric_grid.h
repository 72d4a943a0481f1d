// Metric grids and the report data proxies that hold them.
//
// A grid is the result of one request for one monitored object: cell 0 of its row is the summary
// over the whole range, cell k (1..n) bucket k - 1, which starts at start + (k - 1) × bucket length.
// A cell's count is the seconds of test coverage its value stands for; count 0 means no data.
//
// A straight proxy files the grids of a measured dataspec by monitor id (the grids belong to the
// report data context's metric entries); a derived proxy computes its own grids, cell by cell,
// from one or two source proxies (which it does not own) with one of the operations 1..11.
// Proxies are made before the store is read, computed once after it, and read by cells. One job
// thread; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct grid_cell {
  double value = 0.0;
  uint32_t count = 0;
  uint32_t metric = 0;
};

struct metric_grid {
  uint32_t start = 0;
  uint32_t rows = 1;
  uint32_t buckets = 1;
  std::vector<grid_cell> cells;  // rows × (buckets + 1)

  metric_grid(uint32_t start_time, uint32_t rows_, uint32_t bucket_count);
  grid_cell* row(uint32_t r) { return cells.data() + static_cast<size_t>(r) * (buckets + 1); }
  const grid_cell* row(uint32_t r) const { return cells.data() + static_cast<size_t>(r) * (buckets + 1); }
};

// Folds `source` into `target` (count-weighted mean, counts added); nothing when source has no count.
void merge_grid_cell(grid_cell& target, const grid_cell& source);

// What a data request asks (its first eight fields): range start, range end, requested start, data
// source, dataspec, bucket count, bucket length, time-zone index (sources and dataspecs by identity).
struct data_request_key {
  uint32_t start = 0, end = 0, requested_start = 0;
  const void* source = nullptr;
  const void* dataspec = nullptr;
  uint32_t bucket_count = 0, bucket_length = 0;
  int zone = -1;
  bool first_monitor_only = false;
  bool operator==(const data_request_key&) const = default;
};

class kx8_rpt_data_proxy {
 public:
  virtual ~kx8_rpt_data_proxy() = default;
  explicit kx8_rpt_data_proxy(const data_request_key& key) : key_(key) {}
  const metric_grid* find_grid(uint32_t id_low, uint32_t id_high) const;
  const metric_grid* find_grid(int64_t id) const;
  bool same_request(const data_request_key& key) const { return key == key_; }
  virtual void compute() = 0;
  virtual bool is_derived() const = 0;
  const std::unordered_map<int64_t, metric_grid*>& grids() const { return grids_; }

 protected:
  data_request_key key_;
  std::unordered_map<int64_t, metric_grid*> grids_;
};

class kx8_rpt_data_proxy_straight final : public kx8_rpt_data_proxy {
 public:
  using kx8_rpt_data_proxy::kx8_rpt_data_proxy;
  // Files a grid owned elsewhere (a metric entry) under the monitor id.
  void add_grid(int64_t id, metric_grid* grid) { grids_[id] = grid; }
  // Fills the summary cell of every row still without one from its buckets.
  void compute() override;
  bool is_derived() const override { return false; }
};

class kx8_rpt_data_proxy_proxy final : public kx8_rpt_data_proxy {
 public:
  kx8_rpt_data_proxy_proxy(const data_request_key& key, int op, kx8_rpt_data_proxy* source1,
                           kx8_rpt_data_proxy* source2)
      : kx8_rpt_data_proxy(key), op_(op), source1_(source1), source2_(source2) {}
  void compute() override;
  bool is_derived() const override { return true; }
  int op() const { return op_; }

 private:
  int op_;
  kx8_rpt_data_proxy* source1_;
  kx8_rpt_data_proxy* source2_;
  std::vector<std::unique_ptr<metric_grid>> owned_;
};

// One derived cell: operation `op` of source cells a and b (b unused by one-source operations).
grid_cell derive_grid_cell(int op, const grid_cell& a, const grid_cell& b);
// Whether the operation takes a second source.
bool derive_needs_second(int op);
