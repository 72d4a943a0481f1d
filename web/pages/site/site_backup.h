// The manual backup page (site/backup): a download of the whole configuration as one backup archive
// (config/config_backup.h), built in memory under the configuration write lock and sent after it
// went, with its length. With "manual" the page first lets the user choose the credential whose
// password protects the credentials database ("ui2/backup/credid", and "ui2/backup/credencrypt"
// telling whether it is an encryption credential); a post turns into a download request.
//
// The download needs the view right on "users"; to an account without it the page offers no
// credential choice and no download, and says why (the refusal's sentence). A credential the
// request chooses counts only when the user may use it and it is an encryption credential;
// otherwise the archive is made without the credentials database. Without a choice the backup
// task's own credential is used.
#pragma once

#include <cstdint>
#include <vector>

#include "config/config_backup.h"
#include "web/server/cgi_dispatch.h"

bool cgi_site_backup(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);

// The live system records the archive keeps, in their order (records the store lacks are left out).
// Under a configuration lock the caller holds.
std::vector<config_backup_singleton> site_backup_system_records();
