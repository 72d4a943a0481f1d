// The credential form shared by the add and edit pages: the editor copy "object" of a credential in
// the session's view state, its working area "init" (which secret slots the store holds, the owner,
// the kinds word as opt0..opt14, the records that use the credential) and the write-back of what a
// post put there into the credential store and the using records.
//
// Secrets go one way: a post puts them into "init", cred_form_apply stores them and wipes them.
// Nothing here copies a secret anywhere else; the pages show only the "exists" flags. Every tree that
// may hold posted secrets is wiped (OPENSSL_cleanse) before it is freed.
//
// Every function runs under the configuration write lock (config_lock.h), which also guards the
// current credential store; the collections are walked on snapshots.
#pragma once

#include <string>

#include <cstdint>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

class config_obj;
class config_obj_collection;
class kx6_credential_obj;
class kx6_user_obj;
class kx6_viewstate_obj;

// Slot n's posted value name and its "exists" flag name (n 0 to 5).
const char* cred_form_secret_name(unsigned slot);
const char* cred_form_exists_name(unsigned slot);

// Overwrites the text of every value `name` of `tree` with zero bytes (nothing for a null tree).
void cred_form_wipe_value(xml_obj* tree, const char* name);
// Wipes the posted secrets of the editor copy's "init".
void cred_form_wipe_secrets(xml_obj* editor_copy);
// Wipes the secrets of the view state's editor copy, then frees it (the tree's "object").
void cred_form_free_copy(xml_obj* viewstate);

// 0 no such credential; 1 the editor copy has id 0; 2 ready. `record` gets a reference (release it).
int cred_form_init(xml_obj* viewstate, int64_t id, xml_obj*& editor_copy, kx6_credential_obj*& record,
                   kx6_user_obj* user);
// The add page's start: 1 stale request, 2 ready (a fresh copy with a new id when `id` was 0).
int cred_form_begin_new(int64_t& id, kx6_viewstate_obj* session, xml_obj*& editor_copy, bool& changed,
                        kx6_user_obj* user);
// Rebuilds the copy's "init" from the store entry and the using records (read from the credential
// users index, config/credential_users.h, in registry order).
void cred_form_secret_flags(xml_obj* editor_copy, kx6_user_obj* user, int64_t id);
// The records whose property `key` is exactly `id_text`, found by asking each record of `records`:
// "item" values of their ids, in registry order.
xml_ptr cred_form_find_users(const config_obj_collection& records, const char* key, const char* id_text);
// 1 cancel, 2 stay on the form, 3 a reinitialisation whose database or record file could not be
// written (the log says why, `why` gets the page's words; a database not written leaves the entry as
// its file has it), 4 save, 5 apply.
int cred_form_action(kx6_viewstate_obj* session, const cgi_fields& query, xml_obj*& editor_copy, int64_t id,
                     bool& changed, kx6_user_obj* user, std::string* why = nullptr);
// Stores what "init" holds and drops "init"; false when the store refused a change, when the
// credentials database file could not be written (the log says why, `why` gets the page's words
// and the store entry is put back as the file has it), or, without a loaded store, when the post
// carries a secret or kinds.
bool cred_form_apply(xml_obj* editor_copy, kx6_user_obj* user, int64_t id, std::string* why = nullptr);

// Takes the editor copy out of the view state, gives it the record's stored "tags" (with
// `keep_tags`, else none), writes the record's file and lets the record take it; false when the
// file was not written (`why` then gets the page's words) or the tree refused.
bool cred_form_store_copy(xml_obj* viewstate, xml_obj* copy, config_obj* record, bool keep_tags,
                          std::string* why = nullptr);

// The kinds word as the form shows and compares it: bits 2 and 3 cleared on a domain controller.
uint64_t cred_form_visible_kinds(uint64_t kinds);
