#include "runners/mapi_checker.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string_view>
#include <thread>
#include <utility>

namespace {

using clock_type = std::chrono::steady_clock;

void trace(bool on, std::initializer_list<std::string_view> parts) {
  if (!on) return;
  std::string line = mapi_trace_prefix();
  for (std::string_view p : parts) line.append(p);
  line.push_back('\n');
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}
std::string hr_text(mapi::hresult hr) { return hex(static_cast<uint32_t>(hr)); }
std::string pointer_text(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}
std::string bytes_hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A PT_SYSTIME as local "day/month/year hour:minute:second.milliseconds".
std::string local_time_text(uint64_t filetime) {
  constexpr uint64_t unix_epoch = 116444736000000000ull;
  const int64_t units = int64_t(filetime) - int64_t(unix_epoch);
  const time_t seconds = time_t(units / 10000000);
  const int ms = int((units % 10000000) / 10000);
  tm t{};
  localtime_r(&seconds, &t);
  char b[64];
  std::snprintf(b, sizeof b, "%02d/%02d/%04d %02d:%02d:%02d.%03d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                t.tm_hour, t.tm_min, t.tm_sec, ms < 0 ? 0 : ms);
  return b;
}

void pause_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void free_rows(mapi_session* s, mapi::row_set*& rows) {
  if (rows) s->library->free_rows(rows);
  rows = nullptr;
}

}  // namespace

void mapi_checker_parse_args(int argc, char** argv, mapi_checker_args& out) {
  out = mapi_checker_args{};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcasecmp(a, "-d") == 0) {
      out.debug = true;
    } else if (strcasecmp(a, "-s") == 0 && i + 1 < argc) {
      out.subject = argv[++i];
      out.has_subject = true;
    } else if (strcasecmp(a, "-t") == 0 && i + 1 < argc) {
      out.limit_text = argv[++i];
      out.has_limit = true;
    }
  }
}

std::string mapi_trace_prefix() {
  const time_t now = std::time(nullptr);
  char b[64];
  std::string text = ctime_r(&now, b) ? b : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text + ": ";
}

std::unique_ptr<mapi_session> mapi_tk_session_open(mapi::library& library, bool trace_on, bool& failed,
                                                   mapi::hresult& hr) {
  trace(trace_on, {"MAPIInitialize with flag: ", "0"});
  hr = library.initialize(0, 0);
  failed = hr != mapi::ok;
  if (failed) {
    trace(trace_on, {"MAPIInitialize failed with resultcode: ", hr_text(hr)});
    return nullptr;
  }
  auto s = std::make_unique<mapi_session>();
  s->library = &library;
  s->trace = trace_on;
  return s;
}

void mapi_tk_set_defaultprofile_ex(mapi_session* s, int& state) {
  const bool on = s && s->trace;
  trace(on, {"mapi_tk_set_defaultprofile_ex: ", pointer_text(s)});
  if (!s) {
    state = 6;
    return;
  }
  state = 2;
  trace(on, {"attempt to get MAPIAdminProfiles"});
  std::unique_ptr<mapi::profile_admin> admin;
  s->last = s->library->admin_profiles(0, admin);
  if (s->last != mapi::ok || !admin) {
    trace(on, {"failed with error code: ", hr_text(s->last)});
    return;
  }
  trace(on, {"success"});
  trace(on, {"attempt to get profile table"});
  std::unique_ptr<mapi::table> table;
  s->last = admin->profile_table(0, table);
  if (s->last != mapi::ok || !table) {
    trace(on, {"failed with error code: ", hr_text(s->last), " table received: ", pointer_text(table.get())});
    return;
  }
  trace(on, {"attempt to query all rows"});
  mapi::row_set* rows = nullptr;
  s->last = s->library->query_all_rows(*table, {mapi::pr_display_name, mapi::pr_default_profile}, nullptr, rows);
  if (s->last != mapi::ok || !rows) {
    trace(on, {"failed with error code: ", hr_text(s->last)});
    free_rows(s, rows);
    return;
  }
  trace(on, {"success. Rows got: ", std::to_string(rows->rows.size())});
  for (size_t i = 0; i < rows->rows.size(); ++i) {
    const mapi::row& r = rows->rows[i];
    const mapi::prop_value* name = r.find(mapi::pr_display_name);
    const mapi::prop_value* is_default = r.find(mapi::pr_default_profile);
    trace(on, {"row #", std::to_string(i), " ulPropTag: ", hex(r.props.empty() ? 0 : r.props[0].tag),
               " DispName: ", name ? std::string_view(name->bytes) : "", "; DefProfile: ",
               is_default && is_default->flag ? "1" : "0"});
    if (state != 0 && name && is_default && is_default->flag) {
      s->profile = name->bytes;
      state = 0;
    }
  }
  free_rows(s, rows);
  if (state == 0) trace(on, {"found: ", s->profile});
  else trace(on, {"found nothing"});
}

void mapi_tk_logon(mapi_session* s, int& state) {
  if (!s) {
    state = 6;
    return;
  }
  if (s->profile.empty()) {
    state = 2;
    return;
  }
  s->last = s->library->logon(s->profile.c_str(), nullptr, mapi::logon_flags, s->session);
  state = s->last == mapi::ok && s->session ? 0 : 3;
  if (state != 0) s->session.reset();
}

void mapi_tk_opendefaultmailbox_ex(mapi_session* s, int& state) {
  state = 4;
  const bool on = s && s->trace;
  trace(on, {"mapi_tk_opendefaultmailbox_ex"});
  if (!s || !s->session) return;
  auto failed = [&](mapi::hresult hr) {
    trace(on, {"failed with error ", hr_text(hr)});
    mapi_tk_release_folder(s, on);
  };
  trace(on, {"attempt to GetMsgStoresTable"});
  s->last = s->session->msg_stores_table(0, s->store_table);
  if (s->last != mapi::ok || !s->store_table) return failed(s->last);
  trace(on, {"attempt to HrQueryAllRows"});
  const mapi::restriction default_store{mapi::pr_default_store, true};
  s->last = s->library->query_all_rows(*s->store_table, {mapi::pr_entryid, mapi::pr_display_name}, &default_store,
                                       s->store_rows);
  if (s->last != mapi::ok || !s->store_rows) return failed(s->last);
  const mapi::row* first = s->store_rows->rows.empty() ? nullptr : &s->store_rows->rows[0];
  trace(on, {"  lpRows->cRows: ", std::to_string(s->store_rows->rows.size()), " lpProps[0].ulPropTag: ",
             hex(first && !first->props.empty() ? first->props[0].tag : 0)});
  const mapi::prop_value* id = first ? first->find(mapi::pr_entryid) : nullptr;
  if (!id) {
    trace(on, {"failed, no valid rows."});
    mapi_tk_release_folder(s, on);
    return;
  }
  const mapi::prop_value* name = first->find(mapi::pr_display_name);
  trace(on, {"  Message Store Name = ", name ? std::string_view(name->bytes) : ""});
  trace(on, {"attempt to OpenMsgStore(NULL, ", std::to_string(id->bytes.size()), ", ", bytes_hex(id->bytes), ", ",
             "NULL, ", hex(mapi::mapi_best_access), ", ", "store)"});
  s->last = s->session->open_msg_store(id->bytes, mapi::mapi_best_access, s->store);
  if (s->last != mapi::ok || !s->store) return failed(s->last);
  trace(on, {"attempt to GetReceiveFolder"});
  s->last = s->store->receive_folder(nullptr, 0, s->folder_id);
  if (s->last != mapi::ok || !s->folder_id) return failed(s->last);
  trace(on, {"attempt to OpenEntry"});
  s->last = s->store->open_folder(s->folder_id->bytes, mapi::mapi_best_access, s->folder);
  if (s->last != mapi::ok || !s->folder) return failed(s->last);
  state = 0;
}

void mapi_tk_deletemessage_ex(mapi_session* s, bool& found, int& state) {
  found = false;
  state = 5;
  const bool on = s && s->trace;
  trace(on, {"mapi_tk_deletemessage_ex"});
  if (!s || !s->session) {
    trace(on, {"can't do delete since session is null"});
    return;
  }
  if (!s->folder) {
    trace(on, {"can't do delete since current folder is null"});
    return;
  }
  std::unique_ptr<mapi::table> contents;
  s->last = s->folder->contents_table(0, contents);
  if (s->last != mapi::ok || !contents) {
    trace(on, {"can't GetContentsTable"});
    return;
  }
  mapi::row_set* rows = nullptr;
  s->last = s->library->query_all_rows(*contents,
                                       {mapi::pr_sent_representing_name, mapi::pr_subject, mapi::pr_entryid,
                                        mapi::pr_client_submit_time, mapi::pr_message_delivery_time},
                                       nullptr, rows);
  if (s->last != mapi::ok || !rows) {
    trace(on, {"can't HrQueryAllRows"});
    if (rows) s->library->free_buffer(rows);
    return;
  }
  trace(on, {"successfully queried ", std::to_string(rows->rows.size()), " rows (will be shown 100 first):"});
  state = 0;
  const mapi::row* match = nullptr;
  for (size_t i = 0; i < rows->rows.size(); ++i) {
    const mapi::row& r = rows->rows[i];
    const mapi::prop_value* subject = r.find(mapi::pr_subject);
    if (i < 100)
      trace(on, {"row# ", std::to_string(i), " prop tag: ", hex(subject ? subject->tag : 0), " subj: ",
                 subject ? std::string_view(subject->bytes) : ""});
    if (!match && subject && subject->bytes == s->subject) match = &r;
  }
  if (match) {
    const mapi::prop_value* sent = match->find(mapi::pr_client_submit_time);
    const mapi::prop_value* received = match->find(mapi::pr_message_delivery_time);
    trace(on, {"e-mail was sent - ", sent ? local_time_text(sent->time) : ""});
    trace(on, {"e-mail was received - ", received ? local_time_text(received->time) : ""});
    trace(on, {"found expected"});
    const mapi::prop_value* id = match->find(mapi::pr_entryid);
    s->last = id ? s->folder->delete_messages({id->bytes}, 0) : mapi::e_not_found;
    trace(on, {"DeleteMessages result: ", hr_text(s->last)});
    if (s->last == mapi::ok) found = true;
    else state = 5;
  }
  s->library->free_buffer(rows);
}

void mapi_tk_release_folder(mapi_session* s, bool) {
  if (!s) return;
  s->folder.reset();
  if (s->folder_id) s->library->free_buffer(s->folder_id);
  s->folder_id = nullptr;
  s->store.reset();
  free_rows(s, s->store_rows);
  s->store_table.reset();
}

void mapi_tk_session_close(std::unique_ptr<mapi_session>& s, bool trace_on) {
  if (!s) return;
  mapi_tk_release_folder(s.get(), trace_on);
  if (s->session) {
    trace(trace_on, {"logoff start"});
    s->session->logoff(0);
    trace(trace_on, {"logoff end"});
    trace(trace_on, {"session release start"});
    s->session.reset();
    trace(trace_on, {"session release end"});
  }
  s->profile.clear();
  trace(trace_on, {"MAPIUninitialize start"});
  s->library->uninitialize();
  trace(trace_on, {"MAPIUninitialize end"});
  s.reset();
}

int mapi_checker_run(int argc, char** argv, const mapi_checker_options& options) {
  const clock_type::time_point start = clock_type::now();
  // Fractional milliseconds: a limit of 0 is passed as soon as any time has gone by.
  auto elapsed_ms = [&] { return std::chrono::duration<double, std::milli>(clock_type::now() - start).count(); };
  mapi::library& library = options.library ? *options.library : mapi::mapi_system_library();

  if (argc < 2) {
    std::fputs(mapi_usage_line, stdout);
    std::fflush(stdout);
    pause_ms(options.exit_pause_ms);
    return mapi_exit_arguments;
  }
  mapi_checker_args args;
  mapi_checker_parse_args(argc, argv, args);
  trace(args.debug, {"---------- Started kxext_mapi.exe in debug mode, s=", args.subject, ", t=", args.limit_text});
  if (!args.has_subject || !args.has_limit) {
    pause_ms(options.exit_pause_ms);
    return mapi_exit_arguments;
  }
  const double limit = double(std::strtoll(args.limit_text.c_str(), nullptr, 10));

  bool failed = false;
  mapi::hresult hr = mapi::ok;
  std::unique_ptr<mapi_session> s = mapi_tk_session_open(library, args.debug, failed, hr);
  auto finish = [&](int code) {
    pause_ms(options.exit_pause_ms);
    mapi_tk_session_close(s, false);
    return code;
  };
  if (!s) return finish(mapi_exit_initialize);
  s->subject = args.subject;
  int state = 0;
  mapi_tk_set_defaultprofile_ex(s.get(), state);
  if (state != 0) return finish(mapi_exit_profile);
  mapi_tk_logon(s.get(), state);
  if (state != 0) return finish(mapi_exit_logon);
  for (;;) {
    if (elapsed_ms() > limit) {
      trace(args.debug, {"  Exiting by timeout."});
      return finish(mapi_exit_timeout);
    }
    mapi_tk_opendefaultmailbox_ex(s.get(), state);
    if (state != 0) return finish(mapi_exit_mailbox);
    bool found = false;
    mapi_tk_deletemessage_ex(s.get(), found, state);
    if (state != 0) return finish(mapi_exit_delete);
    if (found) {
      pause_ms(options.exit_pause_ms);
      mapi_tk_session_close(s, args.debug);
      return mapi_exit_found;
    }
    mapi_tk_release_folder(s.get(), args.debug);
    // No later than just past the limit: a poll after it would not be looked at.
    const double left = limit - elapsed_ms();
    pause_ms(uint32_t(std::clamp(left + 1.0, 0.0, double(options.poll_ms))));
  }
}

int mapi_checker_main(int argc, char** argv) { return mapi_checker_run(argc, argv, mapi_checker_options{}); }
