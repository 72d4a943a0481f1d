// The system provider: configuration, access, credential, content-generator, group and scan
// built-ins and the well-known values of the store (".root_group_id", ".monitor_count", ...).
//
// User data: the logged-in user's record (kx6_user_obj) or null (alert texts); built-ins that need
// a user write nothing without one. Reads the registries under the configuration read lock the
// rendering holds; every record used is held by a reference while it is read. Start-up facts come
// from tpl_startup_facts() (tpl_startup.h). Texts from records are written unescaped unless a
// built-in says otherwise.
#pragma once

#include <cstdint>

#include "web/server/tpl_context.h"

class MemQ;

bool tpl_system_provider(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth);

// The rights mask of an area for a user: administrators 127 for every known area; guests their
// stored rights masked with 9 for monitors, groups, stats, recent, historic and filters, 9 for self
// and ajax, else 0; other users their stored rights masked with 127 for the 13 areas, 43 for self,
// 41 for ajax, 0 for users and creds. Unknown area names give 0.
class kx6_user_obj;
uint32_t tpl_access_rights(const kx6_user_obj& user, const char* area);

// The account a rendering is for when some monitors' or containers' settings are withheld from it
// (it may not view monitors or groups): the system provider's user; null for every other.
const kx6_user_obj* tpl_withheld_from(const tpl_context& context);
