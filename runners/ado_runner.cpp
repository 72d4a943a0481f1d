#include "runners/ado_runner.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "monitors/db_connstr.h"
#include "monitors/db_probe.h"
#include "runners/runner_common.h"

namespace {

constexpr uint64_t owner_id = 1;
uint64_t g_credential_id = 0;
uint64_t g_owner_key = 0;

int own_owner(uint64_t credential_id, uint64_t* key) {
  if (credential_id != g_credential_id) return 9;
  *key = g_owner_key;
  return 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view take_line(std::string_view& rest) {
  const size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

bool ado_runner_decode_field(std::string_view field, uint64_t key, secret_text& out) {
  std::vector<char> bytes;
  bytes.reserve(field.size() / 2);
  for (size_t i = 0; i + 1 < field.size(); i += 2) {
    const int hi = hex_digit(field[i]), lo = hex_digit(field[i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes.push_back(static_cast<char>(hi << 4 | lo));
  }
  const bool ok = bytes.empty() || scramble_bytes(bytes.data(), bytes.size(), key);
  out = ok ? secret_text(bytes.data(), bytes.size()) : secret_text();
  secret_fill_ff(bytes.data(), bytes.size());
  return ok;
}

bool ado_runner_split_fields(std::string_view input, std::string_view& user, std::string_view& password) {
  if (input.empty()) return false;
  user = take_line(input);
  password = take_line(input);
  return true;
}

void ado_runner_install_credential(uint64_t id, const secret_text& user, const secret_text& password) {
  std::random_device random;
  g_owner_key = (uint64_t(random()) << 32) | random();
  g_credential_id = id;
  auto store = std::make_unique<credstore>();
  credstore_entry* entry = nullptr;
  credstore_add(store.get(), &entry, id, owner_id, 0x20);
  credstore_set_secret(entry, 0, user.c_str(), uint32_t(user.size()), g_owner_key, nullptr);
  credstore_set_secret(entry, 1, password.c_str(), uint32_t(password.size()), g_owner_key, nullptr);
  credstore_set_current(std::move(store));
  cred_access_set_owner_resolver(own_owner);
}

bool ado_runner_credential(xml_obj* record, std::string_view input) {
  xml_obj* nv = xml_find_child(record, "nv");
  xml_obj* cred = nv ? xml_find_child(nv, "cred") : nullptr;
  std::string_view user_field, password_field;
  if (!ado_runner_split_fields(input, user_field, password_field)) {
    if (cred) xml_free(cred);
    return true;
  }
  const uint64_t id = uint64_t(mon_monitoring_cred_id(cred));
  secret_text user, password;
  if (!ado_runner_decode_field(user_field, id, user) || !ado_runner_decode_field(password_field, id, password))
    return false;
  ado_runner_install_credential(id, user, password);
  return true;  // the texts are wiped as they go
}

int ado_runner_main(int argc, char** argv, std::string_view input) {
  if (argc < 2) {
    std::printf("%s", ado_runner_no_arguments);
    std::fflush(stdout);
    return 1;
  }
  uint32_t type_id = 0;
  xml_ptr record = runner_load_monitor(runner_monitor_id(argv[1]), type_id);
  // The designed lines go to the service; standard error tells a person which monitor and why.
  if (!record) {
    std::printf("%s", ado_runner_no_record);
    std::fflush(stdout);
    runner_say_no_monitor("kxext_ado", runner_monitor_id(argv[1]));
    return 1;
  }
  if (type_id != 207 && type_id != 208) {
    std::printf("%s", ado_runner_wrong_type);
    std::fflush(stdout);
    std::fprintf(stderr, "kxext_ado: monitor %lld is not a database monitor (type %u)\n",
                 static_cast<long long>(runner_monitor_id(argv[1])), type_id);
    return 1;
  }
  const int32_t maxtest = int32_t(std::strtol(xml_get_text(record.get(), "maxtest", "300"), nullptr, 10));
  monitor_result_buffer result;
  if (!ado_runner_credential(record.get(), input)) {
    // The fields could not be unscrambled: the test cannot log on as it was asked to.
    result.set_outcome(false, 116);
  } else if (type_id == 208) {
    mon_adoux_runner_test(record.get(), maxtest, result);
  } else {
    mon_ado_runner_test(record.get(), maxtest, result);
  }
  std::fputs(runner_result_lines(result).c_str(), stdout);
  return runner_answer_sent("kxext_ado");
}

std::string ado_runner_read_input() {
  std::string text;
  if (::isatty(0)) return text;
  constexpr size_t limit = 65536;
  text.reserve(4096);
  char chunk[4096];
  while (text.size() < limit) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0) break;
    // Grow by hand so that no copy of the secrets is left behind unwiped in a freed buffer.
    if (text.size() + size_t(n) > text.capacity()) {
      std::string bigger;
      bigger.reserve(std::min(limit, 2 * (text.size() + size_t(n))));
      bigger.append(text);
      secret_fill_ff(text.data(), text.size());
      text.swap(bigger);
    }
    text.append(chunk, std::min(size_t(n), limit - text.size()));
  }
  secret_fill_ff(chunk, sizeof chunk);
  return text;
}
