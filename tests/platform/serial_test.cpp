/*
 * Checks how COM port numbers lead to device files and how a DCB becomes termios settings. Values
 * stored under the SERIALCOMM key map a device name to a port name; serial_device_path looks a
 * number up there, and serial_open fails with "file not found" when it yields no path. The termios
 * test needs neither the key nor a device, since it only compares the flags that are produced.
 */
#include "platform/errors.h"
#include "platform/layer_root.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "harness/temp_folder.h"

#include <gtest/gtest.h>

#include <termios.h>

using namespace platform;

class SerialCommTest : public ::testing::Test {
 protected:
  // The root has to be set before the key is opened, or the key would be created under some other
  // root.
  void SetUp() override {
    set_layer_root(root.path);
    ASSERT_EQ(reg_key::open("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM", true, key), 0u);
  }
  kx_test::temp_folder root;
  reg_key key;
};

TEST_F(SerialCommTest, StoredValuesNameTheDevices) {
  // "\Device\Serial3" becomes /dev/ttyS3, while other names keep their part after "\Device\". The
  // port name is matched without case, as "com22" shows. "COMX" carries no number, and "Other"
  // lacks the device prefix.
  const std::pair<const char*, const char*> values[] = {
      {"\\Device\\Serial3", "COM21"}, {"\\Device\\pts\\4", "com22"}, {"\\Device\\ttyUSB0", "COM23"},
      {"\\Device\\..\\etc\\passwd", "COM24"}, {"\\Device\\Serial9", "COMX"}, {"Other", "COM26"},
  };
  for (auto& [name, data] : values) ASSERT_EQ(key.set(name, reg_value::text(data)), 0u);
  EXPECT_EQ(serial_device_path(21), "/dev/ttyS3");
  EXPECT_EQ(serial_device_path(22), "/dev/pts/4");
  EXPECT_EQ(serial_device_path(23), "/dev/ttyUSB0");
  EXPECT_EQ(serial_device_path(24), "");  // never leaves /dev
  EXPECT_EQ(serial_device_path(26), "");
  EXPECT_EQ(serial_open(24), nullptr);
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  // Port 121 has no stored value at all, yet it fails just like the refused name above.
  EXPECT_EQ(serial_open(21 + 100), nullptr);
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  size_t stored = 0;
  // Adds 1 only when name and data match in the same entry, so the pair must be listed exactly
  // once.
  for (auto& [name, data] : serial_comm_values()) stored += name == "\\Device\\Serial3" && data == "COM21";
  EXPECT_EQ(stored, 1u);
}

TEST_F(SerialCommTest, StoredValueOfANumberHidesThePresentDevice) {
  // Whatever devices this machine has, a stored "COM1" is the one COM1.
  ASSERT_EQ(key.set("\\Device\\pts\\77", reg_value::text("COM1")), 0u);
  // The path comes from the stored name alone; the device need not exist.
  EXPECT_EQ(serial_device_path(1), "/dev/pts/77");
  size_t com1 = 0;
  for (auto& [name, data] : serial_comm_values()) com1 += data == "COM1";
  EXPECT_EQ(com1, 1u);
}

TEST(SerialTermios, DcbMapsToTermios) {
  struct row {
    uint32_t baud;
    uint8_t bits, parity;
    bool ok;
    tcflag_t cflags;
  };
  // CMSPAR fixes the parity bit instead of computing it: with PARODD it is always 1, which is mark
  // parity, and without PARODD always 0, which is space parity. 14400 is refused because termios
  // has no speed constant for it, and 6 data bits are refused although CS6 exists.
  const row rows[] = {
      {9600, 8, NOPARITY, true, CS8},
      {2400, 7, EVENPARITY, true, CS7 | PARENB},
      {300, 7, ODDPARITY, true, CS7 | PARENB | PARODD},
      {1200, 7, MARKPARITY, true, CS7 | PARENB | PARODD | CMSPAR},
      {115200, 7, SPACEPARITY, true, CS7 | PARENB | CMSPAR},
      {14400, 8, NOPARITY, false, 0},
      {9600, 6, NOPARITY, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.baud);
    serial_dcb d;
    d.baud = r.baud;
    d.byte_size = r.bits;
    d.parity = r.parity;
    d.out_x = d.in_x = true;
    termios t{};
    ASSERT_EQ(serial_make_termios(d, t), r.ok);
    // A refused row has no settings worth comparing.
    if (!r.ok) continue;
    // Only the size and parity bits are compared, so other control flags may be set freely.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR), r.cflags);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, r.parity != NOPARITY);
    EXPECT_NE(t.c_iflag & IXON, 0u);
    EXPECT_NE(t.c_iflag & IXOFF, 0u);
    // 0x11 and 0x13 are the usual XON and XOFF characters; the test sets neither itself.
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    // With these off, bytes arrive unedited: no line buffering, no echo, and no signal from a
    // Ctrl-C byte in the data.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);  // one stop bit
  }
}
