#include "clients/gsm_pdu.h"
#include "clients/gsm_sms.h"
#include "harness/temp_folder.h"
#include "gsm_phone.h"
#include "pty_peer.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

using kx_test::ERROR;
using kx_test::gsm_phone;
using kx_test::OK;
using kx_test::phone_script;
using kx_test::pty_peer;
using kx_test::read_transcript;
using kx_test::transcript_data;

namespace {

constexpr unsigned kPort = 9;

struct detect_row {
  const char* what;
  phone_script script;
  const char* pin;
  const char* op;
  uint32_t result;
};

uint32_t detect(const phone_script& s, const char* pin, const char* op, std::vector<std::string>* lines = nullptr,
                std::string* sent = nullptr) {
  pty_peer peer(kPort);
  gsm_phone phone(peer, s);
  sioAutoObj port(kPort, 9600, 8, 0);
  int speed = 0;
  uint32_t r = gsm_modem_detect(port, speed, pin, op);
  EXPECT_EQ(speed, 9600);
  if (lines) *lines = phone.lines();
  if (sent) *sent = transcript_data(read_transcript(port.transcript().bytes()), COMM_SENT);
  return r;
}

phone_script with(std::function<void(phone_script&)> f) {
  phone_script s;
  f(s);
  return s;
}

std::string hex(std::string_view s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

std::string lower_hex(std::string_view s) {
  std::string h = hex(s);
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return h;
}

// Decodes PDUs with the Python decoder written from 3GPP TS 23.040 / 23.038.
std::vector<std::vector<std::string>> python_decode(const std::vector<std::string>& pdus) {
  kx_test::temp_folder dir;
  std::string in = dir.path + "/pdus.txt", out = dir.path + "/out.txt";
  {
    std::ofstream f(in);
    for (auto& p : pdus) f << p << "\n";
  }
  std::string cmd = "/usr/bin/python3 " + kx_test::data_path("sms_pdu_decode.py") + " < " + in + " > " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::vector<std::string>> rows;
  std::ifstream f(out);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ls(line);
    std::vector<std::string> fields;
    std::string w;
    while (ls >> w) fields.push_back(w);
    rows.push_back(fields);
  }
  return rows;
}

// A port that detection opened, a phone behind it, and what the phone saw.
struct sms_rig {
  explicit sms_rig(phone_script s) : peer(kPort), phone(peer, std::move(s)), port(kPort, 9600, 8, 0) {
    int speed;
    EXPECT_EQ(gsm_modem_detect(port, speed, nullptr, nullptr), GSM_READY);
  }
  // The lines after detection.
  std::vector<std::string> sending_lines() {
    std::vector<std::string> all = phone.lines(), out;
    bool after = false;
    for (auto& l : all) {
      if (l == "AT+CMEE=1") after = true;
      if (after) out.push_back(l);
    }
    return out;
  }
  pty_peer peer;
  gsm_phone phone;
  sioAutoObj port;
};

std::string repeat_text(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

}  // namespace

TEST(GsmDetect, ResultTable) {
  const std::string creg2 = "\r\n+CREG: 0,2\r\n" + OK;
  detect_row rows[] = {
      {"ready", phone_script{}, nullptr, nullptr, GSM_READY},
      {"roaming", with([](auto& s) { s.creg = {"\r\n+CREG: 0,5\r\n" + OK}; }), nullptr, nullptr, GSM_READY},
      {"GSM in any case", with([](auto& s) { s.gcap = "\r\n+GCAP: +gsm\r\n" + OK; }), nullptr, nullptr, GSM_READY},
      {"ATE0Q0 refused", with([](auto& s) { s.echo_off = ERROR; }), nullptr, nullptr, GSM_NO_ECHO_OFF},
      {"ATE0Q0 unanswered", with([](auto& s) { s.echo_off = ""; }), nullptr, nullptr, GSM_NO_ECHO_OFF},
      {"not a GSM device", with([](auto& s) { s.gcap = "\r\n+GCAP: +FCLASS,+MS\r\n" + OK; }), nullptr, nullptr,
       GSM_NOT_GSM},
      {"GCAP refused", with([](auto& s) { s.gcap = ERROR; }), nullptr, nullptr, GSM_GCAP_NO_ANSWER},
      {"SIM PIN without a PIN", with([](auto& s) { s.cpin = "\r\n+CPIN: SIM PIN\r\n" + OK; }), nullptr, nullptr,
       GSM_SIM_NOT_READY},
      {"SIM PIN with a PIN", with([](auto& s) { s.cpin = "\r\n+CPIN: SIM PIN\r\n" + OK; }), "1234", nullptr,
       GSM_READY},
      {"PIN refused", with([](auto& s) {
         s.cpin = "\r\n+CPIN: SIM PIN\r\n" + OK;
         s.pin_answer = "\r\n+CME ERROR: 16\r\n";
       }),
       "1234", nullptr, GSM_SIM_NOT_READY},
      {"still SIM PIN after the PIN", with([](auto& s) {
         s.cpin = "\r\n+CPIN: SIM PIN\r\n" + OK;
         s.cpin_after_pin = "\r\n+CPIN: SIM PUK\r\n" + OK;
       }),
       "12345678", nullptr, GSM_SIM_NOT_READY},
      {"query fails after the PIN", with([](auto& s) {
         s.cpin = "\r\n+CPIN: SIM PIN\r\n" + OK;
         s.cpin_after_pin = "\r\n+CME ERROR: 13\r\n";
       }),
       "1234", nullptr, GSM_CPIN_ERROR},
      {"CPIN ERROR", with([](auto& s) { s.cpin = ERROR; }), nullptr, nullptr, GSM_CPIN_NO_ANSWER},
      {"CPIN +CME ERROR", with([](auto& s) { s.cpin = "\r\n+CME ERROR: 10\r\n"; }), nullptr, nullptr, GSM_CPIN_ERROR},
      {"CPIN +CME: then ERROR", with([](auto& s) { s.cpin = "\r\n+CME: 10\r\n" + ERROR; }), nullptr, nullptr,
       GSM_CPIN_ERROR},
      {"searching without operator", with([&](auto& s) { s.creg = {creg2}; }), nullptr, nullptr, GSM_NOT_REGISTERED},
      {"denied without operator", with([](auto& s) { s.creg = {"\r\n+CREG: 0,3\r\n" + OK}; }), nullptr, nullptr,
       GSM_NOT_REGISTERED},
      {"operator selection helps", with([&](auto& s) { s.creg = {creg2, "\r\n+CREG: 0,1\r\n" + OK}; }), nullptr,
       "26201", GSM_READY},
      {"operator selection refused", with([&](auto& s) {
         s.creg = {creg2};
         s.cops = ERROR;
       }),
       nullptr, "26201", GSM_NOT_REGISTERED},
      {"CREG ERROR", with([](auto& s) { s.creg = {ERROR}; }), nullptr, nullptr, GSM_CREG_NO_ANSWER},
      {"CREG +CME ERROR", with([](auto& s) { s.creg = {"\r\n+CME ERROR: 30\r\n"}; }), nullptr, nullptr,
       GSM_CREG_ERROR},
  };
  for (detect_row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(detect(r.script, r.pin, r.op), r.result);
  }
}

TEST(GsmDetect, UnlistedPortIsNoModem) {
  pty_peer peer(kPort);
  sioAutoObj port(kPort + 1, 9600, 8, 0);
  int speed = 0;
  EXPECT_EQ(gsm_modem_detect(port, speed, nullptr, nullptr), GSM_NO_MODEM);
  EXPECT_EQ(speed, -1);
}

TEST(GsmDetect, UnansweredQueriesTimeOut) {
  // No answer at all within the query's 2000 ms.
  EXPECT_EQ(detect(with([](auto& s) { s.gcap = ""; }), nullptr, nullptr), GSM_GCAP_NO_ANSWER);
  EXPECT_EQ(detect(with([](auto& s) { s.creg = {""}; }), nullptr, nullptr), GSM_CREG_NO_ANSWER);
}

TEST(GsmDetect, CommandLines) {
  std::vector<std::string> lines;
  std::string sent;
  phone_script s = with([](auto& s) {
    s.cpin = "\r\n+CPIN: SIM PIN\r\n" + OK;
    s.creg = {"\r\n+CREG: 0,2\r\n" + OK, "\r\n+CREG: 0,1\r\n" + OK};
  });
  ASSERT_EQ(detect(s, "4321", "26203", &lines, &sent), GSM_READY);
  std::vector<std::string> expected = {"\x1b", "ATE0Q0", "AT", "ATE0Q0", "AT+GCAP", "AT+CPIN?", "AT+CPIN=\"4321\"",
                                       "AT+CPIN?", "AT+CREG?", "AT+COPS=1,2,26203", "AT+CREG?"};
  EXPECT_EQ(lines, expected);
  // The PIN leaves the port as it is but shows as '*' in the transcript.
  EXPECT_NE(sent.find("AT+CPIN=\"****\"\r"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("4321"), std::string::npos);
}

TEST(GsmDetect, PinAndOperatorThatCannotGoIntoACommandLine) {
  phone_script pin = with([](auto& s) { s.cpin = "\r\n+CPIN: SIM PIN\r\n" + OK; });
  for (const char* bad : {"123", "123456789", "12a4", "1234\"", "12;4", ""}) {
    SCOPED_TRACE(bad);
    std::vector<std::string> lines;
    EXPECT_EQ(detect(pin, bad, nullptr, &lines), GSM_SIM_NOT_READY);
    for (auto& l : lines) EXPECT_EQ(l.rfind("AT+CPIN=", 0), std::string::npos) << l;
  }
  phone_script searching = with([](auto& s) { s.creg = {"\r\n+CREG: 0,2\r\n" + OK, "\r\n+CREG: 0,1\r\n" + OK}; });
  for (const char* bad : {"262\"01", "26201;+CFUN=0", "262\r01", "262\n01"}) {
    SCOPED_TRACE(bad);
    std::vector<std::string> lines;
    EXPECT_EQ(detect(searching, nullptr, bad, &lines), GSM_NOT_REGISTERED);
    for (auto& l : lines) EXPECT_EQ(l.rfind("AT+COPS", 0), std::string::npos) << l;
  }
}

TEST(GsmDetect, OperatorSelectionIsTriedThreeTimes) {
  pty_peer peer(kPort);
  gsm_phone phone(peer, with([](auto& s) { s.creg = {"\r\n+CREG: 0,2\r\n" + OK}; }));
  sioAutoObj port(kPort, 9600, 8, 0);
  int speed;
  EXPECT_EQ(gsm_modem_detect(port, speed, nullptr, "26201"), GSM_NOT_REGISTERED);
  EXPECT_EQ(phone.count("AT+COPS=1,2,26201"), 3u);
  EXPECT_EQ(phone.count("AT+CREG?"), 4u);
}

TEST(GsmAtQuery, PrefixAndQueues) {
  pty_peer peer(kPort);
  gsm_phone phone(peer, with([](auto& s) {
    s.answers["AT+CSQ"] = "\r\n  +CSQ:   17,99\r\n" + OK;
    s.answers["AT+CGMI"] = "\r\nACME\r\n" + OK;
    s.answers["AT+CLCC=1<2"] = "\r\n+CLCC: x\r\n" + OK;
  }));
  sioAutoObj port(kPort, 9600, 8, 0);
  ASSERT_EQ(port.connect(), 9600);
  MemQ info, all;
  EXPECT_TRUE(at_query(port, "AT+CSQ", info, all));
  EXPECT_EQ(info.to_string(), "17,99\r\n");
  // The lines already received go with it: the empty one before, and the end when it came along.
  std::string rest = all.to_string();
  EXPECT_TRUE(rest == "\r\n" || rest == "\r\n\r\nOK\r\n") << rest;
  info.free_blocks();
  all.free_blocks();
  EXPECT_FALSE(at_query(port, "AT+CGMI", info, all));  // no "+CGMI:" line
  EXPECT_EQ(info.to_string(), "");
  EXPECT_EQ(all.to_string(), "\r\nACME\r\n\r\nOK\r\n");
  info.free_blocks();
  all.free_blocks();
  EXPECT_TRUE(at_query(port, "AT+CLCC=1<2", info, all));
  EXPECT_EQ(info.to_string(), "x\r\n");
  // Without carrier the query is not sent.
  port.set_carrier(false);
  size_t before = phone.lines().size();
  EXPECT_FALSE(at_query(port, "AT+CSQ", info, all));
  // A query answered after it: the phone has read all that came before, and that is the one line.
  port.set_carrier(true);
  info.free_blocks();
  all.free_blocks();
  EXPECT_TRUE(at_query(port, "AT+CLCC=1<2", info, all));
  const std::vector<std::string> lines = phone.lines();
  ASSERT_GE(lines.size(), before);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + std::ptrdiff_t(before), lines.end()),
            std::vector<std::string>{"AT+CLCC=1<2"});
}

TEST(GsmText, ConversionTable) {
  EXPECT_EQ(hex(gsm_convert_text("Gr\xc3\xbc\xc3\x9f" "e")), "47727E1E65");
  EXPECT_EQ(hex(gsm_convert_text("\xc3\xa9")), "05");  // é stays
  EXPECT_EQ(hex(gsm_convert_text("\xc3\xaa")), "65");  // ê becomes e
  const std::pair<const char*, const char*> rows[] = {
      {"@$_", "000211"},
      {"\xc3\x80\xc3\x81\xc3\x82\xc3\x83\xc3\x88\xc3\x8a\xc3\x8b", "41414141454545"},
      {"\xc3\x8c\xc3\x8d\xc3\x8e\xc3\x8f\xc3\x92\xc3\x93\xc3\x94\xc3\x95", "494949494F4F4F4F"},
      {"\xc3\xa7\xc3\x87", "0909"},
      {"[\\]^{|}~`", "202020202020202020"},
      {"a\x1b" "b\x1a" "c", "616263"},  // ESC and Ctrl-Z dropped
      {"\x01\t\x0c\x7f", "20202020"},
      {"\n\r", "0A0D"},
      {"\xe2\x82\xac\xce\xa9", "2020"},  // € and Ω lie outside Latin-1
      {"\xff", "79"},                      // an invalid byte is taken as Latin-1 ÿ, folded to y
  };
  for (auto& [in, codes] : rows) EXPECT_EQ(hex(gsm_convert_text(in)), codes) << in;

  // Every entry against the table Python builds from the standard's alphabet and the folding rule.
  std::string cmd = "/usr/bin/python3 " + kx_test::data_path("sms_pdu_decode.py") + " --table";
  std::string expected;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[1024];
    while (std::fgets(buf, sizeof buf, p)) expected += buf;
    ::pclose(p);
  }
  std::istringstream is(expected);
  for (unsigned b = 0; b < 256; ++b) {
    std::string want;
    ASSERT_TRUE(is >> want);
    uint8_t e = gsm_latin1_entry(static_cast<uint8_t>(b));
    char got[3];
    std::snprintf(got, sizeof got, "%02X", e == gsm_not_representable ? 0x20 : e);
    EXPECT_EQ(got, want) << "Latin-1 " << b;
  }
}

TEST(GsmPdu, PackingAndAddresses) {
  EXPECT_EQ(hex(gsm_pack_septets(gsm_convert_text("hellohello"), 0)), "E8329BFD4697D9EC37");
  EXPECT_EQ(hex(gsm_pack_septets("", 0)), "");
  EXPECT_EQ(hex(gsm_pack_septets("\x7f", 1)), "FE");
  // 12 digits: even, no fill; 11 digits: F and the last digit.
  EXPECT_EQ(gsm_submit_pdu("491711234567", gsm_convert_text("hi"), 0, 1, 1), "0011000C919471113254760000AA02E834");
  EXPECT_EQ(gsm_submit_pdu("49171123456", gsm_convert_text("hi"), 0, 1, 1).substr(6, 16), "0B919471113254F6");
}

TEST(GsmSend, ValidationCodes) {
  sms_rig rig{phone_script{}};
  struct row {
    const char* number;
    const char* text;
    bool text_mode;
    uint32_t result;
  };
  const std::string long_text = repeat_text(161), longest_pdu = repeat_text(5050);
  const row rows[] = {
      {nullptr, "x", true, GSM_MISSING},
      {"+491711234567", nullptr, true, GSM_MISSING},
      {"", "x", false, GSM_MISSING},
      {"+491711234567", "", false, GSM_MISSING},
      {"491711234", "x", true, GSM_BAD_NUMBER},           // 9 digits
      {"4917 1234567", "x", true, GSM_BAD_NUMBER},
      {"4917123456789012", "x", true, GSM_BAD_NUMBER},    // 16 digits
      {"++491711234567", "x", true, GSM_BAD_NUMBER},
      {"49171123456a", "x", true, GSM_BAD_NUMBER},
      {"+491711234567", long_text.c_str(), true, GSM_TEXT_TOO_LONG},
      {"+491711234567", longest_pdu.c_str(), false, GSM_PDU_TOO_LONG},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.number ? r.number : "null");
    EXPECT_EQ(gsm_sms_prepare(rig.port, r.number, r.text, r.text_mode), r.result);
  }
  EXPECT_EQ(rig.phone.count("AT+CMGS"), 0u);

  sioObj closed(9600, 8, 0);
  EXPECT_EQ(gsm_sms_prepare(closed, "+491711234567", "x", true), GSM_NOT_CONNECTED);
}

TEST(GsmSend, TextModeCommandSequence) {
  sms_rig rig{phone_script{}};
  const char* text = "Gr\xc3\xbc\xc3\x9f" "e \xc3\xaa @ 100\xe2\x82\xac";
  EXPECT_EQ(gsm_sms_prepare(rig.port, "+491711234567", text, true), GSM_SENT);
  EXPECT_EQ(rig.sending_lines(), (std::vector<std::string>{"AT+CMEE=1", "AT+CSCS=\"GSM\"", "AT+CSMP=17,167,0,0",
                                                            "AT+CMGF=1", "AT+CMGS=\"491711234567\""}));
  auto bodies = rig.phone.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(hex(bodies[0]), "47727E1E65206520002031303020" "1A");
  // 160 characters are one text message.
  EXPECT_EQ(gsm_sms_prepare(rig.port, "4917112345", repeat_text(160).c_str(), true), GSM_SENT);
  bodies = rig.phone.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], repeat_text(160) + "\x1a");
  EXPECT_EQ(rig.phone.lines().back(), "AT+CMGS=\"4917112345\"");
}

TEST(GsmSend, PduModePartsDecodeWithTheReferenceDecoder) {
  struct row {
    const char* what;
    std::string text;
    size_t parts;
  };
  const std::string accented = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln: \xc3\xa9t\xc3\xa9 \xc3\xaa \xc3\xa7 [x] \xe2\x82\xac";
  const std::string folded = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln: \xc3\xa9t\xc3\xa9 e \xc3\x87  x   ";
  const row rows[] = {
      {"short", accented, 1},
      {"153 characters", repeat_text(153), 1},
      {"154 characters", repeat_text(154), 2},
      {"5049 characters", repeat_text(5049), 33},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    sms_rig rig{phone_script{}};
    ASSERT_EQ(gsm_sms_prepare(rig.port, "+4917112345678", r.text.c_str(), false), GSM_SENT);
    auto bodies = rig.phone.bodies();
    ASSERT_EQ(bodies.size(), r.parts);
    std::vector<std::string> pdus, lengths;
    for (auto& l : rig.sending_lines())
      if (l.rfind("AT+CMGS=", 0) == 0) lengths.push_back(l.substr(8));
    ASSERT_EQ(lengths.size(), r.parts);
    for (size_t k = 0; k < bodies.size(); ++k) {
      ASSERT_EQ(bodies[k].back(), '\x1a');
      pdus.push_back(bodies[k].substr(0, bodies[k].size() - 1));
      // Upper-case hex; the length given is the octets without the service-centre byte.
      EXPECT_EQ(pdus[k].find_first_not_of("0123456789ABCDEF"), std::string::npos);
      EXPECT_EQ(std::to_string(pdus[k].size() / 2 - 1), lengths[k]);
    }
    EXPECT_EQ(rig.sending_lines()[2], "AT+CMGF=0");
    auto decoded = python_decode(pdus);
    ASSERT_EQ(decoded.size(), r.parts);
    std::string text;
    for (size_t k = 0; k < decoded.size(); ++k) {
      const auto& d = decoded[k];
      ASSERT_EQ(d.size(), 12u);
      EXPECT_EQ(d[0], r.parts > 1 ? "51" : "11");
      EXPECT_EQ(d[1], "0");   // message reference
      EXPECT_EQ(d[2], "91");  // international
      EXPECT_EQ(d[3], "0");   // protocol identifier
      EXPECT_EQ(d[4], "0");   // default alphabet
      EXPECT_EQ(d[5], "AA");  // 4 days
      EXPECT_EQ(d[7], "4917112345678");
      size_t chars = k + 1 < decoded.size() ? 153 : r.text.size() - 153 * k;
      if (r.parts == 1) {
        EXPECT_EQ(d[8], "-");
        EXPECT_EQ(d[6], std::to_string(gsm_convert_text(r.text).size()));
      } else {
        EXPECT_EQ(d[6], std::to_string(chars + 7));
        EXPECT_EQ(d[8], decoded[0][8]);  // one reference for all parts
        EXPECT_EQ(d[9], std::to_string(r.parts));
        EXPECT_EQ(d[10], std::to_string(k + 1));
      }
      text += d[11] == "-" ? "" : d[11];
    }
    EXPECT_EQ(text, lower_hex(r.parts == 1 && r.text == accented ? folded : r.text));
  }
}

TEST(GsmSend, PhoneAnswerCodes) {
  struct row {
    const char* what;
    phone_script script;
    bool text_mode;
    uint32_t result;
    size_t bodies;
  };
  const std::string cms = "\r\n+CMS ERROR: 500\r\n";
  row rows[] = {
      {"CMEE refused", with([](auto& s) { s.answers["AT+CMEE=1"] = ERROR; }), true, GSM_SETUP_REFUSED, 0},
      {"CSCS refused", with([](auto& s) { s.answers["AT+CSCS=\"GSM\""] = ERROR; }), false, GSM_SETUP_REFUSED, 0},
      {"CSMP refused", with([](auto& s) { s.answers["AT+CSMP=17,167,0,0"] = ERROR; }), true, GSM_CSMP_ERROR, 0},
      {"CSMP unanswered", with([](auto& s) { s.answers["AT+CSMP=17,167,0,0"] = ""; }), true, GSM_CSMP_NO_ANSWER, 0},
      {"text mode refused", with([](auto& s) { s.answers["AT+CMGF=1"] = ERROR; }), true, GSM_CMGF_REFUSED, 0},
      {"PDU mode refused", with([](auto& s) { s.answers["AT+CMGF=0"] = ERROR; }), false, GSM_CMGF_REFUSED, 0},
      {"error instead of the prompt (text)", with([&](auto& s) { s.prompt = cms; }), true, GSM_CMS_ERROR, 0},
      {"error instead of the prompt (PDU)", with([&](auto& s) { s.prompt = cms; }), false, GSM_CMS_ERROR, 0},
      {"no prompt", with([](auto& s) { s.prompt = "\r\nNO CARRIER\r\n"; }), false, GSM_NO_PROMPT, 0},
      {"error after the message (text)", with([&](auto& s) { s.after_body = {cms}; }), true, GSM_CMS_ERROR, 1},
      {"error after the message (PDU)", with([&](auto& s) { s.after_body = {cms}; }), false, GSM_CMS_ERROR, 1},
      {"OK without the reference", with([](auto& s) { s.after_body = {OK}; }), true, GSM_SENT, 1},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.what);
    sms_rig rig{r.script};
    EXPECT_EQ(gsm_sms_prepare(rig.port, "491711234567", "hello", r.text_mode), r.result);
    EXPECT_EQ(rig.phone.bodies().size(), r.bodies);
  }
}

TEST(GsmSend, MultiPartStopsAtTheFirstFailedPart) {
  sms_rig rig{with([](auto& s) { s.after_body = {"\r\n+CMGS: 1\r\n" + OK, "\r\n+CMS ERROR: 38\r\n"}; })};
  EXPECT_EQ(gsm_sms_prepare(rig.port, "491711234567", repeat_text(400).c_str(), false), GSM_CMS_ERROR);
  EXPECT_EQ(rig.phone.bodies().size(), 2u);
  EXPECT_EQ(rig.phone.count("AT+CMGS="), 2u);
  EXPECT_EQ(rig.port.state(), sioObj::state_open);  // the port is the caller's to close
}

TEST(GsmSend, ReferenceWithoutFinalOk) {
  // "+CMGS: " and then silence: the whole 15 s wait, then 0x10000009.
  sms_rig rig{with([](auto& s) { s.after_body = {"\r\n+CMGS: 9\r\n"}; })};
  EXPECT_EQ(gsm_sms_prepare(rig.port, "491711234567", "hello", true), GSM_NO_FINAL_OK);
}
