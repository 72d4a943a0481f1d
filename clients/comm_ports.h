// The serial ports and modems of this machine for the pager alert settings (`comm_enumerate_ports`):
// a tree with the elements "modems" (one value "i0", "i1", ... per TAPI data modem, its device name)
// and "ports" (one value per COM port in ascending order, text "COMn", named "y" for a built-in
// serial port or "n" for another kind, such as USB or ACM, followed by a count that runs from the
// number of ports down to 1).
//
// The ports are the serial layer's SERIALCOMM values (platform/serial.h): data "COM" and digits in
// any case; a value name ending in "serial" and digits (any case) marks a built-in port. A port
// listed twice shows once, marked built-in when any of its values says so. Any thread.
#pragma once

#include "base/xml.h"

void comm_enumerate_ports(xml_obj* out);
