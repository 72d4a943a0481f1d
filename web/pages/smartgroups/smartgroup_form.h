// The start of the new-SmartGroup form (filters/add): a fresh editor copy "object" in the session's
// view state with a new id, seeded from the session's search ("ui/search") when the user turns a
// search into a SmartGroup.
//
// Under the configuration write lock.
#pragma once

#include <cstdint>

struct xml_obj;
class kx6_viewstate_obj;

// 1 stale request (the id names an existing container, or is not the copy in progress), 2 ready.
// With id 0: the session's attachments and event go, the editor copy is replaced by a new one with a
// new id (written back to `id`) and `changed` is set.
int smartgroup_form_begin_new(int64_t& id, kx6_viewstate_obj* session, xml_obj*& editor_copy, bool& changed);
