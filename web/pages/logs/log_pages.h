// The log file pages (area "logs"): list, view, roll and delete the ".log" and ".txt" files of the
// service's log folder .\logs.
//
// Names come from the browser: a name is a plain file name (no "\", "/", ":", "?", "<", ">", never
// "." or ".."), and only regular files are opened, without following links. Delete and roll also
// need a full stop in the name and refuse the files the services keep open (their own logs and
// runtime.log, base/held_logs.h): Linux would let them go from under the writer, which would write on
// into a vanished or rolled file. Removing or rolling a main log ("kx.log", and for roll
// "kx8.log" and "kx7.log") writes the runtime events "rolling log file" and "creating log file"
// with the user's name. A file that is not deleted or rolled is named on the next list page with
// why (its notice "logs") and in the service log. A roll renames to the name with "_yyyymmdd" (local date) before its last
// full stop, once a day.
//
// Views are streamed in 8 KiB pieces and the tail is found by reading backwards, so a large file is
// never read whole; offsets are 64-bit. File work runs without the configuration lock; only the
// user's name and the list page's session work and rendering take it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/server/cgi_dispatch.h"

class config_obj;

// Whether `name` may be deleted or rolled (the rules above).
bool log_name_valid_for_change(const std::string& name);
// Whether `name` may be viewed (after the cut at 499 characters).
bool log_name_valid_for_view(const std::string& name);
// ".\logs\<name>" as the layer's designed path.
std::string log_file_path(const std::string& name);
// The rolled path of a path for the local date of `now` (seconds since 1970).
std::string log_rolled_path(const std::string& path, uint32_t now);

// Each answers whether the file was deleted (renamed); when not, `why` (optional) says why in the
// words of the list page's notice.
bool log_file_delete(const std::string& name, config_obj* user, std::string* why = nullptr);
bool log_file_roll(const std::string& name, config_obj* user, uint32_t now, std::string* why = nullptr);
inline constexpr const char* log_refused_name = "it is no file name of the log folder";
inline constexpr const char* log_refused_held = "the services keep it open";
inline constexpr const char* log_refused_missing = "there is no such file in the log folder";
inline constexpr const char* log_refused_rolled = "it was rolled today already";

// The stretches of a view, as [begin, end) offsets in the order they are sent.
struct log_view_choice {
  bool rev = false;
  bool has_percent = false;
  double percent = 0;
  uint64_t lines = 250;
};
std::vector<std::pair<uint64_t, uint64_t>> log_view_stretches(int fd, uint64_t size, const log_view_choice& choice);

bool cgi_logs_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_logs_view(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_logs_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                  kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_logs_roll(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
