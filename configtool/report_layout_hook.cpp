/*
 * Keeps one process-wide builder table, replaced whole by the setter and read by reference.
 */
#include "configtool/report_layout_hook.h"

namespace kxconfig {

namespace {
report_layout_builders g_builders;
}

void set_report_layout_builders(const report_layout_builders& builders) { g_builders = builders; }
const report_layout_builders& get_report_layout_builders() { return g_builders; }

}  // namespace kxconfig
