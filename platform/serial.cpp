#include "platform/serial.h"

#include "platform/errors.h"
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr const char* kSerialComm = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

speed_t speed_of(uint32_t baud) {
  switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
  }
}

uint32_t baud_of(speed_t s) {
  static const std::pair<speed_t, uint32_t> table[] = {
      {B300, 300},     {B1200, 1200},   {B2400, 2400},   {B4800, 4800},    {B9600, 9600},
      {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
  for (auto& [sp, b] : table)
    if (sp == s) return b;
  return 0;
}

class termios_device final : public serial_device {
 public:
  explicit termios_device(int fd) : fd_(fd) {}
  ~termios_device() override { close(); }

  int wait_fd() const override { return fd_; }

  long read(void* buffer, size_t n) override {
    if (fd_ < 0) return set_last_error(ERROR_INVALID_HANDLE), -1;
    ssize_t r = ::read(fd_, buffer, n);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EAGAIN || errno == EINTR) return 0;
    set_last_error_from_errno();
    return -1;
  }

  bool write(const void* bytes, size_t n, uint32_t timeout_ms) override {
    if (fd_ < 0) return set_last_error(ERROR_INVALID_HANDLE), false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const char* p = static_cast<const char*>(bytes);
    while (n) {
      ssize_t w = ::write(fd_, p, n);
      if (w > 0) {
        p += w;
        n -= static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno != EAGAIN && errno != EINTR) return set_last_error_from_errno(), false;
      int wait = -1;
      if (timeout_ms) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return set_last_error(ERROR_WRITE_FAULT), false;
        wait = static_cast<int>(left.count());
      }
      pollfd pf{fd_, POLLOUT, 0};
      ::poll(&pf, 1, wait);
    }
    return true;
  }

  bool set_state(const serial_dcb& d) override {
    termios t{};
    if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return set_last_error_from_errno(), false;
    if (!serial_make_termios(d, t)) return set_last_error(ERROR_INVALID_PARAMETER), false;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return set_last_error_from_errno(), false;
    set_dtr(d.dtr);
    set_rts(d.rts);
    return true;
  }

  bool get_state(serial_dcb& d) const override {
    termios t{};
    if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return set_last_error_from_errno(), false;
    d.baud = baud_of(::cfgetospeed(&t));
    d.byte_size = (t.c_cflag & CSIZE) == CS7 ? 7 : 8;
    if (!(t.c_cflag & PARENB)) d.parity = NOPARITY;
    else if (t.c_cflag & CMSPAR) d.parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else d.parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    d.parity_check = (t.c_iflag & INPCK) != 0;
    d.out_x = (t.c_iflag & IXON) != 0;
    d.in_x = (t.c_iflag & IXOFF) != 0;
    d.xon = static_cast<char>(t.c_cc[VSTART]);
    d.xoff = static_cast<char>(t.c_cc[VSTOP]);
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) == 0) {
      d.dtr = (bits & TIOCM_DTR) != 0;
      d.rts = (bits & TIOCM_RTS) != 0;
    }
    return true;
  }

  bool set_dtr(bool on) override { return lines(TIOCM_DTR, on); }
  bool set_rts(bool on) override { return lines(TIOCM_RTS, on); }

  bool carrier() const override {
    int bits = 0;
    if (fd_ < 0) return false;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return true;  // no modem lines (a pty)
    return (bits & TIOCM_CAR) != 0;
  }

  void purge() override {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
  }

  void close() override {
    if (fd_ >= 0) {
      ::ioctl(fd_, TIOCNXCL);
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  bool lines(int bit, bool on) {
    if (fd_ < 0) return set_last_error(ERROR_INVALID_HANDLE), false;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
      // A pty has no modem lines; nothing to do there.
      if (errno == ENOTTY || errno == EINVAL) return true;
      return set_last_error_from_errno(), false;
    }
    return true;
  }

  int fd_;
};

std::mutex g_opener_mutex;
serial_opener g_opener;

std::vector<std::string> present_devices() {
  std::vector<std::string> names;
  if (DIR* d = ::opendir("/sys/class/tty")) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("ttyS", 0) == 0 || n.rfind("ttyUSB", 0) == 0 || n.rfind("ttyACM", 0) == 0) {
        // ttyS entries without a driver behind them are placeholders of the 8250 driver.
        if (n.rfind("ttyS", 0) == 0 && ::access(("/sys/class/tty/" + n + "/device").c_str(), F_OK) != 0) continue;
        names.push_back(n);
      }
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string value_name_of(const std::string& dev) {
  if (dev.rfind("ttyS", 0) == 0) return "\\Device\\Serial" + dev.substr(4);
  return "\\Device\\" + dev;
}

bool is_com(const std::string& data, unsigned& n) {
  if (data.size() < 4 || strncasecmp(data.c_str(), "COM", 3) != 0) return false;
  unsigned v = 0;
  for (size_t i = 3; i < data.size(); ++i) {
    if (data[i] < '0' || data[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(data[i] - '0');
    if (v > 65535) return false;
  }
  n = v;
  return true;
}

}  // namespace

bool serial_make_termios(const serial_dcb& d, termios& t) {
  speed_t sp = speed_of(d.baud);
  if (!sp || d.byte_size < 7 || d.byte_size > 8 || d.parity > SPACEPARITY) return false;
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= (d.byte_size == 7 ? CS7 : CS8) | CREAD | CLOCAL;
  switch (d.parity) {
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF | IXANY);
  if (d.parity_check && d.parity != NOPARITY) t.c_iflag |= INPCK;
  if (d.out_x) t.c_iflag |= IXON;
  if (d.in_x) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(d.xon);
  t.c_cc[VSTOP] = static_cast<cc_t>(d.xoff);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, sp);
  ::cfsetospeed(&t, sp);
  return true;
}

std::vector<std::pair<std::string, std::string>> serial_comm_values() {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::pair<std::string, std::string>> stored;
  reg_key k;
  if (reg_key::open(kSerialComm, false, k) == 0) {
    for (const std::string& name : k.value_names()) {
      reg_value v;
      if (k.query(name, v) == 0 && v.type == REG_SZ) stored.emplace_back(name, v.data);
    }
  }
  auto listed = [&](const std::string& name, const std::string& data) {
    for (auto& [n, d] : stored) {
      unsigned a = 0, b = 0;
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
      if (is_com(d, a) && is_com(data, b) && a == b) return true;
    }
    return false;
  };
  unsigned number = 1;
  for (const std::string& dev : present_devices()) {
    std::string name = value_name_of(dev), data = "COM" + std::to_string(number++);
    if (!listed(name, data)) out.emplace_back(name, data);
  }
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

std::string serial_device_path(unsigned port) {
  for (auto& [name, data] : serial_comm_values()) {
    unsigned n = 0;
    if (!is_com(data, n) || n != port) continue;
    if (name.rfind("\\Device\\", 0) != 0) continue;
    std::string rest = name.substr(8);
    if (rest.rfind("Serial", 0) == 0 && rest.size() > 6 &&
        rest.find_first_not_of("0123456789", 6) == std::string::npos)
      return "/dev/ttyS" + rest.substr(6);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (rest.empty() || rest.find("..") != std::string::npos) continue;
    return "/dev/" + rest;
  }
  return {};
}

std::unique_ptr<serial_device> serial_open_path(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    set_last_error(errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == EBUSY ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    set_last_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    set_last_error(ERROR_SHARING_VIOLATION);
    return nullptr;
  }
  return std::make_unique<termios_device>(fd);
}

std::unique_ptr<serial_device> serial_open(unsigned port) {
  serial_opener opener;
  {
    std::lock_guard<std::mutex> l(g_opener_mutex);
    opener = g_opener;
  }
  if (opener) return opener(port);
  std::string path = serial_device_path(port);
  if (path.empty()) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return serial_open_path(path);
}

void set_serial_opener(serial_opener opener) {
  std::lock_guard<std::mutex> l(g_opener_mutex);
  g_opener = std::move(opener);
}

}  // namespace platform
