// CSession: the SNMPv3 session record shared by every request of one session and by its handle object.
//
// Reference counted (count 1 at creation). The engine clock (EngineTime, LocalTime, EngineBoots) changes
// and is read together under the session's lock; the other fields are written by the caller's thread
// and by the thread that parses replies, without a lock. Passwords and key texts are secret_text: their
// storage is wiped when they are replaced or the session goes, and they are never logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace snmplib {

// A text whose bytes are wiped before its storage is replaced or released.
class secret_text {
 public:
  secret_text() = default;
  secret_text(const std::string& s) : s_(s) {}  // NOLINT: assigned like a text
  secret_text(const secret_text& o) : s_(o.s_) {}
  secret_text& operator=(const secret_text& o) {
    if (this != &o) assign(o.s_);
    return *this;
  }
  secret_text& operator=(const std::string& s) {
    assign(s);
    return *this;
  }
  ~secret_text() { wipe(); }
  const std::string& str() const { return s_; }
  size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  bool operator==(const secret_text& o) const { return s_ == o.s_; }

 private:
  void assign(const std::string& s);
  void wipe();
  std::string s_;
};

enum : uint8_t { noAuthNoPriv = 0, authNoPriv = 1, authPriv = 3 };
enum : uint8_t { StateInit = 0, StateInit2 = 1, StateDiscoveryComplete = 2, StateDiscoveryFailed = 3 };
enum : uint8_t { Auth_None = 0, Auth_MD5 = 1, Auth_SHA1 = 2 };
enum : uint8_t { Priv_None = 0, Priv_DES = 1, Priv_AES = 2 };

// Local seconds since system start, the clock the engine time estimate runs on.
int32_t session_tick_seconds();

class CSession {
 public:
  CSession() = default;
  CSession(const CSession& other) { CopyFrom(other); }
  CSession& operator=(const CSession&) = delete;

  void CopyFrom(const CSession& other);
  void AddRef() { refs_.fetch_add(1); }
  void Release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }
  int32_t RefCount() const { return refs_.load(); }

  // time = EngineTime + now - LocalTime, boots = EngineBoots, read together.
  void GetEngineClock(int32_t* time, int32_t* boots);
  void SetEngineClock(int32_t now, int32_t time, int32_t boots);

  std::string IPAddress;
  std::string NodeID;
  std::string Username;
  secret_text AuthKey;
  secret_text AuthPassword;
  secret_text PrivacyKey;
  secret_text PrivacyPassword;
  std::string EngineID;
  std::string ContextEngineID;
  std::string ContextName;
  int32_t EngineTime = 0;
  int32_t LocalTime = 0;
  int32_t EngineBoots = 0;
  uint8_t SecurityFlag = noAuthNoPriv;
  uint8_t SessionState = StateInit;
  uint8_t AuthType = Auth_MD5;
  uint8_t PrivacyType = Priv_DES;
  int32_t CustomSessionId = 0;

 protected:
  virtual ~CSession() = default;

 private:
  std::atomic<int32_t> refs_{1};
  std::recursive_mutex lock_;
};

}  // namespace snmplib
