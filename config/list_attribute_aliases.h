// The attribute aliases of list criteria: short names that pages and dashboard items use for
// property keys of monitors and devices. Constant data: any thread.
// Owned by the web interface's list pages; kept here beside the list selection that reads them.
#pragma once

#include <cstddef>

struct list_attribute_alias {
  const char* alias;
  const char* monitor_key;
  const char* container_key;  // null: use monitor_key
  const char* parent_key;     // null: none
};

// The 36 rows, in table order.
const list_attribute_alias* list_attribute_aliases(size_t* count);
// The first row whose alias equals `name` without case, or null.
const list_attribute_alias* list_attribute_alias_find(const char* name);
