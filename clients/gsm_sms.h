// Short messages through a GSM phone or modem on a COM port: `gsm_modem_detect` opens the port,
// finds its speed and checks that the device is a GSM phone with its SIM unlocked and registered;
// `gsm_sms_prepare` then sends one message in text mode (up to 160 characters) or PDU mode (up to
// 5049 characters in at most 33 concatenated parts of 153).
//
// Results are the codes below; the high part tells the kind (0x1... no or unexpected answer,
// 0x2... an error answer from the phone). The PIN goes into its command line only when it is 4 to
// 8 digits and shows as '*' in the transcript; an operator code only when it holds no CR, LF, ';'
// or '"'. Operator selection is tried at most 3 times. The port is never closed here. Character
// limits count characters after conversion (gsm_pdu.h). The owner's thread only.
#pragma once

#include "base/memq.h"
#include "clients/serial_port.h"

#include <cstdint>

// gsm_modem_detect
inline constexpr uint32_t GSM_READY = 0;
inline constexpr uint32_t GSM_NO_MODEM = 1;
inline constexpr uint32_t GSM_NOT_GSM = 2;
inline constexpr uint32_t GSM_SIM_NOT_READY = 3;
inline constexpr uint32_t GSM_NOT_REGISTERED = 4;
inline constexpr uint32_t GSM_NO_ECHO_OFF = 5;
inline constexpr uint32_t GSM_GCAP_NO_ANSWER = 0x10000002;
inline constexpr uint32_t GSM_CPIN_NO_ANSWER = 0x10000003;
inline constexpr uint32_t GSM_CPIN_ERROR = 0x20000003;
inline constexpr uint32_t GSM_CREG_NO_ANSWER = 0x10000004;
inline constexpr uint32_t GSM_CREG_ERROR = 0x20000004;

// gsm_sms_prepare and the senders
inline constexpr uint32_t GSM_SENT = 0;
inline constexpr uint32_t GSM_MISSING = 0x40000008;
inline constexpr uint32_t GSM_NOT_CONNECTED = 0x80000008;
inline constexpr uint32_t GSM_BAD_NUMBER = 0x4000008;
inline constexpr uint32_t GSM_SETUP_REFUSED = 0x2000007;
inline constexpr uint32_t GSM_TEXT_TOO_LONG = 0x100008;
inline constexpr uint32_t GSM_PDU_TOO_LONG = 0x8000008;
inline constexpr uint32_t GSM_CSMP_ERROR = 0x20000007;
inline constexpr uint32_t GSM_CSMP_NO_ANSWER = 0x10000007;
inline constexpr uint32_t GSM_CMGF_REFUSED = 0x1000007;
inline constexpr uint32_t GSM_CMS_ERROR = 0x20000008;
inline constexpr uint32_t GSM_NO_PROMPT = 0x10000008;
inline constexpr uint32_t GSM_NO_FINAL_OK = 0x10000009;

// Sends an AT command (on a port with carrier) and collects its answer lines: those beginning with
// the command's information prefix ("+CREG:" for "AT+CREG?") go, without the prefix, to `info`;
// all others to `all`. True as soon as information arrived; false when "OK" or "ERROR" ended the
// answer without it, or after 2000 ms.
bool at_query(sioObj& modem, const char* command, MemQ& info, MemQ& all);

// Opens the port (automatic speed); `speed` gets the speed found or -1. pin and op may be null.
uint32_t gsm_modem_detect(sioAutoObj& port, int& speed, const char* pin, const char* op);

uint32_t gsm_sms_prepare(sioObj& port, const char* number, const char* text, bool text_mode);
// The senders take a valid number without "+" and the converted text (gsm_convert_text).
uint32_t gsm_sms_send_text(sioObj& port, const char* number, std::string_view codes);
uint32_t gsm_sms_send_pdu(sioObj& port, const char* number, std::string_view codes);
