#include "restore/restore_archive.h"

#include "base/digest.h"
#include "base/memq.h"
#include "base/secret.h"
#include "base/xml.h"
#include "config/config_backup.h"
#include "config/record_file.h"
#include "platform/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kxrestore {

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint64_t le64(const std::vector<uint8_t>& b, size_t at) { return le32(b, at) | (static_cast<uint64_t>(le32(b, at + 4)) << 32); }

std::string text_field(const std::vector<uint8_t>& b, size_t at, size_t size) {
  const char* p = reinterpret_cast<const char*>(b.data() + at);
  return std::string(p, strnlen(p, size));
}

// A name as the screen and the log may show it: a damaged table's control bytes would steer the
// terminal.
std::string shown(std::string n) {
  for (char& c : n)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return n;
}

bool plain_name(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\\') == std::string::npos;
}

// Why an entry's bytes cannot be what its kind says ("" when they can).
std::string undecodable(const backup_archive& a, const archive_entry& e) {
  if (e.type == config_backup_kind_state || e.type == config_backup_kind_credentials)
    return {};  // state bytes are opaque; the credentials entry needs the password (checked on restore)
  MemQ q;
  q.append(a.bytes.data() + e.offset, e.length);
  if (e.type == config_backup_kind_config_xml) {
    if (!memq_scramble(q, config_file_key)) return "it cannot be unscrambled";
    xml_ptr tree(xml_parse(q.read_string().c_str()));
    return tree ? "" : "it is not valid XML";
  }
  const char* error = nullptr;
  uint32_t type = 0;
  xml_ptr tree = config_decode_object_file(q, nullptr, &type, &error);
  if (!tree) return error ? error : "it cannot be read";
  if (type != e.type) return "its kind differs from the entry table's";
  return {};
}

// Format versions a later release may write; a larger number is a damaged field.
constexpr uint32_t kNewestFutureVersion = 15;

bool printable_name(const std::vector<uint8_t>& b, size_t at) {
  for (size_t i = at; i < at + 32; ++i) {
    if (b[i] == 0) return true;
    if (b[i] < 0x20 || b[i] == 0x7F) return false;
  }
  return false;  // no terminator in its field
}

// Why a header field lies outside what any writer puts there ("" when all are sane).
std::string header_out_of_range(const std::vector<uint8_t>& b, const backup_archive& a) {
  constexpr uint64_t kYear2000 = 946684800;
  const uint64_t latest = static_cast<uint64_t>(std::time(nullptr)) + 7 * 86400;  // clocks of two machines differ
  if (a.version > 1) return "holds the format version " + std::to_string(a.version) + ", which no Kestrix writes";
  if (a.written < kYear2000 || a.written > latest)
    return "holds the backup time " + std::to_string(a.written) + " (seconds since 1970), before 2000 or in the future";
  if ((a.product >> 16) == 0 || (a.product >> 16) > 30 || ((a.product >> 8) & 0xFF) != 0 || (a.product & 0xFF) > 30)
    return "holds the product version 0x" + [&] {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", a.product);
      return std::string(hex);
    }() + ", which no Kestrix has";
  if (a.build > 99999) return "holds the build number " + std::to_string(a.build) + ", which no Kestrix has";
  if (!printable_name(b, 36)) return "holds a credential name that is not text";
  if (!printable_name(b, 68)) return "holds a server name that is not text";
  return {};
}

}  // namespace

bool read_backup_archive(const std::string& path, backup_archive& out, std::string& why) {
  out = backup_archive();
  // Only a regular file is opened: a pipe or a device would block the open or the read.
  struct stat st {};
  if (::stat(platform::native_path(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    why = "1:[" + path + "] is not a regular file, so it is no backup. Nothing was restored.\r\n";
    return false;
  }
  MemQ file;
  if (!config_backup_read_file(path, file, nullptr)) {
    why = "1:Could not create file [" + path + "] unable to restore this file.\r\n";
    return false;
  }
  std::vector<uint8_t>& b = out.bytes;
  b.resize(file.count());
  file.peek(b.data(), file.count(), 0);
  const std::string nothing = " Nothing was restored.\r\n";
  const uint64_t size = b.size();
  if (size < config_backup_header_size) {
    why = "1:The file [" + path + "] is not a whole Kestrix backup: it holds " + std::to_string(size) +
          " bytes, fewer than a backup's header. It was cut short or is not a backup." + nothing;
    return false;
  }
  if (le32(b, 0) != config_backup_magic1 || le32(b, 4) != config_backup_magic2) {
    why = "1:The file [" + path + "] is not a Kestrix backup file: it does not begin with a backup's marks." + nothing;
    return false;
  }
  out.written = le64(b, 8);
  out.version = le32(b, 16);
  out.product = le32(b, 20);
  out.build = le32(b, 24);
  const std::string header_damaged = "1:The backup file [" + path + "] is damaged: its header ";
  // The header's own digest; a backup of an earlier version has none, and its fields are only
  // checked against their ranges (below).
  const bool digested = std::any_of(b.begin() + config_backup_header_digest_at,
                                    b.begin() + config_backup_header_digest_at + 16, [](uint8_t c) { return c != 0; });
  if (digested) {
    MD5 head;
    head.update(b.data(), config_backup_header_digest_at);
    head.finalize();
    if (std::memcmp(head.digest().data(), b.data() + config_backup_header_digest_at, 16) != 0) {
      why = header_damaged + "does not match its own checksum." + nothing;
      return false;
    }
  }
  if (out.version >= 2 && out.version <= kNewestFutureVersion) {
    why = "1:The version of the Kestrix backup file is not supported as it is from a more recent version of "
          "Kestrix.\r\n";
    return false;
  }
  if (const std::string bad = header_out_of_range(b, out); !bad.empty()) {
    why = header_damaged + bad + "." + nothing;
    return false;
  }
  const uint64_t table = le32(b, 28), table_size = le32(b, 32);
  if (table + table_size > size) {
    why = "1:The backup file [" + path + "] is incomplete: it holds " + std::to_string(size) +
          " bytes, but its entry table ends at byte " + std::to_string(table + table_size) +
          ". It was cut short or its header is damaged." + nothing;
    return false;
  }
  if (table < config_backup_header_size || table + table_size != size || table_size % config_backup_record_size) {
    why = "1:The backup file [" + path + "] is damaged: its entry table (" + std::to_string(table_size) +
          " bytes at byte " + std::to_string(table) + ") does not fit the file's " + std::to_string(size) + " bytes." +
          nothing;
    return false;
  }
  MD5 md5;
  md5.update(b.data() + config_backup_header_size, size - config_backup_header_size);
  md5.finalize();
  // Damaged contents are refused whole; the entry the damage shows in, when one does, is named.
  const bool digest_matches = std::memcmp(md5.digest().data(), b.data() + 100, 16) == 0;
  const std::string mismatch = "1:The backup file [" + path + "] is damaged: its contents do not match the checksum "
                               "in its header";
  out.credential = text_field(b, 36, 32);
  out.server = text_field(b, 68, 32);
  for (uint64_t at = table; at < size; at += config_backup_record_size) {
    archive_entry e;
    e.time = le64(b, at);
    e.offset = le32(b, at + 8);
    e.length = le32(b, at + 12);
    e.type = le32(b, at + 16);
    e.name = text_field(b, at + 24, 128);
    const std::string which = "entry " + std::to_string(out.entries.size() + 1) + " [" + shown(e.name) + "]";
    auto refuse = [&](const std::string& fault) {
      why = (digest_matches ? "1:The backup file [" + path + "] is damaged: its " + which + " "
                            : mismatch + "; the damage shows in its " + which + ", which ") +
            fault + "." + nothing;
      return false;
    };
    // With the checksum broken, a record of the table that makes no sense is the damage itself:
    // its name and bounds are not the backup's.
    const bool sane = e.offset >= config_backup_header_size && static_cast<uint64_t>(e.offset) + e.length <= table &&
                      plain_name(e.name) && shown(e.name) == e.name;
    if (!digest_matches && !sane) {
      why = mismatch + "; its entry table is damaged at entry " + std::to_string(out.entries.size() + 1) + "." + nothing;
      return false;
    }
    if (e.offset < config_backup_header_size || static_cast<uint64_t>(e.offset) + e.length > table)
      return refuse("lies outside the file's data");
    if (!plain_name(e.name)) return refuse("is not a plain file name and would be written outside its folder");
    if (const std::string bad = undecodable(out, e); !bad.empty() && e.type == 0) {
      e.unreadable = true;  // kept as the writer found it; the restore passes it over
    } else if (!bad.empty()) {
      return refuse("cannot be read (" + bad + ")");
    }
    out.entries.push_back(std::move(e));
  }
  if (!digest_matches) {
    why = mismatch + " (the damage lies where no check of a single entry finds it)." + nothing;
    out.entries.clear();
    return false;
  }
  return true;
}

}  // namespace kxrestore
