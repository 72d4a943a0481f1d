// CVHSocket: the one UDP endpoint of an SNMP control object. Bound to an ephemeral port on open; its
// receive thread waits on the socket and the stop event (no CPU while idle) and posts every datagram
// to the control's message window as message 1148 with a vh_datagram the handler takes over, within
// the socket's datagram_allowance. The
// socket knows nothing about SNMP. Sends and opens come from the control's thread; the destructor
// stops and joins the receive thread before the socket goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/socket.h"

namespace snmplib {

inline constexpr uint32_t WM_SNMP_DATAGRAM = 1148;  // WM_USER + 124
inline constexpr uint32_t WM_SNMP_TIMER = 1149;     // WM_USER + 125

// One received datagram, owned by whoever holds the posted message. Freeing it gives its share of
// the socket's allowance back.
struct vh_datagram {
  double received = 0;  // local time of reception, OLE automation date
  void* owner = nullptr;
  std::unique_ptr<uint8_t[]> data;
  int32_t length = 0;
  std::shared_ptr<std::atomic<int64_t>> charged_to;  // the socket's bytes waiting
  int64_t charge = 0;
  vh_datagram() = default;
  vh_datagram(const vh_datagram&) = delete;
  vh_datagram& operator=(const vh_datagram&) = delete;
  ~vh_datagram() {
    if (charged_to) *charged_to -= charge;
  }
};

// Datagram messages posted and not yet handled or freed, over the whole library.
std::atomic<int32_t>& posted_datagram_count();
// The memory one socket's posted, unhandled datagrams may take (each counts its block and the
// bookkeeping beside it). A flood beyond it, while the control's thread is busy, is dropped as the
// kernel drops a full socket's, rather than grow the thread's queue without bound.
inline constexpr int64_t datagram_allowance = 16 << 20;
// Datagrams dropped for a full allowance, over the whole library.
std::atomic<int64_t>& dropped_datagram_count();
// Frees a datagram record whose message will not be handled.
void free_posted_datagram(void* record);

// The local time now as an OLE automation date (days since 1899-12-30).
double ole_local_now();

class CVHSocket {
 public:
  CVHSocket();
  virtual ~CVHSocket();
  CVHSocket(const CVHSocket&) = delete;
  CVHSocket& operator=(const CVHSocket&) = delete;

  // False (error untouched) when already open; false with the socket error when the socket, its
  // broadcast option, bind or port query fails; else whether the receive thread started.
  bool Open(void* owner, platform::window_handle window, int32_t* error);
  bool IsOpen() const { return isOpen_ && isRunning_ && threadAlive_; }
  uint16_t GetLocalPort() const { return IsOpen() ? localPort_ : 0; }
  // address in network order, port in host order. True at once for length 0.
  bool SendTo(uint32_t address, uint16_t port, const uint8_t* bytes, int32_t length, int32_t* error);
  int32_t LastError() const { return lastError_; }

 private:
  void Run(platform::socket_t s);

  std::atomic<int32_t> lastError_{0};
  std::atomic<bool> threadAlive_{false};
  std::atomic<bool> isOpen_{false};
  std::atomic<bool> isRunning_{false};
  platform::window_handle notifyWindow_ = 0;
  void* owner_ = nullptr;
  std::thread thread_;
  std::unique_ptr<platform::event> stopEvent_;
  uint16_t localPort_ = 0;
  std::shared_ptr<std::atomic<int64_t>> waiting_ = std::make_shared<std::atomic<int64_t>>(0);
  std::mutex lock_;  // the handle, every send and receive; never held while waiting
  platform::socket_t socketHandle_ = platform::invalid_socket;
};

}  // namespace snmplib
