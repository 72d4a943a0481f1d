// The mail checker's seam to MAPI: the seven functions it imports from MAPI32 by ordinal and the
// few objects (profile administration, tables, session, message store, folder) it calls through
// them, reduced to what the checker uses. All texts are 8-bit.
//
// There is no MAPI on Linux: the library of this build (`mapi_system_library`) answers
// MAPIInitialize with MAPI_E_NO_SUPPORT, so the checker exits with 184 ("Unable to initialize
// MAPI.") and the MAPI user-experience monitor reports that. Tests put a fake library in its place.
//
// Ownership: objects come as std::unique_ptr (releasing is destroying); row sets and entry ids are
// buffers the library allocated and frees again (free_rows, ordinal 140; free_buffer, ordinal 17).
// One checker run uses a library from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mapi {

using hresult = int32_t;
inline constexpr hresult ok = 0;
inline constexpr hresult e_no_support = static_cast<hresult>(0x80040102u);    // MAPI_E_NO_SUPPORT
inline constexpr hresult e_not_found = static_cast<hresult>(0x8004010Fu);     // MAPI_E_NOT_FOUND
inline constexpr hresult e_call_failed = static_cast<hresult>(0x80004005u);   // MAPI_E_CALL_FAILED
inline constexpr hresult e_logon_failed = static_cast<hresult>(0x80040111u);  // MAPI_E_LOGON_FAILED

inline constexpr uint32_t pr_display_name = 0x3001001E;
inline constexpr uint32_t pr_default_profile = 0x3D04000B;
inline constexpr uint32_t pr_entryid = 0x0FFF0102;
inline constexpr uint32_t pr_default_store = 0x3400000B;
inline constexpr uint32_t pr_sent_representing_name = 0x0042001E;
inline constexpr uint32_t pr_subject = 0x0037001E;
inline constexpr uint32_t pr_client_submit_time = 0x00390040;
inline constexpr uint32_t pr_message_delivery_time = 0x0E060040;

inline constexpr uint32_t mapi_best_access = 0x10;
inline constexpr uint32_t logon_flags = 0x1022;  // MAPI_NEW_SESSION | MAPI_EXTENDED | MAPI_FORCE_DOWNLOAD

// One property of a row. A column the row has no value for comes with its property type replaced
// by PT_ERROR (0x000A), as MAPI answers it.
struct prop_value {
  uint32_t tag = 0;
  std::string bytes;    // PT_STRING8 text or PT_BINARY bytes
  bool flag = false;    // PT_BOOLEAN
  uint64_t time = 0;    // PT_SYSTIME: 100 ns units since 1601
};
struct row {
  std::vector<prop_value> props;
  // The value of the column of exactly that tag, or null.
  const prop_value* find(uint32_t tag) const {
    for (const prop_value& p : props)
      if (p.tag == tag) return &p;
    return nullptr;
  }
};

// Buffers the library allocates.
struct buffer {
  virtual ~buffer() = default;
};
struct row_set : buffer {
  std::vector<row> rows;
};
struct entry_id : buffer {
  std::string bytes;
};

// A restriction "this boolean property equals this value".
struct restriction {
  uint32_t tag = 0;
  bool value = true;
};

class table {
 public:
  virtual ~table() = default;
};

class profile_admin {
 public:
  virtual ~profile_admin() = default;
  virtual hresult profile_table(uint32_t flags, std::unique_ptr<table>& out) = 0;
};

class folder {
 public:
  virtual ~folder() = default;
  virtual hresult contents_table(uint32_t flags, std::unique_ptr<table>& out) = 0;
  virtual hresult delete_messages(const std::vector<std::string>& entry_ids, uint32_t flags) = 0;
};

class message_store {
 public:
  virtual ~message_store() = default;
  // The entry id of the receive folder of a message class (null: the default class).
  virtual hresult receive_folder(const char* message_class, uint32_t flags, entry_id*& out) = 0;
  virtual hresult open_folder(const std::string& entry_id, uint32_t flags, std::unique_ptr<folder>& out) = 0;
};

class session {
 public:
  virtual ~session() = default;
  virtual hresult msg_stores_table(uint32_t flags, std::unique_ptr<table>& out) = 0;
  virtual hresult open_msg_store(const std::string& entry_id, uint32_t flags, std::unique_ptr<message_store>& out) = 0;
  virtual hresult logoff(uint32_t flags) = 0;
};

// The seven imports.
class library {
 public:
  virtual ~library() = default;
  virtual hresult initialize(uint32_t version, uint32_t flags) = 0;                                // 21
  virtual void uninitialize() = 0;                                                                 // 23
  virtual hresult admin_profiles(uint32_t flags, std::unique_ptr<profile_admin>& out) = 0;         // 19
  virtual hresult query_all_rows(table& t, const std::vector<uint32_t>& columns, const restriction* where,
                                 row_set*& out) = 0;                                               // 75
  virtual hresult logon(const char* profile, const char* password, uint32_t flags,
                        std::unique_ptr<session>& out) = 0;                                        // 11
  virtual void free_rows(row_set* rows) = 0;                                                       // 140
  virtual void free_buffer(buffer* b) = 0;                                                         // 17
};

// The library of this build: no MAPI subsystem exists.
library& mapi_system_library();

}  // namespace mapi
