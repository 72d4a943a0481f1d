// The frames between engine clients and the engine process over one Unix socket per class,
// <layer root>/rpc/<CLSID> (folder 0700, socket 0600, both owned by the engine's account).
//
// A frame is a 32-bit little-endian length, a kind byte and the body; bodies are 32/16-bit
// little-endian numbers and length-prefixed UTF-8 texts. Kinds: 'A' activation (the CLSID text) and
// 'R' its answer or a call's answer (HRESULT, then every out value), 'C' a call (DISPID, the mask of
// the pointers the caller passed, the in values), 'N' a notification (sink id, DISPID, values), 'X'
// the engine's release of a sink. Frames are bounded (max_frame); a bad or oversized frame ends the
// connection. Stateless helpers; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "snmplib/com_base.h"

namespace vhd {

inline constexpr uint32_t max_frame = 64u << 20;

struct wire_out {
  std::string bytes;
  void u32(uint32_t v);
  void i32(int32_t v) { u32(uint32_t(v)); }
  void i16(int16_t v);
  void str(std::string_view s);
};

struct wire_in {
  std::string_view bytes;
  bool ok = true;
  uint32_t u32();
  int32_t i32() { return int32_t(u32()); }
  int16_t i16();
  std::string str();
};

// Whole frames on a blocking socket (its time-outs bound a stalled peer); false when the peer is
// gone, a time-out passed or the frame is bad.
bool send_frame(int fd, char kind, std::string_view body);
bool recv_frame(int fd, char& kind, std::string& body);

// For a non-blocking peer: the bytes of one frame (empty when the body is too large), and the first
// whole frame at the front of `rest`, which moves behind it: 1 taken, 0 more bytes needed, -1 a
// length of 0 or beyond `limit` (known from the first four bytes, before any body arrives).
std::string frame_bytes(char kind, std::string_view body);
int take_frame(std::string_view& rest, char& kind, std::string& body, uint32_t limit = max_frame);

// <layer root>/rpc, created 0700 when missing; refused (5) when it is not ours or not a folder.
uint32_t rpc_folder(std::string& out);
std::string rpc_socket_path(const snmplib::GUID& clsid);

}  // namespace vhd
