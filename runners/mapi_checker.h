// kxext_mapi: the second half of the MAPI user-experience monitor. After the service has sent a test
// mail with a unique subject it starts the checker, which logs on to the default MAPI profile, polls
// the default mailbox's receive folder until a message with exactly that subject is there, deletes
// it and exits with 0. Every other outcome is an exit code that the service takes as the monitor's
// result code: 104 time limit, 184 MAPI does not initialise, 185 no default profile, 186 logon,
// 187 store or receive folder, 188 reading the folder or deleting, 189 bad arguments.
//
// Command line (options in any letter case, each value the next argument): "-s" subject, "-t" time
// limit in milliseconds from the program's start, "-d" trace lines on standard output. Nothing else
// of the system is linked in: the checker talks to MAPI through its seam (runners/mapi_seam.h) only.
// A crash dies by its signal; there are no structured-exception codes to return.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runners/mapi_seam.h"

inline constexpr int mapi_exit_found = 0;
inline constexpr int mapi_exit_timeout = 104;
inline constexpr int mapi_exit_initialize = 184;
inline constexpr int mapi_exit_profile = 185;
inline constexpr int mapi_exit_logon = 186;
inline constexpr int mapi_exit_mailbox = 187;
inline constexpr int mapi_exit_delete = 188;
inline constexpr int mapi_exit_arguments = 189;

inline constexpr const char* mapi_usage_line = "usage: kxext_mapi -s <subject> -t <time limit in ms> [-d]\n";

struct mapi_checker_args {
  std::string subject;
  std::string limit_text;
  bool has_subject = false;
  bool has_limit = false;
  bool debug = false;
};
// Reads the options; other arguments are ignored, an option last without its value is missing.
void mapi_checker_parse_args(int argc, char** argv, mapi_checker_args& out);

// The start of a trace line: the local time in ctime form without its line end, then ": ".
std::string mapi_trace_prefix();

// The checker's context: what one run opened, released by mapi_tk_session_close.
struct mapi_session {
  mapi::library* library = nullptr;
  bool trace = false;
  std::string subject;
  std::unique_ptr<mapi::session> session;
  std::unique_ptr<mapi::message_store> store;
  std::unique_ptr<mapi::folder> folder;
  mapi::entry_id* folder_id = nullptr;
  std::unique_ptr<mapi::table> store_table;
  mapi::row_set* store_rows = nullptr;
  std::string profile;
  mapi::hresult last = mapi::ok;
};

// MAPIInitialize (version 0, flags 0) and a new context; null with `failed` set and `hr` on failure.
std::unique_ptr<mapi_session> mapi_tk_session_open(mapi::library& library, bool trace, bool& failed, mapi::hresult& hr);
// The default profile's name: state 0 found, 2 none (or a failure on the way), 6 no context.
void mapi_tk_set_defaultprofile_ex(mapi_session* s, int& state);
// The extended logon to that profile: 0, 2 no profile name, 3 logon failed, 6 no context.
void mapi_tk_logon(mapi_session* s, int& state);
// The default store and its receive folder: 0, or 4 (what was opened is released again).
void mapi_tk_opendefaultmailbox_ex(mapi_session* s, int& state);
// Deletes the first message whose subject is the context's, byte for byte: 0 (`found` tells
// whether one was deleted) or 5.
void mapi_tk_deletemessage_ex(mapi_session* s, bool& found, int& state);
// Releases folder, its entry id, store, store rows and store table; the session stays logged on.
void mapi_tk_release_folder(mapi_session* s, bool trace);
// Releases everything, logs off and uninitialises MAPI; the context is gone afterwards.
void mapi_tk_session_close(std::unique_ptr<mapi_session>& s, bool trace);

struct mapi_checker_options {
  mapi::library* library = nullptr;  // null: the system's
  uint32_t poll_ms = 15000;
  uint32_t exit_pause_ms = 1000;     // the pause before every exit
};
// One run with the given library and pauses; answers the exit code.
int mapi_checker_run(int argc, char** argv, const mapi_checker_options& options);
// The program entry: the system's library, a 15-second poll, 1-second exit pauses.
int mapi_checker_main(int argc, char** argv);
