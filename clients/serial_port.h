// Serial port objects: `sioObj` (a COM port with its reader thread, queues and transcript),
// `sioAutoObj` (one that finds the modem's speed and framing itself) and the waiting primitives
// every modem dialogue is built on.
//
// The owner's thread commands, waits and writes; the reader thread fills the receive queue under
// the port mutex, sets the data event and writes "Recv" entries. The send queue belongs to the
// owner alone. The reader polls the device together with a wake event, so closing ends it at
// once; carrier is read on every slice (a device without modem lines counts as carrier on).
// Secrets queued with `queue_secret` go out unchanged but appear in the transcript as '*'.
#pragma once

#include "base/memq.h"
#include "clients/comm_transcript.h"
#include "platform/serial.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
class event;
}

class sioObj;
// Finds the modem behind a freshly opened port: the speed, or -1.
using sio_finder = std::function<int(sioObj&)>;

struct sio_pattern {
  const char* bytes;
  uint32_t length;
  bool nocase;
};

class sioObj {
 public:
  enum : int { state_new = 0, state_open = 2, state_closed = 5 };

  sioObj(uint32_t baud, uint32_t data_bits, uint32_t parity_code);
  virtual ~sioObj();
  sioObj(const sioObj&) = delete;
  sioObj& operator=(const sioObj&) = delete;

  // Slot order of the common interface.
  virtual int connect() { return -1; }
  virtual int wait_input();
  virtual int write();
  virtual int close_port();
  virtual int hangup() { return close_port(); }
  virtual void reset();
  virtual int drain();
  virtual int read_line();
  virtual void queue_send(const void* bytes, uint32_t n);
  virtual uint32_t read(void* buffer, uint32_t n);

  void queue_send(std::string_view text) { queue_send(text.data(), static_cast<uint32_t>(text.size())); }
  // Sent as given; shown as '*' bytes of the same count in the transcript.
  void queue_secret(std::string_view text);

  // Opens "com%d", applies the line settings, raises DTR, starts the port and calls the finder
  // (null: sio_auto_baud). The line speed, or -1 (closed again; no transcript entry on open failure).
  int open_port(unsigned port, const sio_finder& finder = nullptr);
  // Starts the port on an open device. False when the device is null.
  bool open_handle(std::unique_ptr<platform::serial_device> device);

  // Index of the first pattern found in the receive queue, or -1 (patterns stay in the queue).
  int wait_for_any(uint32_t ms, std::span<const sio_pattern> patterns);

  // Empties the receive queue and resets the data event.
  void clear_input();
  // Applies new line settings to the open port.
  bool apply_state(const platform::serial_dcb& dcb);

  int state() const { return state_.load(); }
  bool online() const { return state_.load() == state_open && carrier_.load(); }
  bool carrier() const { return carrier_.load(); }
  void set_carrier(bool on) { carrier_.store(on); }
  uint32_t wait_slice() const { return wait_slice_.load(); }
  void set_wait_slice(uint32_t ms) { wait_slice_.store(ms); }
  uint32_t connect_timeout() const { return connect_timeout_; }
  void set_connect_timeout(uint32_t s) { connect_timeout_ = s; }
  const platform::serial_dcb& line_settings() const { return dcb_; }
  platform::serial_dcb& line_settings() { return dcb_; }
  // Milliseconds per byte of the write time-out (19200 / baud).
  uint32_t write_timeout_multiplier() const { return 19200 / (dcb_.baud ? dcb_.baud : 1); }
  uint32_t byte_total() const { return byte_total_.load(); }
  uint32_t open_time() const { return open_time_; }
  comm_transcript& transcript() { return *transcript_; }
  std::mutex& port_mutex() { return port_mutex_; }
  // The receive queue; hold port_mutex() while touching it.
  MemQ& receive_queue() { return receive_; }
  platform::event& data_event() { return *data_event_; }

 private:
  void reader();
  void stop_reader();

  uint32_t open_time_ = 0;
  std::atomic<int> state_{state_new};
  std::atomic<uint32_t> byte_total_{0};
  MemQ receive_;
  MemQ send_;
  std::vector<std::pair<uint32_t, uint32_t>> secrets_;  // offset, length in the send queue
  std::unique_ptr<comm_transcript> transcript_;
  std::atomic<uint32_t> wait_slice_{270};
  platform::serial_dcb dcb_;
  std::unique_ptr<platform::serial_device> device_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> reader_ended_{true};
  std::mutex port_mutex_;
  std::unique_ptr<platform::event> data_event_;
  std::unique_ptr<platform::event> wake_;
  uint32_t connect_timeout_ = 120;
  std::atomic<bool> carrier_{false};
  std::thread reader_thread_;
};

// A serial port that finds the modem's speed and framing by itself; no XON/XOFF.
class sioAutoObj : public sioObj {
 public:
  sioAutoObj(unsigned port, uint32_t baud, uint32_t data_bits, uint32_t parity_code);
  int connect() override { return open_port(port_); }

  uint32_t configured_baud() const { return baud_; }
  uint8_t configured_bits() const { return bits_; }
  uint8_t configured_parity() const { return parity_; }

 private:
  uint32_t baud_;
  uint8_t bits_;
  uint8_t parity_;
  uint16_t port_;
};

// The time close_port gives the reader to end (2500 ms). Tests lengthen it, so that a close that
// comes back soon shows the reader was seen ending, not the time running out.
void sio_set_close_grace(uint32_t ms);

// Index of the first of the strings found in the receive queue (list order decides), or -1.
int sio_wait_for_strings(sioObj& port, uint32_t ms, std::span<const std::string_view> strings);
inline int sio_wait_for_strings(sioObj& port, uint32_t ms, std::initializer_list<std::string_view> strings) {
  return sio_wait_for_strings(port, ms, std::span<const std::string_view>(strings.begin(), strings.size()));
}

// Empties the receive queue, sends the command and CR, waits up to ms for one of at most 16
// answers; the text before the answer goes to `out` (or is dropped), the answer is removed.
int sio_command(sioObj& port, const char* command, uint32_t ms, MemQ* out, std::span<const std::string_view> answers);
inline int sio_command(sioObj& port, const char* command, uint32_t ms, MemQ* out,
                       std::initializer_list<std::string_view> answers) {
  return sio_command(port, command, ms, out, std::span<const std::string_view>(answers.begin(), answers.size()));
}

// The finder of sioAutoObj: probes the configured framing, then the table of 18 framings.
int sio_auto_baud(sioObj& port);
