/*
 * Turns one file into the text pieces of a support file: its entry line, version, build id,
 * checksum and Base64 content. The read functions fetch facts or content as optionals, and the
 * describe functions turn content into short extras that begin with a blank, ready to be joined
 * and passed to write_file_entry. A missing file therefore needs no special path, since each step
 * accepts an empty optional. Version and build id both come from ELF notes found by one shared
 * parser.
 */
#include "support/support_entries.h"

#include "base/digest.h"
#include "base/memq.h"
#include "base/strutil.h"
#include "platform/file.h"
#include "platform/paths.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <iterator>

namespace support {

namespace {

constexpr uint32_t kCompressed = 0x800, kEncrypted = 0x4000, kHidden = 0x2, kReadOnly = 0x1, kSystem = 0x4;
constexpr int64_t kCrcLimit = 0x800000;

}  // namespace

std::optional<file_facts> read_file_facts(const std::string& path) {
  const int fd = platform::file_open(path, 0, 3, 0);
  if (fd < 0) return std::nullopt;
  platform::file_info info;
  const bool ok = platform::file_get_info(fd, info);
  // Closed before the result is looked at, so a failed query does not leak the descriptor.
  platform::file_close(fd);
  if (!ok) return std::nullopt;
  return file_facts{info.attributes, info.last_write_time, static_cast<int64_t>(info.size)};
}

std::optional<std::string> read_file_content(const std::string& path) {
  const int fd = platform::file_open(path, 1, 1, 0);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const int64_t n = platform::file_read(fd, buf, sizeof buf);
    // A read error ends the loop just as the end of the file does, and what was read up to then is
    // returned.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  platform::file_close(fd);
  return out;
}

// The names come from fixed tables, so the date stays English in any locale. The double modulo
// keeps an odd field inside its table: a tm_wday of -1 becomes 6, "Sat".
std::string format_rfc1123_date(const std::tm& t) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %d %02d:%02d:%02d GMT", days[(t.tm_wday % 7 + 7) % 7], t.tm_mday,
                months[(t.tm_mon % 12 + 12) % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// Other bits are ignored: 0x823 gives "chr".
std::string attribute_letters(uint32_t a) {
  std::string out;
  if (a & kCompressed) out += 'c';
  if (a & kEncrypted) out += 'e';
  if (a & kHidden) out += 'h';
  if (a & kReadOnly) out += 'r';
  if (a & kSystem) out += 's';
  return out;
}

// Without facts only the name and extra are written, as in "// File[named(a.txt)]". The name is
// not escaped.
void write_file_entry(MemQ& out, const std::optional<file_facts>& facts, const std::string& name,
                      const std::string& extra) {
  std::string line = "// File[named(" + name + ")";
  if (facts) {
    const timespec ts = platform::timespec_from_filetime(facts->last_write);
    std::tm utc{};
    const time_t secs = ts.tv_sec;
    ::gmtime_r(&secs, &utc);
    line += " attribs(" + attribute_letters(facts->attributes) + ")";
    line += " lastwrite(" + format_rfc1123_date(utc) + ")";
    line += " size(" + std::to_string(facts->size) + ")";
  }
  line += extra;
  line += "]\r\n";
  out.append(line);
}

namespace {

// Reads a little-endian number from its highest byte down: bytes 34 12 give 0x1234. It checks no
// bounds, so the caller must know that at + width lies inside b.
uint64_t le(const std::string& b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The description of the first note with that owner and type of a 64-bit little-endian ELF image,
// read through its section headers; every offset is checked against the image, so a damaged file
// just has no such note.
std::optional<std::string> elf_note(const std::string& b, std::string_view owner, uint64_t wanted) {
  if (b.size() < 64 || b.compare(0, 4, "\x7f" "ELF") != 0 || b[4] != 2 || b[5] != 1) return std::nullopt;
  const uint64_t shoff = le(b, 0x28, 8), shentsize = le(b, 0x3A, 2), shnum = le(b, 0x3C, 2);
  // Dividing the remaining bytes avoids a product that could overflow. The minimum of 64 bytes per
  // header makes the fixed field offsets read below valid.
  if (shentsize < 64 || shoff > b.size() || shnum > (b.size() - shoff) / shentsize) return std::nullopt;
  // The name in a note counts its terminating zero, so "GNU" is compared as 4 bytes.
  const std::string name = std::string(owner) + '\0';
  for (uint64_t i = 0; i < shnum; ++i) {
    const size_t sh = static_cast<size_t>(shoff + i * shentsize);
    if (le(b, sh + 4, 4) != 7) continue;  // SHT_NOTE
    const uint64_t off = le(b, sh + 0x18, 8), size = le(b, sh + 0x20, 8);
    if (off > b.size() || size > b.size() - off) continue;
    for (uint64_t at = off, end = off + size; end - at >= 12;) {
      const uint64_t namesz = le(b, at, 4), descsz = le(b, at + 4, 4), type = le(b, at + 8, 4);
      // Name and description are each padded to 4 bytes. A note with a 4-byte name and a 20-byte
      // description has its description at offset 16 and the next note at 36.
      const uint64_t name_at = at + 12, desc_at = name_at + ((namesz + 3) & ~uint64_t{3});
      if (desc_at > end || descsz > end - desc_at) break;
      if (type == wanted && namesz == name.size() && b.compare(name_at, name.size(), name) == 0)
        return b.substr(desc_at, descsz);
      at = desc_at + ((descsz + 3) & ~uint64_t{3});
      // The padding of a last note may reach past the section; without this stop, end - at would
      // wrap to a huge value.
      if (at > end) break;
    }
  }
  return std::nullopt;
}

// The four parts of the "Kestrix" type-1 note every program of the build carries.
std::optional<std::array<uint16_t, 4>> program_version(const std::string& b) {
  const auto d = elf_note(b, "Kestrix", 1);
  // Four little-endian 16-bit parts: 02 00 01 00 05 00 39 30 reads as 2.1.5.12345.
  if (!d || d->size() != 8) return std::nullopt;
  return std::array<uint16_t, 4>{static_cast<uint16_t>(le(*d, 0, 2)), static_cast<uint16_t>(le(*d, 2, 2)),
                                 static_cast<uint16_t>(le(*d, 4, 2)), static_cast<uint16_t>(le(*d, 6, 2))};
}

}  // namespace

std::string describe_version(const std::optional<std::string>& content) {
  const auto v = content ? program_version(*content) : std::nullopt;
  if (!v) return {};
  // The longest text, four parts of 65535, takes 29 characters and fits.
  char buf[48];
  std::snprintf(buf, sizeof buf, " ver(%u.%u.%u.%u)", unsigned{(*v)[0]}, unsigned{(*v)[1]}, unsigned{(*v)[2]},
                unsigned{(*v)[3]});
  return buf;
}

std::string describe_build_id(const std::optional<std::string>& content) {
  const auto id = content ? elf_note(*content, "GNU", 3) : std::nullopt;  // NT_GNU_BUILD_ID
  if (!id || id->empty()) return {};
  std::string out = " buildid(";
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : *id) {
    // The cast comes before the shift because a negative char would give a negative table index.
    out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kHex[static_cast<unsigned char>(c) & 15]);
  }
  return out + ")";
}

std::string describe_crc(const std::optional<std::string>& content) {
  uint64_t crc = 0;
  // Content at or over the limit is not hashed, so its entry reads " crc(0)", the same as for a
  // missing file.
  if (content && static_cast<int64_t>(content->size()) < kCrcLimit) crc = crc64_compute(content->data(), content->size());
  char buf[32];
  std::snprintf(buf, sizeof buf, " crc(%" PRIx64 ")", crc);
  return buf;
}

void write_content_block(MemQ& out, const std::string& content) {
  if (content.empty()) return;
  const sz_ptr b64 = base64_encode(content.data(), static_cast<ptrdiff_t>(content.size()));
  const std::string text = b64.get() ? b64.get() : "";
  // 72 is a multiple of 4, so each full line decodes by itself to 54 bytes. A content of 100 bytes
  // gives 136 characters, in lines of 72 and 64.
  for (size_t i = 0; i < text.size(); i += 72) {
    out.append(" ");
    out.append(std::string_view(text).substr(i, 72));
    out.append("\r\n");
  }
}

}  // namespace support
