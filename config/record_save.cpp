#include "config/record_save.h"

#include "config/config_obj.h"
#include "config/quirks.h"
#include "config/smartgroup_obj.h"
#include "config/record_file.h"
#include "platform/errors.h"

config_save_result config_save_tree(config_obj& record, xml_ptr tree, const std::function<void()>& derived) {
  xml_ptr previous;
  if (!record.attach_tree_keeping(tree.release(), previous)) return config_save_result::refused;
  // Kept SmartGroup members may follow what the new tree says (a name, a kind), as after a change
  // set's commit; a tree put back below is marked the same way.
  if (quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).enabled()) config_mark_smartgroups_stale();
  if (derived) derived();
  if (config_write_object_file(record.copy_for_save(), record.id())) return config_save_result::saved;
  if (previous) {
    // Taking the old tree back may run system calls of its own: the reason is the write's.
    const uint32_t error = platform::last_error();
    record.attach_tree(previous.release(), true);
    platform::set_last_error(error);
  }
  return config_save_result::not_written;
}
