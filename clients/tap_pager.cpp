#include "clients/tap_pager.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ESC = 0x1B, CR = 0x0D;

void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

bool queue_has(sioObj& modem, std::string_view text) {
  std::lock_guard<std::mutex> l(modem.port_mutex());
  return modem.receive_queue().find(text.data(), static_cast<uint32_t>(text.size())) >= 0;
}

// The logon until the terminal's go-ahead; false when the page cannot go on.
bool logon(sioObj& modem, const char* password) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    modem.clear_input();
    modem.queue_send(std::string{ESC} + "PG1");
    if (password) modem.queue_secret(std::string_view(password).substr(0, std::min<size_t>(6, std::strlen(password))));
    modem.queue_send("\r");
    if (!modem.online()) {
      say("pager - pObj->Online() == FALSE\r\n");
      return false;
    }
    if (modem.write() < 0) return false;
    int r = sio_wait_for_strings(modem, 20000,
                                 {"\r\x15\r", "\n\x15\r", "ID=", "\r\x1b\x04\r", "\n\x1b\x04\r", "\x1b[p\r"});
    switch (r) {
      case 0:
      case 1:
        modem.clear_input();
        continue;
      case 2:
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (queue_has(modem, "\x1b[p\r")) {
          modem.clear_input();
          return true;
        }
        modem.clear_input();
        continue;
      case 5:
        modem.clear_input();
        return true;
      default:  // no answer, or a forced disconnect
        return false;
    }
  }
  return false;
}

}  // namespace

std::string tap_checksum(std::string_view block) {
  unsigned sum = 0;
  for (char c : block) sum += static_cast<unsigned char>(c) & 0x7F;
  return {static_cast<char>(((sum >> 8) & 0xF) + 0x30), static_cast<char>(((sum >> 4) & 0xF) + 0x30),
          static_cast<char>((sum & 0xF) + 0x30)};
}

std::string tap_message_block(std::string_view pager_id, std::string_view message) {
  std::string block{STX};
  block += pager_id;
  block += CR;
  for (char c : message.substr(0, 250))
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7F) block += c;
  block += CR;
  block += ETX;
  block += tap_checksum(block);
  block += CR;
  return block;
}

bool tap_page_send(sioObj& modem, std::string_view pager_id, std::string_view message, const char* password) {
  modem.set_wait_slice(2000);
  bool greeted = false;
  for (int look = 0; modem.online();) {
    if (sio_wait_for_strings(modem, look == 0 ? 0 : 2000, {"ID="}) == 0) {
      greeted = true;
      break;
    }
    if (++look >= 6) return false;
    modem.queue_send("\r");
    if (modem.write() < 0) return false;
  }
  if (!greeted || !logon(modem, password)) return false;

  const std::string block = tap_message_block(pager_id, message);
  for (int attempt = 0; attempt < 4; ++attempt) {
    modem.queue_send(block);
    if (modem.write() < 0) return false;
    int r = sio_wait_for_strings(modem, 12000, {"\r\x15\r", "\n\x15\r", "\x04\r", "\r\x06\r", "\n\x06\r", "\x06\r"});
    if (r < 0) {
      if (!modem.online()) {
        say("pager - pObj->Online() == FALSE\r\n");
        return false;
      }
      say("pager - pObj->WaitForRecv(...) < 0\r\n");
      continue;
    }
    if (r <= 1) {
      modem.clear_input();
      say("pager - pObj->WaitForRecv(...) == 0 || == 1\r\n");
      continue;
    }
    if (r == 2) {
      say("pager - pObj->WaitForRecv(...) == 2\r\n");
      return false;
    }
    modem.queue_send(std::string{EOT, CR});
    if (modem.write() < 0) {
      say("pager - pObj->Write( s_EOT s_CR, 2 ) + pObj->Tx() < 0\r\n");
      return false;
    }
    sio_wait_for_strings(modem, 6000, {"\x1e\r", "\x04\r"});
    return true;
  }
  return false;
}
