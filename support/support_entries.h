// The pieces of the support file that describe one file: the entry line (name, attribute letters,
// last write as an RFC 1123 date, size, extra text), the CRC text of a program file (CRC-64,
// reflected ISO polynomial, register from 0, only below 8 MiB) and the Base64 content block (lines
// of one blank and at most 72 characters). Everything ends with CR LF. Stateless; any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

class MemQ;

namespace support {

// Facts of a file as the entry line writes them.
struct file_facts {
  uint32_t attributes = 0;   // Windows attribute bits
  uint64_t last_write = 0;   // FILETIME
  int64_t size = 0;
};

// The facts of a file (designed path), or nothing when it cannot be opened or read.
std::optional<file_facts> read_file_facts(const std::string& path);
// The whole content of a file, or nothing when it cannot be opened for reading.
std::optional<std::string> read_file_content(const std::string& path);

// "Fri, 05 Mar 2021 07:04:09 GMT" for a UTC calendar time.
std::string format_rfc1123_date(const std::tm& utc);
// "c", "e", "h", "r", "s" in that order for the set bits.
std::string attribute_letters(uint32_t attributes);

// Appends "// File[named(<name>)" + information part (when facts are given) + extra + "]\r\n".
void write_file_entry(MemQ& out, const std::optional<file_facts>& facts, const std::string& name,
                      const std::string& extra = {});
// " ver(<major>.<minor>.<patch>.<build>)" from the version note our programs carry; empty when the
// content is missing or has no such note.
std::string describe_version(const std::optional<std::string>& content);
// " buildid(<hex>)" from the build-id note the linker writes into a program (a digest of its
// contents, for programs of any size); empty when there is none.
std::string describe_build_id(const std::optional<std::string>& content);
// " crc(<hex>)": 0 when the content is missing or 8 MiB (0x800000 bytes) or more.
std::string describe_crc(const std::optional<std::string>& content);
// The Base64 lines of a content (nothing for an empty one).
void write_content_block(MemQ& out, const std::string& content);

}  // namespace support
