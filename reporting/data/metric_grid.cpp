/*
 * Sizes metric grids, merges cells by count, and computes both the summary cells of measured grids
 * and whole grids derived from them. A source proxy must be computed before a derived proxy that
 * uses it, because the derived summary comes from the sources' cell 0 and not from the derived
 * buckets. The first source decides which ids and grid shapes a derived proxy has; the second is
 * only looked up by id.
 */
#include "reporting/data/metric_grid.h"

#include <algorithm>

metric_grid::metric_grid(uint32_t start_time, uint32_t rows_, uint32_t bucket_count)
    : start(start_time), rows(std::max<uint32_t>(rows_, 1)), buckets(std::max<uint32_t>(bucket_count, 1)) {
  // The extra cell per row is the summary. With both sizes raised to at least 1, row(0) has a
  // summary and one bucket even for a request of zero.
  cells.resize(static_cast<size_t>(rows) * (buckets + 1));
}

void merge_grid_cell(grid_cell& target, const grid_cell& source) {
  // Also keeps two empty cells from dividing 0 by 0.
  if (source.count == 0) return;
  const double ct = target.count, cs = source.count, total = ct + cs;
  target.value = ct / total * target.value + cs / total * source.value;
  target.count += source.count;
}

const metric_grid* kx8_rpt_data_proxy::find_grid(int64_t id) const {
  auto it = grids_.find(id);
  return it == grids_.end() ? nullptr : it->second;
}

const metric_grid* kx8_rpt_data_proxy::find_grid(uint32_t id_low, uint32_t id_high) const {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return find_grid(static_cast<int64_t>(static_cast<uint64_t>(id_high) << 32 | id_low));
}

void kx8_rpt_data_proxy_straight::compute() {
  for (auto& [id, grid] : grids_) {
    for (uint32_t r = 0; r < grid->rows; ++r) {
      grid_cell* cells = grid->row(r);
      // A summary that already has a count is kept, so computing again does not change it.
      if (cells[0].count != 0) continue;
      double weight = 0.0, mean = 0.0;
      uint32_t total = 0;
      for (uint32_t k = 1; k <= grid->buckets; ++k) {
        const grid_cell& c = cells[k];
        if (c.count == 0) continue;
        const double next = weight + c.count;
        // Running weighted mean: 10 over 60 s, then 40 over 30 s, gives 10 * 60/90 + 40 * 30/90 =
        // 20. The weight is a double, so the mean stays right when total wraps.
        mean = mean * (weight / next) + c.value * (c.count / next);
        weight = next;
        total += c.count;  // wraps as the summary's 32-bit count does
      }
      cells[0].value = mean;
      cells[0].count = total;
    }
  }
}

bool derive_needs_second(int op) { return op == 1 || op == 7 || op == 8 || op == 10; }

grid_cell derive_grid_cell(int op, const grid_cell& x, const grid_cell& y) {
  const double a = x.value, b = y.value;
  const double ca = x.count, cb = y.count;
  grid_cell out;
  out.count = x.count;
  const bool ratio_ok = x.count != 0 && y.count != 0 && b > 0;
  const double fraction = std::min(100.0, b) / 100.0;
  switch (op) {
    case 1:
      if (x.count == 0) {
        out.value = b;
        out.count = y.count;
      } else if (y.count == 0) {
        out.value = a;
      } else {
        // Twice the weighted mean, which is a + b when the counts are equal: 10 and 40 over 60 s
        // each give 50.
        out.value = 2 * (ca * a + cb * b) / (ca + cb);
        out.count = static_cast<uint32_t>((static_cast<uint64_t>(x.count) + y.count) / 2);
      }
      break;
    case 2: out.value = 100 - a; break;
    case 3:
    case 9: out.value = a * ca; break;
    case 4: out.value = a / 100 * ca; break;
    case 5: out.value = (100 - a) / 100 * ca; break;
    case 6: out.value = (1 - a) * ca; break;
    // With a = 30 and b = 50 the fraction is 0.5, giving 60 here and 30 for operation 8. A b above
    // 100 counts as 100.
    case 7: out.value = ratio_ok ? a / fraction : 0; break;
    case 8: out.value = ratio_ok ? a / fraction - a : 0; break;
    case 10:
      out.value = ((x.count ? a : 0) + (y.count ? b : 0)) * (ca + cb) / 2;
      out.count = static_cast<uint32_t>((static_cast<uint64_t>(x.count) + y.count) / 2);
      break;
    case 11: out.value = 1 - a; break;
    default: out.value = 0; break;
  }
  return out;
}

void kx8_rpt_data_proxy_proxy::compute() {
  // A derived first source leaves this proxy without grids, so lookups return null.
  if (!source1_ || source1_->is_derived()) return;
  const bool two = derive_needs_second(op_);
  if (two && !source2_) return;
  const grid_cell none;
  for (const auto& [id, a] : source1_->grids()) {
    auto grid = std::make_unique<metric_grid>(a->start, a->rows, a->buckets);
    metric_grid* made = grid.get();
    owned_.push_back(std::move(grid));
    grids_[id] = made;
    const metric_grid* b = two ? source2_->find_grid(id) : nullptr;
    if (two && !b) continue;  // stays zero
    uint32_t rows = std::min(made->rows, a->rows), cells = std::min(made->buckets, a->buckets) + 1;
    if (b) {
      // Cells outside the shape shared by both sources keep count 0.
      rows = std::min(rows, b->rows);
      cells = std::min(cells, b->buckets + 1);
    }
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t k = 0; k < cells; ++k) {
        grid_cell c = derive_grid_cell(op_, a->row(r)[k], b ? b->row(r)[k] : none);
        c.metric = 0;
        made->row(r)[k] = c;
      }
  }
}
