#include "reporting/data/value_scaling.h"

#include <algorithm>
#include <cstring>

#include "reporting/data/statistic_kinds.h"
#include "reporting/data/metric_grid.h"
#include "reporting/data/report_definition.h"

namespace {

bool is(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

void divide(double* out, size_t count, double& largest, double by) {
  for (size_t i = 0; i < count; ++i) out[i] /= by;
  largest /= by;
}

}  // namespace

void scale_values(const report_dataspec* dataspec, double* out, const grid_cell* cells, size_t count, const char*& unit,
                  double& largest, const double* given) {
  unit = nullptr;
  largest = 0;
  if (!dataspec || !cells || count == 0 || dataspec->kind < 0) return;
  const char* kind = dataspec_table[dataspec->kind].name;
  if (is(kind, {"avail", "unavail"})) {
    for (size_t i = 0; i < count; ++i) out[i] = cells[i].count ? cells[i].value * 100 : 0;
    unit = "%";
    largest = 100;
    return;
  }
  if (is(kind, {"uptime", "downtime"})) {
    for (size_t i = 0; i < count; ++i) out[i] = cells[i].count ? cells[i].value / cells[i].count * 100 : 0;
    unit = "%";
    largest = 100;
    return;
  }
  double l = 0;
  for (size_t i = 0; i < count; ++i) {
    out[i] = cells[i].count ? cells[i].value : 0;
    l = std::max(l, out[i]);
  }
  if (given) l = *given;
  // Multiplies every value that has a count; the largest becomes the largest of it and the products.
  auto scale_counted = [&](double factor) {
    for (size_t i = 0; i < count; ++i)
      if (cells[i].count) {
        out[i] *= factor;
        l = std::max(l, out[i]);
      }
    if (given) l = *given;
  };
  if (is(kind, {"rtt"})) {
    if (l <= 10000) {
      unit = "ms";
    } else {
      divide(out, count, l, 1000);
      unit = "s";
    }
  } else if (is(kind, {"driveavail", "driveused", "drivesize"})) {
    divide(out, count, l, 1024);
    unit = "GB";
  } else if (is(kind, {"driveavail_p", "driveused_p", "memavail_p", "memused_p", "cpuload", "cpunoload", "bat_p"})) {
    unit = "%";
    l = 100;
  } else if (is(kind, {"memavail", "memused", "memsize"})) {
    if (l < 10240) {
      unit = "MB";
    } else {
      divide(out, count, l, 1024);
      unit = "GB";
    }
  } else if (is(kind, {"bw_in", "bw_out", "bw_ttl"})) {
    if (dataspec->unit_flag) {
      scale_counted(8);
      if (l >= 1e9) divide(out, count, l, 1e9), unit = " gb/s";
      else if (l >= 1e6) divide(out, count, l, 1e6), unit = " mb/s";
      else divide(out, count, l, 1000), unit = " kb/s";
    } else {
      if (l >= 1073741824.0) divide(out, count, l, 1073741824.0), unit = " GB/s";
      else if (l >= 1048576.0) divide(out, count, l, 1048576.0), unit = " MB/s";
      else divide(out, count, l, 1024), unit = " KB/s";
    }
  } else if (is(kind, {"bw_in_agg", "bw_out_agg", "bw_ttl_agg", "filesize"})) {
    if (l >= 10995116277760.0) divide(out, count, l, 1099511627776.0), unit = "TB";
    else if (l >= 10737418240.0) divide(out, count, l, 1073741824.0), unit = "GB";
    else if (l >= 10485760.0) divide(out, count, l, 1048576.0), unit = "MB";
    else if (l >= 10240.0) divide(out, count, l, 1024), unit = "KB";
  } else if (is(kind, {"xfer_speed"})) {
    if (dataspec->unit_flag) {
      scale_counted(8.192);
      unit = " kb/s";
    } else {
      unit = " KB/s";
    }
  } else if (is(kind, {"snmp_delta"})) {
    if (l < 1) {
      const double factor = l >= 1.0 / 60 ? 60 : 3600;
      for (size_t i = 0; i < count; ++i) out[i] *= factor;
      l *= factor;
      unit = factor == 60 ? "/m" : "/h";
    } else {
      unit = "/s";
    }
  } else if (is(kind, {"humidity"})) {
    unit = "%";
  } else if (is(kind, {"temp"})) {
    if (dataspec->unit_flag) {
      for (size_t i = 0; i < count; ++i)
        if (cells[i].count) out[i] = out[i] * 1.8 + 32;
      unit = " \xC2\xB0" "F";
      l = 0;
    } else {
      unit = " \xC2\xB0" "C";
    }
  }
  largest = l;
}

bool scale_single_value(const report_dataspec* dataspec, double& out, const grid_cell& cell, const char*& unit,
                        double& largest, const double* given) {
  if (dataspec && dataspec->kind >= 0 && is(dataspec_table[dataspec->kind].name, {"uptime", "downtime"})) {
    out = cell.count ? cell.value : 0;
    unit = "s";
    largest = 0;
    return true;
  }
  scale_values(dataspec, &out, &cell, 1, unit, largest, given);
  return false;
}
