// Device records (`kx8_device_obj`, type id 3899973): the container of the monitors that watch one
// machine or appliance.
//
// A device is a plain container (kx6_group_obj) with its own property vocabulary, so that a
// monitor's templates can address their device with the same keys as the device itself
// (".device.<path>", "device.<path>", ".mon.parent.<key>"), and an address test through which
// subnets decide which devices they hold. Its own parent id is never set by linking or adoption: a
// device belongs to every container that lists it among its children.
//
// Addresses: "props/ip" holds the main IPv4 address as dotted text, the "addresses" element further
// addresses, one value per address named by its kind ("ipv4" values hold dotted IPv4 texts). A text
// that is not a dotted IPv4 address (four decimal numbers 0-255) is no address: it lies in no range.
//
// Locking: as every container, read under the configuration read lock.
#pragma once

#include <cstdint>
#include <string>

#include "config/group_obj.h"

// Reads a dotted IPv4 text (four decimal numbers 0-255, blanks and tabs allowed around it) into a
// number in host byte order. False for any other text (null, host names, "10.1", "1.2.3.4/24").
bool config_ipv4_host_order(const char* text, uint32_t& out);

class kx8_device_obj : public kx6_group_obj {
 public:
  explicit kx8_device_obj(int64_t id);
  ~kx8_device_obj() override;

  // Whether one of the device's IPv4 addresses lies in [low, high] (host byte order, both ends
  // included): "props/ip" first, then, when it lies outside (or is no address), the "ipv4" values
  // of the first "addresses" element. A device without "props/ip" lies in no range.
  bool address_in_range(uint32_t low, uint32_t high) const;

 protected:
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;
};

// The record as a device, or null when it is none.
kx8_device_obj* config_as_device(config_obj* record);
