#include "service/monitor_thresholds.h"

void monitor_thresholds_apply(uint32_t, const xml_obj*, bool&, monitor_run_record&) {}
