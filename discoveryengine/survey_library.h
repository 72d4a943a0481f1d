// The network-survey library the engine drives, as one C++ interface, and the blocks passed to it.
//
// StartAutodiscovery blocks on the discovery's worker thread until the survey has ended or its stop
// event was set; meanwhile the library may call the block's progress callback from its own threads
// (never after StartAutodiscovery has returned) and, before returning, leaves the topology text in
// the block. Implementations are thread-safe: discoveries run side by side.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event.h"

namespace vhd {

struct AddressRange {
  uint32_t start = 0;  // IPv4, network byte order
  uint32_t end = 0;
};

struct SurveyProgress {
  std::string path;  // the discovery file path as handed over (folder + file name)
  std::string main_status;
  std::string sub_status;
  int32_t main_level = 0, main_max = 0, sub_level = 0, sub_max = 0;
  int32_t snmp_sent = 0, snmp_received = 0, icmp_sent = 0, icmp_received = 0;
  int32_t subnets = 0, nodes = 0, routers = 0, switches = 0;
};

struct SurveyParameters {
  uint32_t search_flags = 0;
  uint32_t option_flags = 0;
  AddressRange first_range;
  uint32_t local_address = 0;  // network byte order
  std::vector<AddressRange> further_ranges;
  int32_t hops = 0;
  int32_t search_timeout = 0;
  int32_t snmp_timeout = 0;
  int32_t sip_socket = 0;
  std::array<std::optional<std::string>, 10> communities;      // empty entries absent
  std::array<std::optional<std::string>, 10> communities_v2c;
  uint32_t v3_list = 0;  // 0: none
  std::optional<std::string> logging_folder;
  std::optional<std::string> logging_app_name;
  uint32_t logging_flags = 0;
  std::string folder;     // ends with a backslash
  std::string file_name;
  uint32_t change_flags = 0;
  std::optional<std::string> topology;  // left by the library
  std::function<int32_t(const SurveyProgress&)> progress;
  std::unique_ptr<platform::event> stop;  // manual reset
};

// What DecodeSnmpSettings gives back (the pass phrases are never put into results).
struct DecodedSnmpSettings {
  int32_t version = 0;
  int32_t auth_level = 0;
  int32_t auth_type = 0;
  std::string user;
  std::string context;
  int32_t auth_key_local = 0;
  int32_t priv_type = 0;
  int32_t priv_key_local = 0;
};

class survey_library {
 public:
  virtual ~survey_library() = default;
  virtual int32_t StartAutodiscovery(SurveyParameters& block) = 0;
  // The change events of a discovery file; nullopt for none.
  virtual std::optional<std::string> GetEvents(const std::string& folder, const std::string& file, bool flush) = 0;
  virtual int32_t GetLastDiscoveryError(const std::string& file, const std::string& folder) = 0;
  virtual uint32_t CreateSnmpV3List() = 0;
  virtual bool AddSnmpV3Settings(uint32_t list, uint32_t flags, const std::string& user, const std::string& context,
                                 const std::string& auth_pass, const std::string& priv_pass) = 0;
  virtual void DestroySnmpV3List(uint32_t list) = 0;
  virtual bool DecodeSnmpSettings(const std::string& encoded, DecodedSnmpSettings& out) = 0;
};

}  // namespace vhd
