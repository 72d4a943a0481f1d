// The far end of a serial line for tests: a pseudo-terminal whose slave is listed as a COM port in
// the layer's registry store, played from the master side; and a reader of transcript bytes.
#pragma once

#include "platform/layer_root.h"
#include "platform/registry.h"
#include "harness/temp_folder.h"

#include <chrono>
#include <cstdint>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kx_test {

class pty_peer {
 public:
  // Lists the slave as COM `port` under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
  explicit pty_peer(unsigned port) {
    // A modem answers within windows of 200 ms the port keeps. On a loaded machine the threads this
    // test makes from here on (the far end's, the port's reader) run before others, as they inherit
    // the creator's policy, so the windows measure the protocol and not the machine. Without the
    // right to (not root) the test runs as before.
    sched_param fifo{};
    fifo.sched_priority = 1;
    timely_ = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &fifo) == 0;
    platform::set_layer_root(root_.path);
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slave_ = ::ptsname(master_);
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
    // Keeps the slave side alive while the object under test has not opened it yet.
    hold_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
    platform::reg_key k;
    platform::reg_key::open("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM", true, k);
    k.set("\\Device\\" + slave_.substr(5), platform::reg_value::text("COM" + std::to_string(port)));
  }
  ~pty_peer() {
    if (hold_ >= 0) ::close(hold_);
    if (master_ >= 0) ::close(master_);
    if (timely_) {
      sched_param other{};
      ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &other);
    }
  }
  // Closes the spare slave descriptor (so the object's exclusive open is the only one).
  void release_hold() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
  }

  const std::string& slave() const { return slave_; }
  int master() const { return master_; }

  void send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t w = ::write(master_, bytes.data() + off, bytes.size() - off);
      if (w <= 0) return;
      off += static_cast<size_t>(w);
    }
  }

  // Writes `line` and a CR into the slave side, where the object under test writes: the pty keeps
  // the order, so once the far end has read the line it has read every byte written before it.
  // Through the spare slave, or through one opened for it when that is closed.
  bool write_from_slave(const std::string& line) {
    const int fd = hold_ >= 0 ? hold_ : ::open(slave_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string bytes = line + "\r";
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd != hold_) ::close(fd);
    return written;
  }

  // Reads until `marker` has arrived (kept in `seen`) or ms passed; true when it arrived.
  bool read_until(const std::string& marker, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (seen.find(marker, scanned_) != std::string::npos) {
        scanned_ = seen.find(marker, scanned_) + marker.size();
        return true;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd pf{master_, POLLIN, 0};
      if (::poll(&pf, 1, left) <= 0) continue;
      char buf[512];
      ssize_t r = ::read(master_, buf, sizeof buf);
      if (r > 0) seen.append(buf, static_cast<size_t>(r));
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string seen;  // everything the peer received

 private:
  temp_folder root_;
  int master_ = -1;
  int hold_ = -1;
  bool timely_ = false;
  std::string slave_;
  size_t scanned_ = 0;
};

// The lines `device` (anything whose lines() lists what it read, line by line) has read from the
// object under test until now: a marker line written behind them from the slave side shows when
// it has read them all (within 30 s). False when the marker did not come.
template <class Device>
bool lines_so_far(pty_peer& peer, Device& device, std::vector<std::string>& out) {
  static const std::string marker = "kx-test marker";
  if (!peer.write_from_slave(marker)) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    out = device.lines();
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i] == marker) {
        out.resize(i);
        return true;
      }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Plays a device that answers line by line: every non-empty line ending in CR is recorded and
// handed to the responder, whose answer is sent back. Runs until destroyed.
class line_device {
 public:
  using responder = std::function<std::string(const std::string& line)>;
  line_device(pty_peer& peer, responder r) : peer_(peer), respond_(std::move(r)), thread_([this] { run(); }) {}
  ~line_device() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> l(m_);
    return lines_;
  }

 private:
  void run() {
    std::string pending;
    while (!stop_) {
      pollfd pf{peer_.master(), POLLIN, 0};
      if (::poll(&pf, 1, 20) <= 0) continue;
      char buf[256];
      ssize_t r = ::read(peer_.master(), buf, sizeof buf);
      if (r <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pending.append(buf, static_cast<size_t>(r));
      size_t cr;
      while ((cr = pending.find('\r')) != std::string::npos) {
        std::string line = pending.substr(0, cr);
        pending.erase(0, cr + 1);
        if (line.empty()) continue;
        {
          std::lock_guard<std::mutex> l(m_);
          lines_.push_back(line);
        }
        std::string answer = respond_(line);
        if (!answer.empty()) peer_.send(answer);
      }
    }
  }

  pty_peer& peer_;
  responder respond_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

struct transcript_entry {
  uint32_t time, kind, zero;
  std::string data;
};

// Reads transcript bytes by their documented layout (little-endian 32-bit fields).
inline std::vector<transcript_entry> read_transcript(const std::string& b, bool* ok = nullptr) {
  auto le = [&](size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  std::vector<transcript_entry> out;
  size_t at = 0;
  bool good = true;
  while (at < b.size()) {
    if (b.size() - at < 16) { good = false; break; }
    uint32_t n = le(at + 8);
    if (b.size() - at - 16 < n) { good = false; break; }
    out.push_back({le(at), le(at + 4), le(at + 12), b.substr(at + 16, n)});
    at += 16 + n;
  }
  if (ok) *ok = good;
  return out;
}

// Concatenated data of every entry of one kind.
inline std::string transcript_data(const std::vector<transcript_entry>& t, uint32_t kind) {
  std::string s;
  for (auto& e : t)
    if (e.kind == kind) s += e.data;
  return s;
}

}  // namespace kx_test
