// Display values of one dataspec: raw grid values scaled to a unit chosen for the whole row by
// the row's kind, its largest value and the dataspec's unit flag (bits instead of bytes for
// traffic, Fahrenheit instead of Celsius). Unit texts are UTF-8 (the degree sign is U+00B0).
// Pure functions; any thread.
#pragma once

#include <cstddef>

struct grid_cell;
struct report_dataspec;

// Fills out[0..count) and the unit (null: none) and largest display value; a given largest value
// (`given`, null: none) replaces the largest found before scaling, where the kind allows it.
void scale_values(const report_dataspec* dataspec, double* out, const grid_cell* cells, size_t count, const char*& unit,
                  double& largest, const double* given = nullptr);
// One cell: uptime and downtime give their raw seconds with "s" (true); other kinds as scale_values.
bool scale_single_value(const report_dataspec* dataspec, double& out, const grid_cell& cell, const char*& unit,
                        double& largest, const double* given = nullptr);
