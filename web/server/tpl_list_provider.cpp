#include "web/server/tpl_list_provider.h"

#include "base/memq.h"
#include "config/tpl_list_store.h"

bool tpl_context::find_list_store(tpl_list_store*& store) const {
  store = static_cast<tpl_list_store*>(find_provider_data(tpl_list_provider));
  for (const provider_entry& p : providers_)
    if (p.callback == tpl_list_provider) return true;
  return false;
}

bool tpl_list_provider(char*, void*, MemQ&, tpl_context&, int32_t) { return false; }
