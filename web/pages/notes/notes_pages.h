// The shared notes board of the area "notes": the list (which also adds the note posted to it as
// "pending/post" with cmd=add and deletes the ticked ones with cmd=del), the add and edit pages of
// one note, and delete. The notes are the "entry" elements of the whiteboard record's "entries",
// newest first: "postid" (viewstate_new_event_id), "time", "changed" after an edit, "userid",
// "name" (the author's display name when posted or edited) and "value".
//
// Only the author edits a note (another user's: 403). Deleting another user's note needs the edit
// right on "users" through notes/del, the view right on "users" through the list's cmd=del. The
// note pages take no posted field under "id", "typeid", "object" or "event" (except the event's
// results). Every change writes the whiteboard's file (config_write_object_file) under the
// configuration write lock; pages render under the read lock afterwards.
#pragma once

#include "web/server/cgi_dispatch.h"

bool cgi_notes_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_notes_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_notes_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_notes_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
