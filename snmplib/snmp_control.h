// CSNMP (class SNMP): the SNMP control object. Owns one UDP socket, one message window on the thread
// that created it, one timer queue, the requests in flight keyed by RequestID and their retry timers.
//
// Query builds an engine request from the given request object and the defaults, sends it and either
// returns at once (Multithreaded) or dispatches the thread's messages until it is done. Replies,
// time-outs and errors come back as messages to the window, so every delivery (callback object, event
// sinks, wake-up of a blocking Query) runs on the control's own thread while it dispatches; the
// receive and timer threads only post. The control does the retries (Timeout grows by half on each),
// walk continuation and SNMPv3 discovery. Destruction frees, never delivers, what is still queued.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/timer_queue.h"
#include "snmplib/buffer.h"
#include "snmplib/request.h"
#include "snmplib/snmp_interfaces.h"
#include "snmplib/vh_socket.h"

namespace snmplib {

// Library-wide counts of posted timer messages and of queries in flight over all controls.
std::atomic<int32_t>& posted_timer_count();
std::atomic<int32_t>& queries_in_flight_count();

// The next request identifier of the library: 1 to 65535, never 0, from a random start.
int32_t next_request_id();

class CSNMP final : public ISNMP, public IConnectionPoint {
  SNMPLIB_REFCOUNTED

 public:
  CSNMP();

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  HRESULT Query(ISNMPRequest* SNMPRequest, bool PrefillWithDefaultSettings, bool* pReturn) override;
  using ISNMP::Query;
  HRESULT Cancel() override;
  HRESULT get_DefaultInfo(ISNMPRequest** out) override;
  HRESULT get_Response(ISNMPRequest** out) override;
  HRESULT get_OutstandingQueries(int32_t* out) override;
  HRESULT About() override { return platform::S_OK; }
  HRESULT WaitForAllRequests(int32_t ReturnWhenRequestsEqualTo, int32_t TimeoutMS) override;
  using ISNMP::WaitForAllRequests;
  HRESULT GetLocalHostAddress(std::string* out) override;
  HRESULT GetLocalHostname(std::string* out) override;
  HRESULT LookupAddress(const std::string& Hostname, std::string* out) override;
  HRESULT LookupHostname(const std::string& Address, std::string* out) override;

  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;

  // The local port of the open socket, 0 while none (tests aim replies at it).
  uint16_t LocalPort() const { return socket_ ? socket_->GetLocalPort() : 0; }

 private:
  struct timer_record {
    platform::window_handle window = 0;
    CSNMP* owner = nullptr;
    int32_t requestId = 0;
    platform::timer_id timer = 0;
    std::atomic<double> expiry{0};
  };

  ~CSNMP() override;
  bool Initialize();
  bool SendRequest(CRequest* request);
  void Deliver(CRequest* request, bool final);
  void OnMessage(uint32_t message, void* payload);
  void OnDatagram(std::unique_ptr<vh_datagram> record);
  void OnTimer(timer_record* record);
  void DropAll();
  void Fire_Reply(ISNMPRequest* request);
  void LowerOutstanding();
  CRequest* TakePending(int32_t id);

  bool initialised_ = false;
  std::unique_ptr<CVHSocket> socket_;
  std::unique_ptr<platform::message_window> window_;
  std::atomic<int32_t> outstanding_{0};
  std::unique_ptr<platform::timer_queue> timerQueue_;
  CCollection pendingRequests_;  // RequestID -> CRequest*, one reference each
  CCollection pendingTimers_;    // RequestID -> timer_record*, owned
  ref_ptr<ISNMPRequest> defaultRequest_;
  ref_ptr<CRequest> response_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<platform::waitable_timer> waitTimer_;
  std::set<platform::event*> cancelledWaits_;  // done events that Cancel set; the control's thread only

  std::mutex sinksLock_;
  std::vector<std::pair<uint32_t, ref_ptr<_ISNMPEvents>>> sinks_;
  uint32_t nextCookie_ = 0;
};

}  // namespace snmplib
