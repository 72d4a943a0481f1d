#include "clients/gsm_sms.h"

#include "base/qpc_stopwatch.h"
#include "clients/gsm_pdu.h"
#include "platform/event.h"
#include "platform/waitable.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <thread>

namespace {

constexpr uint32_t kQueryMs = 2000;
constexpr unsigned kMaxSelections = 3;
constexpr size_t kTextLimit = 160, kPduLimit = 5049, kPartSize = 153;
constexpr char kCtrlZ = 0x1A;

bool contains_nocase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (::strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0) return true;
  return false;
}

std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// A final result code ends the answer. "+CME ERROR:" and "+CMS ERROR:" are final too, so an error
// answer with numeric reports does not wait out the whole query.
bool final_line(const std::string& line) {
  std::string t = trim(line);
  return t == "OK" || t == "ERROR" || t.rfind("+CME ERROR", 0) == 0 || t.rfind("+CMS ERROR", 0) == 0;
}

bool has_final(const MemQ& all) {
  return all.find("OK", 2) >= 0 || all.find("ERROR", 5) >= 0;
}

// "+CME:" (or "+CME ERROR:", how phones spell it) among the answer lines.
bool cme_error(const MemQ& all) { return all.find("+CME:", 5) >= 0 || all.find("+CME ERROR:", 11) >= 0; }

// Before the next command: the rest of the answer, then nothing left over.
void finish_query(sioObj& modem, MemQ& info, MemQ& all) {
  if (!has_final(all)) sio_wait_for_strings(modem, 400, {"OK\r", "ERROR\r"});
  modem.clear_input();
  info.free_blocks();
  all.free_blocks();
}

// Waits up to ms for any of the strings, across bursts of input; the index, or -1.
int wait_any(sioObj& port, uint32_t ms, std::initializer_list<std::string_view> strings) {
  qpc_stopwatch clock;
  for (;;) {
    uint64_t spent = clock.elapsed_ms();
    if (spent >= ms) return -1;
    int i = sio_wait_for_strings(port, static_cast<uint32_t>(ms - spent), strings);
    if (i >= 0) return i;
    if (port.state() != sioObj::state_open) return -1;
  }
}

void discard_through(sioObj& port, std::string_view text) {
  std::lock_guard<std::mutex> l(port.port_mutex());
  MemQ& q = port.receive_queue();
  int64_t at = q.find(text.data(), static_cast<uint32_t>(text.size()));
  if (at >= 0) q.discard(static_cast<uint32_t>(at + static_cast<int64_t>(text.size())));
}

// The wait after the message: OK, or an error, or "+CMGS: " without a final OK.
uint32_t wait_sent(sioObj& port) {
  bool reference = false;
  qpc_stopwatch clock;
  for (;;) {
    uint64_t spent = clock.elapsed_ms();
    if (spent >= 15000) break;
    int i = wait_any(port, static_cast<uint32_t>(15000 - spent), {"+CMS ERROR", "OK", "+CMGS: "});
    if (i == 0) return GSM_CMS_ERROR;
    if (i == 1) return GSM_SENT;
    if (i < 0) break;
    reference = true;
    discard_through(port, "+CMGS: ");
  }
  return reference ? GSM_NO_FINAL_OK : GSM_NO_PROMPT;
}

// "OK" within 2000 ms (the answers awaited are OK and ERROR).
bool command_ok(sioObj& port, const std::string& command) {
  return sio_command(port, command.c_str(), kQueryMs, nullptr, {"OK", "ERROR"}) == 0;
}

bool valid_pin(const char* pin) {
  size_t n = std::strlen(pin);
  if (n < 4 || n > 8) return false;
  for (size_t i = 0; i < n; ++i)
    if (pin[i] < '0' || pin[i] > '9') return false;
  return true;
}

bool valid_operator(const char* op) { return !std::strpbrk(op, "\r\n;\""); }

// The registration status of a CREG answer "mode,stat[,...]".
long creg_status(const std::string& info) {
  size_t comma = info.find(',');
  std::string rest = trim(comma == std::string::npos ? std::string_view(info) : std::string_view(info).substr(comma + 1));
  if (rest.empty() || rest[0] < '0' || rest[0] > '9') return -1;
  return std::strtol(rest.c_str(), nullptr, 10);
}

uint32_t detect_sim(sioObj& port, const char* pin) {
  MemQ info, all;
  auto query = [&](bool& ready) -> uint32_t {
    bool ok = at_query(port, "AT+CPIN?", info, all);
    if (!ok) {
      uint32_t r = cme_error(all) ? GSM_CPIN_ERROR : GSM_CPIN_NO_ANSWER;
      finish_query(port, info, all);
      return r;
    }
    ready = contains_nocase(info.to_string(), "READY");
    finish_query(port, info, all);
    return 0;
  };
  bool ready = false;
  if (uint32_t r = query(ready)) return r;
  if (ready) return 0;
  if (!pin || !valid_pin(pin)) return GSM_SIM_NOT_READY;
  port.clear_input();
  port.queue_send("AT+CPIN=\"");
  port.queue_secret(pin);
  port.queue_send("\"\r");
  port.drain();
  if (sio_wait_for_strings(port, kQueryMs, {"OK\r"}) != 0) return GSM_SIM_NOT_READY;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ready = false;
  if (uint32_t r = query(ready)) return r;
  return ready ? 0 : GSM_SIM_NOT_READY;
}

uint32_t detect_registration(sioObj& port, const char* op) {
  MemQ info, all;
  for (unsigned selections = 0;; ++selections) {
    if (!at_query(port, "AT+CREG?", info, all)) {
      uint32_t r = cme_error(all) ? GSM_CREG_ERROR : GSM_CREG_NO_ANSWER;
      finish_query(port, info, all);
      return r;
    }
    long stat = creg_status(info.to_string());
    finish_query(port, info, all);
    if (stat == 1 || stat == 5) return GSM_READY;
    if (!op || !*op || !valid_operator(op) || selections == kMaxSelections) return GSM_NOT_REGISTERED;
    std::string select = std::string("AT+COPS=1,2,") + op;
    if (sio_command(port, select.c_str(), 12000, nullptr, {"OK\r"}) != 0) return GSM_NOT_REGISTERED;
  }
}

// The concatenation reference the way the C generator gave it with a 15-bit rand().
unsigned concatenation_reference() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  unsigned r = static_cast<unsigned>(std::rand()) & 0x7FFF;
  for (unsigned d : {10u, 100u, 1000u})
    if (r / d <= 255) return r / d;
  return r & 0xFF;
}

}  // namespace

bool at_query(sioObj& modem, const char* command, MemQ& info, MemQ& all) {
  if (!command || !modem.carrier()) return false;
  std::string_view c(command);
  if (c.size() >= 2 && ::strncasecmp(c.data(), "AT", 2) == 0) c.remove_prefix(2);
  std::string prefix(c.substr(0, std::min<size_t>(c.find_first_of(":<>=?"), 61)));
  prefix += ':';

  modem.clear_input();
  modem.queue_send(command, static_cast<uint32_t>(std::strlen(command)));
  modem.queue_send("\r", 1);
  modem.drain();

  qpc_stopwatch clock;
  bool got = false, ended = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(modem.port_mutex());
      modem.data_event().reset();
      MemQ& q = modem.receive_queue();
      int64_t lf;
      while ((lf = q.find("\n", 1)) >= 0) {
        std::string line(static_cast<size_t>(lf) + 1, '\0');
        q.read(line.data(), static_cast<uint32_t>(lf + 1));
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t lead = line.find_first_not_of(" \t");
        line.erase(0, lead == std::string::npos ? line.size() : lead);
        if (line.compare(0, prefix.size(), prefix) == 0) {
          size_t from = line.find_first_not_of(' ', prefix.size());
          info.append(from == std::string::npos ? std::string_view() : std::string_view(line).substr(from));
          info.append("\r\n");
          got = true;
        } else {
          all.append(line);
          all.append("\r\n");
          if (final_line(line)) ended = true;
        }
      }
    }
    if (got) return true;
    if (ended) return false;
    uint64_t spent = clock.elapsed_ms();
    if (spent >= kQueryMs || modem.state() != sioObj::state_open) return false;
    platform::wait_for_single(modem.data_event(), static_cast<uint32_t>(kQueryMs - spent));
  }
}

uint32_t gsm_modem_detect(sioAutoObj& port, int& speed, const char* pin, const char* op) {
  speed = port.connect();
  if (speed < 0) {
    speed = -1;
    return GSM_NO_MODEM;
  }
  if (sio_command(port, "ATE0Q0", 200, nullptr, {"OK\r", "ERROR"}) != 0) return GSM_NO_ECHO_OFF;

  MemQ info, all;
  if (!at_query(port, "AT+GCAP", info, all)) {
    finish_query(port, info, all);
    return GSM_GCAP_NO_ANSWER;
  }
  std::string caps = info.to_string();
  finish_query(port, info, all);
  if (!contains_nocase(caps, "+CGSM") && !contains_nocase(caps, "+GSM")) return GSM_NOT_GSM;

  if (uint32_t r = detect_sim(port, pin)) return r;
  return detect_registration(port, op);
}

uint32_t gsm_sms_prepare(sioObj& port, const char* number, const char* text, bool text_mode) {
  if (!number || !*number || !text || !*text) return GSM_MISSING;
  if (!port.online()) return GSM_NOT_CONNECTED;
  std::string digits(number[0] == '+' ? number + 1 : number);
  if (digits.size() < 10 || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string::npos)
    return GSM_BAD_NUMBER;
  if (!command_ok(port, "AT+CMEE=1") || !command_ok(port, "AT+CSCS=\"GSM\"")) return GSM_SETUP_REFUSED;
  std::string codes = gsm_convert_text(text);
  if (text_mode) {
    if (codes.size() > kTextLimit) return GSM_TEXT_TOO_LONG;
    return gsm_sms_send_text(port, digits.c_str(), codes);
  }
  if (codes.size() > kPduLimit) return GSM_PDU_TOO_LONG;
  return gsm_sms_send_pdu(port, digits.c_str(), codes);
}

uint32_t gsm_sms_send_text(sioObj& port, const char* number, std::string_view codes) {
  int r = sio_command(port, "AT+CSMP=17,167,0,0", kQueryMs, nullptr, {"OK", "ERROR"});
  if (r == 1) return GSM_CSMP_ERROR;
  if (r != 0) return GSM_CSMP_NO_ANSWER;
  if (!command_ok(port, "AT+CMGF=1")) return GSM_CMGF_REFUSED;
  std::string send = std::string("AT+CMGS=\"") + number + "\"";
  r = sio_command(port, send.c_str(), 3000, nullptr, {"+CMS ERROR", "\r\n> "});
  if (r == 0) return GSM_CMS_ERROR;
  if (r != 1) return GSM_NO_PROMPT;
  port.queue_send(codes.substr(0, kTextLimit));
  port.queue_send(&kCtrlZ, 1);
  port.clear_input();
  port.drain();
  return wait_sent(port);
}

uint32_t gsm_sms_send_pdu(sioObj& port, const char* number, std::string_view codes) {
  std::string text;
  for (char c : codes)
    if (c != kCtrlZ && c != 0x1B) text += c;
  unsigned parts = static_cast<unsigned>((text.size() + kPartSize - 1) / kPartSize);
  if (parts == 0) parts = 1;
  unsigned reference = concatenation_reference();
  if (!command_ok(port, "AT+CMGF=0")) return GSM_CMGF_REFUSED;
  for (unsigned part = 1; part <= parts; ++part) {
    std::string_view chunk = std::string_view(text).substr((part - 1) * kPartSize, kPartSize);
    std::string pdu = gsm_submit_pdu(number, chunk, reference, parts, part);
    std::string send = "AT+CMGS=" + std::to_string(pdu.size() / 2 - 1);
    int r = sio_command(port, send.c_str(), 3000, nullptr, {"+CMS ERROR", "\r\n> "});
    if (r == 0) return GSM_CMS_ERROR;
    if (r != 1) return GSM_NO_PROMPT;
    port.queue_send(pdu);
    port.queue_send(&kCtrlZ, 1);
    port.clear_input();
    port.drain();
    if (uint32_t s = wait_sent(port)) return s;
  }
  return GSM_SENT;
}
