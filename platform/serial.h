// Serial ports on termios, in place of the Windows COM port API.
//
// "com%d" names the device that HKLM\HARDWARE\DEVICEMAP\SERIALCOMM lists with the data "COMn".
// That key is answered from the devices present (ttyS, ttyUSB and ttyACM in /sys/class/tty,
// numbered from 1 in name order) merged with the values written into the registry store, which
// take precedence. Value names are "\Device\" plus the name below /dev; ttyS<k> is
// "\Device\Serial<k>".
//
// A `serial_device` is an open port: line settings (`serial_dcb`), modem lines, non-blocking reads
// and writes, and a descriptor that poll reports readable when bytes wait. Opening goes through a
// replaceable opener so tests can put a fake device behind the seam. One owner thread per device;
// read() may run on another thread concurrently with write().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct termios;

namespace platform {

inline constexpr uint8_t NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;

// The part of a Windows DCB that maps to termios.
struct serial_dcb {
  uint32_t baud = 2400;
  uint8_t byte_size = 8;
  uint8_t parity = NOPARITY;  // NOPARITY ... SPACEPARITY
  bool parity_check = true;   // INPCK
  bool out_x = false;         // IXON
  bool in_x = false;          // IXOFF
  char xon = 0x11;
  char xoff = 0x13;
  bool dtr = true;
  bool rts = true;
};

class serial_device {
 public:
  virtual ~serial_device() = default;
  // Readable (POLLIN) when received bytes wait; -1 once closed.
  virtual int wait_fd() const = 0;
  // Bytes taken (0 when none wait), or -1 with last_error set.
  virtual long read(void* buffer, size_t n) = 0;
  // Writes all n bytes within timeout_ms (0: no limit); false with last_error set.
  virtual bool write(const void* bytes, size_t n, uint32_t timeout_ms) = 0;
  virtual bool set_state(const serial_dcb& dcb) = 0;
  virtual bool get_state(serial_dcb& dcb) const = 0;
  virtual bool set_dtr(bool on) = 0;
  virtual bool set_rts(bool on) = 0;
  // Carrier detect; a device without modem lines counts as carrier on.
  virtual bool carrier() const = 0;
  // Drops what waits in both directions.
  virtual void purge() = 0;
  virtual void close() = 0;
};

// Fills the size, parity, flow-control and speed fields of `t` from the DCB, in raw mode (the
// rest of `t` is kept). False for a speed or framing termios has no value for.
bool serial_make_termios(const serial_dcb& dcb, termios& t);

// The SERIALCOMM values in order: {"\Device\...", "COMn"}.
std::vector<std::pair<std::string, std::string>> serial_comm_values();
// The /dev path of COM port n, or empty when no value lists "COMn".
std::string serial_device_path(unsigned port);

// Opens "com%d" exclusively (O_NOCTTY, TIOCEXCL). Null with last_error set (2 when the port is
// not listed, 5 or 32 when it cannot be opened or is in use).
std::unique_ptr<serial_device> serial_open(unsigned port);
// Opens a device file directly (the termios back end of serial_open).
std::unique_ptr<serial_device> serial_open_path(const std::string& path);

using serial_opener = std::function<std::unique_ptr<serial_device>(unsigned port)>;
// Replaces the opener behind serial_open; an empty function restores the termios one.
void set_serial_opener(serial_opener opener);

}  // namespace platform
