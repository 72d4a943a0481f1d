#include "clients/serial_port.h"

#include "base/qpc_stopwatch.h"
#include "platform/event.h"
#include "platform/waitable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <strings.h>
#include <thread>

namespace {

uint32_t valid_baud(uint32_t baud) {
  static const uint32_t speeds[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  return std::find(std::begin(speeds), std::end(speeds), baud) != std::end(speeds) ? baud : 2400;
}

uint8_t parity_of_code(uint32_t code) {
  switch (code) {
    case 1: return platform::EVENPARITY;
    case 2: return platform::SPACEPARITY;
    case 3: return platform::MARKPARITY;
    case 4: return platform::ODDPARITY;
    default: return platform::NOPARITY;
  }
}

std::atomic<uint32_t> close_grace_ms{2500};

int nocase_compare(const void* a, const void* b, size_t n) {
  return ::strncasecmp(static_cast<const char*>(a), static_cast<const char*>(b), n);
}

// Index of the first pattern present; the caller holds the port mutex.
int find_first(const MemQ& q, std::span<const sio_pattern> patterns) {
  for (size_t i = 0; i < patterns.size(); ++i) {
    const sio_pattern& p = patterns[i];
    if (p.bytes && q.find(p.bytes, p.length, 1, p.nocase ? nocase_compare : nullptr) >= 0)
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

void sio_set_close_grace(uint32_t ms) { close_grace_ms.store(ms); }

sioObj::sioObj(uint32_t baud, uint32_t data_bits, uint32_t parity_code)
    : transcript_(std::make_unique<comm_transcript>()),
      data_event_(platform::event::create(true, false)),
      wake_(platform::event::create(true, false)) {
  dcb_.baud = valid_baud(baud);
  dcb_.byte_size = static_cast<uint8_t>(std::min<uint32_t>(data_bits, 8));
  if (dcb_.byte_size < 7) dcb_.byte_size = 7;  // termios offers 7 and 8 only
  dcb_.parity = dcb_.byte_size < 8 ? parity_of_code(parity_code) : platform::NOPARITY;
  dcb_.parity_check = true;
  dcb_.dtr = dcb_.rts = true;
  dcb_.out_x = dcb_.in_x = true;
  dcb_.xon = 0x11;
  dcb_.xoff = 0x13;
}

sioObj::~sioObj() {
  if (state_.load() != state_closed) close_port();
  stop_reader();
}

int sioObj::open_port(unsigned port, const sio_finder& finder) {
  std::unique_ptr<platform::serial_device> dev = platform::serial_open(port);
  if (!dev) return -1;
  if (!dev->set_state(dcb_)) return -1;
  dev->set_dtr(true);
  if (!open_handle(std::move(dev))) return -1;
  int speed = finder ? finder(*this) : sio_auto_baud(*this);
  if (speed < 0) {
    close_port();
    return -1;
  }
  return speed;
}

bool sioObj::open_handle(std::unique_ptr<platform::serial_device> device) {
  if (!device || !data_event_ || !wake_) return false;
  stop_reader();
  device_ = std::move(device);
  closing_ = false;
  reader_ended_ = false;
  wake_->reset();
  data_event_->reset();
  device_->purge();
  carrier_ = device_->carrier();
  state_ = state_open;
  open_time_ = static_cast<uint32_t>(std::time(nullptr));
  reader_thread_ = std::thread([this] { reader(); });
  return true;
}

void sioObj::reader() {
  bool last = carrier_.load();
  char buf[200];
  bool broken = false;  // the device reports errors (a pty whose master went): poll the wake only
  while (!closing_.load()) {
    uint32_t slice = std::min<uint32_t>(wait_slice_.load(), 250);
    pollfd pf[2] = {{wake_->wait_fd(), POLLIN, 0}, {broken ? -1 : device_->wait_fd(), POLLIN, 0}};
    ::poll(pf, 2, static_cast<int>(slice));
    if (closing_.load()) break;
    if (pf[1].revents) {
      uint32_t got = 0;
      MemQ chunk;
      for (;;) {
        long r = device_->read(buf, sizeof buf);
        if (r < 0) broken = true;
        if (r <= 0) break;
        chunk.append(buf, static_cast<size_t>(r));
        got += static_cast<uint32_t>(r);
      }
      if (got) {
        std::string bytes = chunk.read_string();
        // Into the transcript before a waiter can see the bytes: what it logs on them comes after.
        transcript_->add(COMM_RECV, bytes.data(), got);
        byte_total_ += got;
        {
          std::lock_guard<std::mutex> l(port_mutex_);
          receive_.append(bytes);
          data_event_->set();
        }
      }
    }
    bool now = device_->carrier();
    if (now != last) {
      if (last) transcript_->add(COMM_DISCONNECT, nullptr, 0);
      carrier_ = now;
      last = now;
      if (!now) break;
    }
  }
  reader_ended_ = true;
}

void sioObj::stop_reader() {
  if (reader_thread_.joinable()) {
    closing_ = true;
    if (wake_) wake_->set();
    reader_thread_.join();
  }
}

int sioObj::wait_input() {
  if (state_.load() != state_open) return -1;
  int64_t first = -1;
  uint32_t now = 0;
  for (;;) {
    if (platform::wait_for_single(*data_event_, wait_slice_.load()) != platform::WAIT_OBJECT_0) break;
    {
      std::lock_guard<std::mutex> l(port_mutex_);
      data_event_->reset();
      now = receive_.count();
    }
    if (first < 0) first = now;
    if (state_.load() != state_open) break;
  }
  if (first < 0) return 0;
  std::lock_guard<std::mutex> l(port_mutex_);
  int64_t more = static_cast<int64_t>(receive_.count()) - first;
  return more > 0 ? static_cast<int>(more) : 0;
}

int sioObj::write() {
  if (!device_ || state_.load() != state_open) return -1;
  while (!send_.empty()) {
    auto window = send_.read_window();
    std::string shown(window.data(), window.size());
    uint32_t n = static_cast<uint32_t>(window.size());
    // Writes get the per-byte time-out, and at least 5 s: a peer that holds XOFF must not hang the
    // action (which holds the process's modem lock) for ever.
    uint32_t timeout = std::max<uint32_t>(write_timeout_multiplier() * n, 5000);
    if (!device_->write(window.data(), n, timeout)) return -1;
    for (auto& [off, len] : secrets_) {
      uint32_t from = std::min(off, n), to = std::min(off + len, n);
      if (to > from) std::memset(shown.data() + from, '*', to - from);
    }
    std::vector<std::pair<uint32_t, uint32_t>> left;
    for (auto& [off, len] : secrets_)
      if (off + len > n) left.emplace_back(off > n ? off - n : 0, off > n ? len : off + len - n);
    secrets_.swap(left);
    transcript_->add(COMM_SENT, shown.data(), n);
    send_.discard(n);
    byte_total_ += n;
  }
  secrets_.clear();
  return 1;
}

int sioObj::close_port() {
  closing_ = true;
  if (wake_) wake_->set();
  if (device_ && state_.load() == state_open) {
    // The reader sees the wake event at once; it is given at most 2.5 s. Looked at often, so that a
    // close does not cost a quarter second when the reader ends a moment after the wake.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(close_grace_ms.load());
    while (!reader_ended_.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop_reader();
  if (device_) {
    device_->set_dtr(false);
    device_->purge();
    device_->close();
  }
  state_ = state_closed;
  carrier_ = false;
  return 1;
}

void sioObj::reset() {
  close_port();
  device_.reset();
  {
    std::lock_guard<std::mutex> l(port_mutex_);
    receive_.free_blocks();
  }
  send_.free_blocks();
  secrets_.clear();
  open_time_ = 0;
  byte_total_ = 0;
  state_ = state_new;
}

int sioObj::drain() {
  while (!send_.empty()) {
    if (write() < 0) break;
    if (!send_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return 1;
}

int sioObj::read_line() {
  for (;;) {
    {
      std::lock_guard<std::mutex> l(port_mutex_);
      int64_t at = receive_.find("\r\n", 2);
      if (at >= 0) return static_cast<int>(at);
    }
    if (wait_input() < 0) return -1;
  }
}

void sioObj::queue_send(const void* bytes, uint32_t n) { send_.append(bytes, n); }

void sioObj::queue_secret(std::string_view text) {
  secrets_.emplace_back(send_.count(), static_cast<uint32_t>(text.size()));
  send_.append(text);
}

uint32_t sioObj::read(void* buffer, uint32_t n) {
  std::lock_guard<std::mutex> l(port_mutex_);
  if (!buffer) return receive_.count();
  return receive_.read(buffer, n);
}

void sioObj::clear_input() {
  std::lock_guard<std::mutex> l(port_mutex_);
  receive_.discard(receive_.count());
  data_event_->reset();
}

bool sioObj::apply_state(const platform::serial_dcb& dcb) {
  if (!device_ || !device_->set_state(dcb)) return false;
  dcb_ = dcb;
  return true;
}

int sioObj::wait_for_any(uint32_t ms, std::span<const sio_pattern> patterns) {
  if (patterns.empty()) {
    wait_input();
    return -1;
  }
  {
    std::lock_guard<std::mutex> l(port_mutex_);
    int i = find_first(receive_, patterns);
    if (i >= 0) return i;
  }
  if (platform::wait_for_single(*data_event_, ms) != platform::WAIT_OBJECT_0) return -1;
  {
    std::lock_guard<std::mutex> l(port_mutex_);
    int i = find_first(receive_, patterns);
    if (i >= 0) return i;
  }
  wait_input();
  std::lock_guard<std::mutex> l(port_mutex_);
  return find_first(receive_, patterns);
}

sioAutoObj::sioAutoObj(unsigned port, uint32_t baud, uint32_t data_bits, uint32_t parity_code)
    : sioObj(baud, data_bits, parity_code), port_(static_cast<uint16_t>(port)) {
  baud_ = line_settings().baud;
  bits_ = line_settings().byte_size;
  parity_ = line_settings().parity;
  line_settings().out_x = line_settings().in_x = false;
  line_settings().xon = line_settings().xoff = 0;
}

int sio_wait_for_strings(sioObj& port, uint32_t ms, std::span<const std::string_view> strings) {
  std::vector<sio_pattern> p;
  for (std::string_view s : strings) p.push_back({s.data(), static_cast<uint32_t>(s.size()), false});
  return port.wait_for_any(ms, p);
}

int sio_command(sioObj& port, const char* command, uint32_t ms, MemQ* out, std::span<const std::string_view> answers) {
  if (!command) return -1;
  if (answers.size() > 16) answers = answers.first(16);
  qpc_stopwatch clock;
  port.clear_input();
  port.queue_send(command, static_cast<uint32_t>(std::strlen(command)));
  port.queue_send("\r", 1);
  port.drain();
  uint64_t spent = clock.elapsed_ms();
  if (spent >= ms) return -1;
  int i = sio_wait_for_strings(port, static_cast<uint32_t>(ms - spent), answers);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> l(port.port_mutex());
  MemQ& q = port.receive_queue();
  int64_t at = q.find(answers[i].data(), static_cast<uint32_t>(answers[i].size()));
  if (at < 0) return i;
  if (out) out->transfer(q, static_cast<uint32_t>(at));
  else q.discard(static_cast<uint32_t>(at));
  q.discard(static_cast<uint32_t>(answers[i].size()));
  return i;
}

int sio_auto_baud(sioObj& port) {
  static const char probe[] = "\x1b\rATE0Q0\rAT\r";
  auto try_probe = [&] { return sio_command(port, probe, 200, nullptr, {"OK\r"}) == 0; };
  auto found = [&](uint32_t baud) {
    std::string text = "Baud Rate: " + std::to_string(baud);
    port.transcript().add(COMM_CONNECT, text);
    port.set_carrier(true);
    return static_cast<int>(baud);
  };
  platform::serial_dcb configured = port.line_settings();
  if (try_probe()) return found(configured.baud);
  struct framing {
    uint32_t baud;
    uint8_t bits;
    uint8_t parity;
  };
  static const uint32_t speeds[] = {2400, 115200, 57600, 38400, 19200, 9600, 4800, 1200, 300};
  std::vector<framing> table;
  for (uint8_t bits : {uint8_t{8}, uint8_t{7}})
    for (uint32_t s : speeds) table.push_back({s, bits, bits == 8 ? platform::NOPARITY : platform::EVENPARITY});
  size_t start = 0, tries = table.size();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].baud == configured.baud && table[i].bits == configured.byte_size && table[i].parity == configured.parity) {
      start = i + 1;
      tries = table.size() - 1;
      break;
    }
  for (size_t k = 0; k < tries; ++k) {
    const framing& f = table[(start + k) % table.size()];
    platform::serial_dcb d = configured;
    d.baud = f.baud;
    d.byte_size = f.bits;
    d.parity = f.parity;
    if (!port.apply_state(d)) continue;
    if (try_probe()) return found(f.baud);
  }
  return -1;
}
