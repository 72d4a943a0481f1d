#include "config/smartgroup_obj.h"

void config_mark_smartgroups_stale() {}
