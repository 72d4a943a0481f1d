// The monitor list actions that change the store and redirect: clone (`monitors`/`clone`), delete
// (`monitors`/`del`), enable and disable (`monitors`/`disable`), orphan (`monitors`/`orphan`) and
// suspend (`monitors`/`suspend`).
//
// Every handler changes records only under the configuration write lock and releases it before its
// redirect is written; ids that do not read as ids, or name no record, are skipped. Files are
// written under the lock, except by enable and disable, which may switch thousands of monitors:
// they switch in write-lock slices of about 1.5 ms, copy the records' images under a read lock and
// write the files after it is released (config_record_batch), before the reply.
#pragma once

#include <cstdint>
#include <vector>

#include "web/server/cgi_dispatch.h"

class config_record_batch;
class kx6_monitor_obj;

bool cgi_monitors_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_monitors_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_monitors_disable(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_monitors_orphan(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_monitors_suspend(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// Switches the monitor on or off: a monitor already so is left alone; off makes it disabled (5),
// on makes a disabled one uninitialized (7, a listener 8). The record's clean copy with "enabled"
// set goes to the record and to the record's file, written at once or, given a batch, added to it.
// Under the write lock. False only for null.
bool monitor_set_enabled(kx6_monitor_obj* monitor, bool enable, config_record_batch* batch = nullptr);
// The part of monitor_set_enabled under the write lock, for a switch of many: the state, and the
// record's own tree made its clean image with "enabled" set, in place (no copy). False when the
// monitor was so already; otherwise the caller writes the record's copy_for_save, which a read
// lock suffices for. Not null.
bool monitor_switch_in_memory(kx6_monitor_obj* monitor, bool enable);
// Adds the save image (copy_for_save) of each monitor of `ids` to `files`, copied on several threads
// at once; an id that is no monitor now is left out. Under a read lock, which readers share.
void monitor_add_save_images(const std::vector<int64_t>& ids, config_record_batch& files);
