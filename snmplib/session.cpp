#include "snmplib/session.h"

#include <string.h>
#include <time.h>

namespace snmplib {

void secret_text::wipe() {
  if (s_.capacity() > 0) explicit_bzero(s_.data(), s_.capacity());
  s_.clear();
}

void secret_text::assign(const std::string& s) {
  std::string next(s);  // may alias s_: copy first
  wipe();
  s_.swap(next);
  // `next` now holds our old (already wiped, empty) storage.
}

int32_t session_tick_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int32_t(ts.tv_sec % 2147483647);
}

void CSession::CopyFrom(const CSession& other) {
  if (this == &other) return;
  IPAddress = other.IPAddress;
  NodeID = other.NodeID;
  Username = other.Username;
  AuthKey = other.AuthKey;
  AuthPassword = other.AuthPassword;
  PrivacyKey = other.PrivacyKey;
  PrivacyPassword = other.PrivacyPassword;
  EngineID = other.EngineID;
  ContextEngineID = other.ContextEngineID;
  ContextName = other.ContextName;
  int32_t time = 0, local = 0, boots = 0;
  {
    // One lock at a time: the other's clock first, then ours.
    std::lock_guard<std::recursive_mutex> hold(const_cast<CSession&>(other).lock_);
    time = other.EngineTime;
    local = other.LocalTime;
    boots = other.EngineBoots;
  }
  SetEngineClock(local, time, boots);
  SecurityFlag = other.SecurityFlag;
  SessionState = other.SessionState;
  AuthType = other.AuthType;
  PrivacyType = other.PrivacyType;
  CustomSessionId = other.CustomSessionId;
}

void CSession::GetEngineClock(int32_t* time, int32_t* boots) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  int64_t t = int64_t(EngineTime) + session_tick_seconds() - LocalTime;
  if (t < 0) t = 0;
  if (t > INT32_MAX) t = INT32_MAX;
  if (time) *time = int32_t(t);
  if (boots) *boots = EngineBoots;
}

void CSession::SetEngineClock(int32_t now, int32_t time, int32_t boots) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  LocalTime = now;
  EngineTime = time;
  EngineBoots = boots;
}

}  // namespace snmplib
