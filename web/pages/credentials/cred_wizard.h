// The credential wizard (creds/wizard): a page that needs a credential names what it is for by
// "typeid"; the wizard picks the kind (mail, FTP, HTTP, database, RADIUS, encryption, Windows
// account, another installation, SNMPv3), walks the kind's pages and on "done" creates the
// credential record and its credential store entry, owned by the user who ran it.
//
// The wizard's state is the view state's "cred". Its secret values (below "cred/nv") are wiped and
// removed at "done", "cancel" and "launch"; over a connection that is neither secure nor local the
// steps do not run and posted secrets are dropped at once. A step runs without the configuration
// lock on a private copy; cred_wizard_create takes the write lock itself. Any worker.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

bool creds_wizard_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);

// One step of the kind that `typeid` chooses, on a copy of "cred": the template of the page to show
// ("" when no kind or no page fits). `button` is "next", "back", "done" or ""; `title` gets the
// kind's title; `new_id` the created credential's id on a "done" that created one (else -1).
std::string cred_wizard_run_step(const std::string& typeid_text, xml_obj* copy, const std::string& button,
                                 const std::string& page, int64_t owner, uint64_t key, int64_t& new_id,
                                 std::string& title);

// Creates the credential from a wizard tree (its "nv" secrets go to the store and leave the tree).
// The new id, or -1 when nothing was created. Takes the configuration write lock.
int64_t cred_wizard_create(xml_obj* tree, uint32_t bits_low, uint32_t bits_high, int64_t owner, uint64_t key);

// Wipes and removes the secret values of a wizard tree's "nv".
void cred_wizard_drop_secrets(xml_obj* wizard_tree);
