// The list provider: the ".sel." expressions over the lists of a tpl_list_store
// (config/tpl_list_store.h) - loading, combining, filtering, sorting, paging and iterating lists of
// records, and reading the properties of the record at the current position.
//
// User data: the store, owned by the page handler for the rendering. The provider takes no lock:
// the page renders under the configuration read lock and listed records hold references.
#pragma once

#include <cstdint>

#include "web/server/tpl_context.h"

class MemQ;

bool tpl_list_provider(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth);
