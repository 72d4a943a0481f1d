#include "snmplib/snmp_control.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>

#include "snmplib/request_objects.h"

namespace snmplib {

using platform::E_POINTER;
using platform::S_OK;

namespace {

constexpr int32_t kErrorMissingTarget = 487;
constexpr int32_t kErrorNoTimer = 1150;
constexpr int32_t kErrorDecoding = 11;

// Timer records are owned by the pending-timer list, never by their message.
void keep_timer_record(void*) { --posted_timer_count(); }

int32_t grown_timeout(int32_t timeout) {
  float next = float(timeout) * 1.5f;
  if (!(next < float(INT32_MAX - 100))) return INT32_MAX - 100;  // explicit clamp, no overflow
  if (next < 0) return 0;
  return int32_t(next);
}

uint32_t timer_due(int32_t timeout) {
  int64_t due = int64_t(timeout) + 50;
  return due < 0 ? 0u : uint32_t(std::min<int64_t>(due, INT32_MAX));
}

std::string first_ipv4(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return "";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(found);
  return text;
}

}  // namespace

std::atomic<int32_t>& posted_timer_count() {
  static std::atomic<int32_t> count{0};
  return count;
}

std::atomic<int32_t>& queries_in_flight_count() {
  static std::atomic<int32_t> count{0};
  return count;
}

int32_t next_request_id() {
  // 0 means "not seeded yet": the first identifier is a random value plus 1.
  static std::atomic<uint32_t> last{0};
  uint32_t prev = last.load();
  for (;;) {
    uint32_t base = prev;
    if (base == 0) base = std::random_device{}() % 65535u + 1u;
    uint32_t next = base >= 65535u ? 1u : base + 1u;
    if (last.compare_exchange_weak(prev, next)) return int32_t(next);
  }
}

CSNMP::CSNMP() : response_(ref_ptr<CRequest>::adopt(new CRequest)) {
  Initialize();
  waitTimer_ = platform::waitable_timer::create(true);
}

bool CSNMP::Initialize() {
  if (initialised_) return true;
  if (!timerQueue_) timerQueue_ = std::make_unique<platform::timer_queue>();
  if (!socket_) socket_ = std::make_unique<CVHSocket>();
  if (!window_)
    window_ = platform::message_window::create(
        [this](uint32_t message, uintptr_t, void* payload) { OnMessage(message, payload); });
  if (!defaultRequest_) defaultRequest_ = create<ISNMPRequest>(CLSID_SNMPRequest);
  initialised_ = timerQueue_ && socket_ && window_ && defaultRequest_;
  return initialised_;
}

CSNMP::~CSNMP() {
  closing_ = true;
  socket_.reset();  // joins the receive thread
  response_.reset();
  DropAll();
  timerQueue_.reset();  // waits for a callback that is running
  waitTimer_.reset();
  void* value = nullptr;
  while (pendingTimers_.RemoveHead(&value)) delete static_cast<timer_record*>(value);
  window_.reset();  // frees the records of queued datagrams
  defaultRequest_.reset();
}

HRESULT CSNMP::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == ISNMP::iid) {
    *out = static_cast<ISNMP*>(this);
  } else if (iid == IConnectionPoint::iid) {
    *out = static_cast<IConnectionPoint*>(this);
  } else {
    *out = nullptr;
    return platform::E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

HRESULT CSNMP::Query(ISNMPRequest* given, bool prefill, bool* pReturn) {
  if (!pReturn) return E_POINTER;
  *pReturn = false;
  // A receiver may release the last reference while a blocking query dispatches.
  AddRef();
  struct release_at_end {
    CSNMP* self;
    ~release_at_end() { self->Release(); }
  } hold{this};
  ref_ptr<CRequest> work;
  bool counted = false;
  std::shared_ptr<platform::event> done;
  auto fail = [&] {
    if (counted) LowerOutstanding();
    response_ = work;
    return S_OK;
  };
  if (!Initialize()) return fail();

  CSNMPRequest* given_impl = given ? CSNMPRequest::From(given) : nullptr;
  if (given && !prefill) {
    work = ref_ptr<CRequest>::adopt(given_impl ? new CRequest(*given_impl->Inner()) : new CRequest);
  } else {
    CSNMPRequest* defaults = CSNMPRequest::From(defaultRequest_.get());
    if (!defaults) return fail();
    defaults->Inner()->ErrorNumber = 0;
    work = ref_ptr<CRequest>::adopt(new CRequest(*defaults->Inner()));
    if (given_impl) work->MergeFrom(*given_impl->Inner());
  }
  CRequest& r = *work;
  r.ErrorNumber = 0;
  r.ExtraInfo.clear();
  r.WalkComplete = false;
  r.CancelWalk = false;
  if (!snmp_request_state_step(&r)) return fail();

  if (r.Version.GetText() == "3") {
    if (!r.Session) {
      r.ErrorNumber = SNMP_ERR_NO_SESSION;
      return fail();
    }
    CSession& s = *r.Session;
    if (s.AuthKey == s.AuthPassword) s.AuthKey = std::string();
    if (s.PrivacyKey == s.PrivacyPassword) s.PrivacyKey = std::string();
    if (s.SessionState != StateDiscoveryComplete && r.Pdu.GetVarBindCount() > 0) {
      r.SavedVarBinds = std::make_unique<CChain>();
      while (CChainItem* b = r.Pdu.varBinds.RemoveHead()) r.SavedVarBinds->AddTail(b);
      r.SavedQueryType = r.QueryType;
    }
  }
  if (!r.HasTarget()) {
    r.ErrorNumber = kErrorMissingTarget;
    r.ExtraInfo = "IP Address or Port Missing";
    return fail();
  }
  const bool trap = r.QueryType == eqtTrap;
  const bool blocking = !r.Multithreaded && !trap;
  if (blocking) {
    done = platform::event::create(true, false);
    if (!done) return fail();
    r.DoneEvent = done;  // shared with every follow-up and copy of the request
  }
  if (!trap) {
    ++outstanding_;
    ++queries_in_flight_count();
    counted = true;
  }
  if (!SendRequest(&r)) return fail();
  if (blocking) {
    platform::waitable* objects[] = {done.get()};
    while (!done->is_set()) {
      uint32_t w = platform::wait_for_messages_or(objects, platform::INFINITE);
        if (w == platform::WAIT_OBJECT_0 + 1)
        platform::dispatch_one_message();
      else if (w == platform::WAIT_FAILED)
        break;
    }
    if (cancelledWaits_.erase(done.get())) return S_OK;  // dropped by Cancel: FALSE
  }
  *pReturn = true;
  return S_OK;
}

bool CSNMP::SendRequest(CRequest* request) {
  CRequest& r = *request;
  if (!socket_) {
    r.ErrorNumber = platform::E_OUTOFMEMORY;
    return false;
  }
  if (!socket_->IsOpen()) {
    int32_t error = 0;
    if (!socket_->Open(this, window_->handle(), &error)) {
      r.ErrorNumber = error ? error : int32_t(platform::WSAENOTSOCK);
      r.ExtraInfo = "During Socket Init";
      return false;
    }
  }
  r.SourcePort = socket_->GetLocalPort();
  r.RequestID = next_request_id();
  if (!r.RefreshMessage()) return false;
  const bool trap = r.QueryType == eqtTrap;
  timer_record* record = nullptr;
  if (!trap) {
    r.AddRef();
    if (!pendingRequests_.Add(uint32_t(r.RequestID), &r)) {
      r.Release();
      r.ErrorNumber = kErrorNoTimer;
      r.ExtraInfo = "Unable to Create Timer";
      return false;
    }
    record = new timer_record;
    record->window = window_->handle();
    record->owner = this;
    record->requestId = r.RequestID;
    record->timer = timerQueue_->create_timer(timer_due(r.Timeout), [record] {
      record->expiry = ole_local_now();
      ++posted_timer_count();
      if (!platform::post_message(record->window, WM_SNMP_TIMER, 0, record, keep_timer_record))
        --posted_timer_count();
    });
    if (record->timer == 0 || !pendingTimers_.Add(uint32_t(r.RequestID), record)) {
      if (record->timer) timerQueue_->delete_timer(record->timer, true);
      delete record;
      r.ErrorNumber = kErrorNoTimer;
      r.ExtraInfo = "Unable to Create Timer";
      if (CRequest* p = TakePending(r.RequestID)) p->Release();
      return false;
    }
  }
  int32_t error = 0;
  if (socket_->SendTo(r.TargetAddress, r.TargetPort, r.Message->GetData(), r.Message->GetLength(), &error))
    return true;
  r.ErrorNumber = error ? error : int32_t(platform::WSAENOTSOCK);
  r.ExtraInfo = "Error trying to send data";
  // The timer record stays with the pending timers until its timer expires.
  if (!trap)
    if (CRequest* p = TakePending(r.RequestID)) p->Release();
  return false;
}

CRequest* CSNMP::TakePending(int32_t id) {
  void* value = nullptr;
  if (!pendingRequests_.Remove(uint32_t(id), &value)) return nullptr;
  return static_cast<CRequest*>(value);
}

void CSNMP::LowerOutstanding() {
  int32_t n = outstanding_.load();
  while (n > 0 && !outstanding_.compare_exchange_weak(n, n - 1)) {
  }
  if (n > 0) {
    int32_t g = queries_in_flight_count().load();
    while (g > 0 && !queries_in_flight_count().compare_exchange_weak(g, g - 1)) {
    }
  }
}

void CSNMP::OnMessage(uint32_t message, void* payload) {
  // A receiver may release the last reference to the control during a delivery.
  AddRef();
  if (message == WM_SNMP_DATAGRAM) {
    --posted_datagram_count();
    OnDatagram(std::unique_ptr<vh_datagram>(static_cast<vh_datagram*>(payload)));
  } else if (message == WM_SNMP_TIMER) {
    --posted_timer_count();
    OnTimer(static_cast<timer_record*>(payload));
  }
  Release();
}

void CSNMP::OnTimer(timer_record* message_record) {
  if (!message_record || message_record->requestId == 0 || closing_) return;
  const int32_t id = message_record->requestId;
  void* value = nullptr;
  if (!pendingTimers_.Remove(uint32_t(id), &value)) return;
  std::unique_ptr<timer_record> record(static_cast<timer_record*>(value));
  timerQueue_->delete_timer(record->timer, false);
  ref_ptr<CRequest> request = ref_ptr<CRequest>::adopt(TakePending(id));
  if (!request) return;
  request->Timestamp = record->expiry;
  request->Retries = int16_t(request->Retries - 1);
  if (request->Retries < 0) {
    request->ErrorNumber = SNMP_ERR_TIMEOUT;
  } else {
    request->Timeout = grown_timeout(request->Timeout);
    if (SendRequest(request.get())) return;
  }
  if (!closing_) Deliver(request.get(), true);
}

void CSNMP::OnDatagram(std::unique_ptr<vh_datagram> record) {
  if (!record || closing_ || !record->data || record->length <= 0) return;
  uint32_t key = PeekRequestKey(record->data.get(), record->length);
  if (key == 0) return;
  ref_ptr<CRequest> request = ref_ptr<CRequest>::adopt(TakePending(int32_t(key)));
  if (!request) return;  // late, duplicate or foreign
  CRequest& r = *request;
  const std::string asked = r.Pdu.FirstVarBindOID().value_or("");
  auto buffer = std::make_unique<CBuffer>();
  buffer->Attach(record->data.release(), record->length, record->length);
  r.Message = std::move(buffer);
  r.Timestamp = record->received;
  const bool v3 = r.Version.GetInteger() == 3;
  if (!(v3 ? r.ParseReplyV3() : r.ParseReply())) {
    if (r.ErrorNumber == 0 || !v3) r.ErrorNumber = kErrorDecoding;
    r.ExtraInfo = "Error Decoding packet.";
    Deliver(&r, true);
    return;
  }
  bool error_reply = false;
  if (r.Pdu.errorStatus.GetText() != "0" && !r.Pdu.errorStatus.GetText().empty()) {
    r.ErrorNumber = SNMP_ERROR_BASE + int32_t(r.Pdu.errorStatus.GetInteger());
    error_reply = true;
  }
  if (closing_) return;

  auto send_follow_up = [&](CRequest* copy) {
    if (SendRequest(copy)) return;
    if (copy->Session) copy->Session->SessionState = StateDiscoveryFailed;
    Deliver(copy, true);
  };
  if (v3 && r.Session) {
    const uint8_t state = r.Session->SessionState;
    if (state == StateInit2) {
      auto copy = ref_ptr<CRequest>::adopt(new CRequest(r));
      copy->Pdu.tag = PDU_GET;
      copy->Pdu.ClearVarBinds();
      copy->Pdu.ResetErrorFields();
      send_follow_up(copy.get());
      return;
    }
    if (state == StateDiscoveryComplete && r.SavedVarBinds && !error_reply && r.ErrorNumber == 0) {
      auto copy = ref_ptr<CRequest>::adopt(new CRequest(r));
      copy->SavedVarBinds.reset();
      copy->QueryType = r.SavedQueryType;
      copy->Pdu.ClearVarBinds();
      // The walk root comes from the saved binding, so the bindings go back before the step.
      while (CChainItem* b = r.SavedVarBinds->RemoveHead()) copy->Pdu.varBinds.AddTail(b);
      r.SavedVarBinds.reset();
      snmp_request_state_step(copy.get());
      copy->Pdu.ResetErrorFields();
      copy->ErrorNumber = 0;
      send_follow_up(copy.get());
      return;
    }
  }

  if (r.QueryType == eqtWalk) {
    const std::string oid = r.Pdu.FirstVarBindOID().value_or("");
    CVarBind* b = r.Pdu.GetVarBind(0);
    // Inside the subtree means below WalkRoot + ".": "1.3.6.1.2.1.11" is not inside "1.3.6.1.2.1.1".
    const bool inside = !r.WalkRoot.empty() && oid.size() > r.WalkRoot.size() &&
                        oid.compare(0, r.WalkRoot.size(), r.WalkRoot) == 0 && oid[r.WalkRoot.size()] == '.';
    const bool end_of_view = b && b->value.GetType() == OID_TYPE_ENDOFMIBVIEW;
    r.WalkComplete = !(inside && !error_reply && !end_of_view && oid != asked);
    r.CancelWalk = false;
    Deliver(&r, false);
    if (r.CancelWalk || r.WalkComplete || oid.empty()) {
      if (oid.empty()) r.WalkComplete = true;
      LowerOutstanding();
      r.SignalDone();
      return;
    }
    auto copy = ref_ptr<CRequest>::adopt(new CRequest(r));
    copy->Pdu.ClearVarBinds();
    copy->Pdu.AddNullVarBind(oid);
    copy->Pdu.ResetErrorFields();
    copy->QueryType = eqtWalk;
    copy->Pdu.tag = PDU_GETNEXT;
    if (!SendRequest(copy.get())) {
      copy->WalkComplete = true;
      Deliver(copy.get(), true);
    }
    return;
  }
  Deliver(&r, true);
}

void CSNMP::Deliver(CRequest* request, bool final) {
  response_ = ref_ptr<CRequest>::share(request);
  auto object = create<ISNMPRequest>(CLSID_SNMPRequest);
  if (object) {
    CSNMPRequest::From(object.get())->SetInnerRequest(request);
    auto callback = query<ISNMPReply>(request->CallbackObject.get());
    if (!callback || callback->Reply(object.get()) < 0) Fire_Reply(object.get());
  }
  // Once per query, on its last delivery: lowering on every walk step would let WaitForAllRequests
  // return after a walk's first row.
  if (final) {
    LowerOutstanding();
    request->SignalDone();
  }
}

void CSNMP::Fire_Reply(ISNMPRequest* request) {
  std::vector<ref_ptr<_ISNMPEvents>> sinks;
  {
    std::lock_guard<std::mutex> hold(sinksLock_);
    for (auto& s : sinks_) sinks.push_back(s.second);
  }
  for (auto& s : sinks) s->Reply(request);
}

// Releases every pending request undelivered; a blocking Query waiting on one is woken to answer FALSE.
void CSNMP::DropAll() {
  void* value = nullptr;
  while (pendingRequests_.RemoveHead(&value)) {
    auto* r = static_cast<CRequest*>(value);
    if (!r->Multithreaded && r->DoneEvent) {
      cancelledWaits_.insert(r->DoneEvent.get());
      r->DoneEvent->set();
    }
    r->Release();
  }
}

HRESULT CSNMP::Cancel() {
  closing_ = true;
  outstanding_ = 0;
  queries_in_flight_count() = 0;
  DropAll();
  closing_ = false;
  return S_OK;
}

HRESULT CSNMP::get_DefaultInfo(ISNMPRequest** out) {
  if (!out) return E_POINTER;
  *out = defaultRequest_.get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

HRESULT CSNMP::get_Response(ISNMPRequest** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!response_) return S_OK;
  auto object = create<ISNMPRequest>(CLSID_SNMPRequest);
  if (!object) return platform::E_FAIL;
  CSNMPRequest::From(object.get())->SetInnerRequest(response_.get());
  *out = object.release_to_caller();
  return S_OK;
}

HRESULT CSNMP::get_OutstandingQueries(int32_t* out) {
  if (!out) return E_POINTER;
  *out = outstanding_;
  return S_OK;
}

HRESULT CSNMP::WaitForAllRequests(int32_t limit, int32_t timeout_ms) {
  if (outstanding_ <= limit) return S_OK;
  if (timeout_ms <= 0) {
    while (outstanding_ > limit) {
      if (platform::wait_for_messages_or({}, platform::INFINITE) == platform::WAIT_FAILED) break;
      platform::dispatch_one_message();
    }
    return S_OK;
  }
  if (!waitTimer_ || !waitTimer_->set(uint32_t(timeout_ms))) return S_OK;
  platform::waitable* objects[] = {waitTimer_.get()};
  for (;;) {
    platform::dispatch_pending_messages();
    if (outstanding_ <= limit) break;
    uint32_t w = platform::wait_for_messages_or(objects, uint32_t(timeout_ms));
    if (w == platform::WAIT_OBJECT_0 || w == platform::WAIT_FAILED) break;
  }
  waitTimer_->cancel();
  return S_OK;
}

HRESULT CSNMP::GetLocalHostAddress(std::string* out) {
  if (!out) return E_POINTER;
  char name[200] = {};
  *out = ::gethostname(name, sizeof name - 1) == 0 ? first_ipv4(name) : "";
  return S_OK;
}

HRESULT CSNMP::GetLocalHostname(std::string* out) {
  if (!out) return E_POINTER;
  char name[200] = {};
  *out = ::gethostname(name, sizeof name - 1) == 0 ? name : "";
  return S_OK;
}

HRESULT CSNMP::LookupAddress(const std::string& host, std::string* out) {
  if (!out) return E_POINTER;
  *out = first_ipv4(host);
  return S_OK;
}

HRESULT CSNMP::LookupHostname(const std::string& address, std::string* out) {
  if (!out) return E_POINTER;
  out->clear();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return S_OK;
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0)
    *out = host;
  return S_OK;
}

HRESULT CSNMP::Advise(IUnknown* sink, uint32_t* cookie) {
  if (!sink || !cookie) return E_POINTER;
  auto events = query<_ISNMPEvents>(sink);
  if (!events) return int32_t(0x80040202u);  // CONNECT_E_CANNOTCONNECT
  std::lock_guard<std::mutex> hold(sinksLock_);
  *cookie = ++nextCookie_;
  sinks_.emplace_back(*cookie, std::move(events));
  return S_OK;
}

HRESULT CSNMP::Unadvise(uint32_t cookie) {
  ref_ptr<_ISNMPEvents> gone;  // released outside the lock
  std::lock_guard<std::mutex> hold(sinksLock_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first == cookie) {
      gone = std::move(it->second);
      sinks_.erase(it);
      return S_OK;
    }
  }
  return int32_t(0x80040200u);  // CONNECT_E_NOCONNECTION
}

}  // namespace snmplib
