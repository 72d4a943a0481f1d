#include "service/alert_actions/comm_transcript_tree.h"

#include <cstdint>
#include <string>
#include <vector>

#include "clients/comm_transcript.h"
#include "config/result_text.h"

namespace {

struct entry {
  uint32_t time = 0, kind = 0;
  std::string data;
};

uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// Stops at a truncated entry rather than reading past the copy.
std::vector<entry> entries_of(const std::string& b) {
  std::vector<entry> out;
  size_t at = 0;
  while (b.size() - at >= 16) {
    const uint32_t n = le32(b, at + 8);
    if (b.size() - at - 16 < n) break;
    out.push_back({le32(b, at), le32(b, at + 4), b.substr(at + 16, n)});
    at += 16 + n;
  }
  return out;
}

const char* reason_of(uint32_t kind) {
  static const char* const names[] = {"Log Start", "Connect", "Connect Fail", "Disconnect",
                                      "Timeout",   "Recv",    "Sent",         "Log End"};
  return kind < 8 ? names[kind] : "??";
}

std::string hex_view(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

std::string text_view(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case ' ': out += "&nbsp;"; break;
      default: out += c > 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    if (i % 16 == 15 || i + 1 == bytes.size()) out += "<br>\r\n";
  }
  return out;
}

}  // namespace

bool comm_transcript_to_tree(const comm_transcript* transcript, xml_obj* log) {
  if (!transcript || !log) return false;
  comm_transcript_bytes_to_tree(transcript->bytes(), log);
  return true;
}

void comm_transcript_bytes_to_tree(const std::string& bytes_in, xml_obj* log) {
  if (!log) return;
  const std::vector<entry> list = entries_of(bytes_in);
  xml_set_value(log, "start", std::to_string(list.empty() ? 0 : list[0].time).c_str());
  for (size_t i = 1; i < list.size(); ++i) {
    xml_obj* line = xml_add_new_child(log, "line");
    xml_set_value(line, "time", std::to_string(list[i].time).c_str());
    xml_set_value(line, "reason", reason_of(list[i].kind));
    if (list[i].data.empty()) continue;
    std::string bytes = list[i].data;
    // A reply arrives in pieces as the reader wakes; pieces close together read as one.
    while (list[i].kind == COMM_RECV && i + 1 < list.size() && list[i + 1].kind == COMM_RECV &&
           list[i + 1].time - list[i].time < 30) {
      ++i;
      bytes += list[i].data;
    }
    xml_set_value(line, "left", text_view(bytes).c_str());
    xml_set_value(line, "right", hex_view(bytes).c_str());
  }
}

std::string comm_transcript_failure(const comm_transcript* transcript) {
  if (!transcript) return {};
  const std::vector<entry> list = entries_of(transcript->bytes());
  if (list.size() < 2) return {};
  const entry& last = list.back();
  if (last.kind != COMM_CONNECT_FAIL && last.kind != COMM_DISCONNECT && last.kind != COMM_TIMEOUT &&
      last.kind != COMM_LOG_END)
    return {};
  std::string bytes;
  for (unsigned char c : last.data)
    if (c >= 0x20 && c != 0x7F) bytes += char(c);
  return bytes.empty() ? std::string(reason_of(last.kind)) : std::string(reason_of(last.kind)) + ": " + bytes;
}

std::string comm_not_delivered_text(const std::string& failure) {
  const std::string text = monitor_result_text(301);
  return failure.empty() ? text : text + " (" + failure + ")";
}
