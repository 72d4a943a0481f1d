#include "base/zip.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/inflate.h"
#include "peer_process.h"

namespace {

std::string slurp(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void spit(const std::string& f, const std::string& data) { std::ofstream(f, std::ios::binary) << data; }

// Output of a program (stdout and stderr), and whether it exited with 0.
std::pair<bool, std::string> run(const std::vector<std::string>& argv, const std::string& input = "") {
  peer_process p(argv, true);
  p.write(input);
  p.close_stdin();
  std::string out = p.read_all();
  return {p.wait_exit() == 0, out};
}

std::string text_data(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the log\r\n";
  s.resize(n);
  return s;
}

std::vector<std::string> py(const std::string& code, std::vector<std::string> args) {
  auto a = python_args(code);
  a.insert(a.end(), args.begin(), args.end());
  return a;
}

class ZipArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_zip_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Reads an entry through find_entry and (for method 8) the inflate reader, in pieces of `piece`.
  static std::string read_entry(zip_archive& z, const char* name, uint32_t piece = 1 << 20) {
    uint32_t off = 0;
    zip_local_header h;
    if (!z.find_entry(name, off, h) || h.signature != 0x04034B50) return "<not found>";
    if (!z.source->seek_relative(h.name_length + h.extra_length)) return "<seek>";
    std::string out, buf(piece, '\0');
    if (h.method == 0) {
      out.resize(h.compressed_size);
      if (h.compressed_size && z.source->read(out.data(), h.compressed_size) != h.compressed_size) return "<short>";
      return out;
    }
    zfile_obj_read r;
    if (h.compressed_size == 0 || !r.open(z.source, h.compressed_size, h.crc32)) return "<open>";
    for (uint32_t n; (n = r.read(buf.data(), piece)) > 0;) out.append(buf.data(), n);
    if (out.size() != h.uncompressed_size || r.failed()) return "<inflate>";
    return out;
  }

  std::string dir_;
};

TEST_F(ZipArchive, WrittenArchivesPassUnzipAndPythonWithTheHeaderValues) {
  spit(path("empty.log"), "");
  std::string big = text_data(300000);
  spit(path("Service.log"), big);
  // A known modification time, so that the DOS time can be compared.
  struct timespec ts[2] = {{1700000001, 0}, {1700000001, 0}};
  utimensat(AT_FDCWD, path("Service.log").c_str(), ts, 0);

  {
    zip_archive z;
    ASSERT_TRUE(z.file.open(path("logs.zip"), file_obj::hint_random, file_obj::mode_open_read_write, 0));
    file_obj a, b;
    ASSERT_TRUE(a.open(path("empty.log"), 0, file_obj::mode_read, file_obj::share_read));
    ASSERT_TRUE(b.open(path("Service.log"), 0, file_obj::mode_read, file_obj::share_read));
    EXPECT_EQ(z.add_file(a, "empty.log"), zip_ok);
    EXPECT_EQ(z.add_file(b, "Service.log"), zip_ok);
    EXPECT_EQ(z.entry_count(), 2u);
    EXPECT_TRUE(z.has_entry("SERVICE.LOG"));
  }
  auto [ok, out] = run({"unzip", "-t", path("logs.zip")});
  EXPECT_TRUE(ok) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;

  // The entry written second starts right after the first: 30 + name + compressed size.
  std::string expected_offset = std::to_string(30 + 9 + 2);  // an empty deflate stream is 2 bytes
  auto [pok, pout] = run(py(
      "import zipfile,sys,time\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "print('testzip', z.testzip())\n"
      "for i in z.infolist():\n"
      "  print(i.filename, i.create_version, i.extract_version, i.compress_type, hex(i.external_attr),\n"
      "        i.internal_attr, i.flag_bits, i.header_offset, i.file_size)\n"
      "print('time', z.getinfo('Service.log').date_time == time.localtime(1700000000)[:6])  # two-second steps\n"
      "print('same', z.read('Service.log') == open(sys.argv[2],'rb').read())\n",
      {path("logs.zip"), path("Service.log")}));
  EXPECT_TRUE(pok) << pout;
  EXPECT_EQ(pout,
            "testzip None\n"
            "empty.log 20 20 8 0x81b60020 1 0 0 0\n"
            "Service.log 20 20 8 0x81b60020 1 0 " + expected_offset + " 300000\n"
            "time True\n"
            "same True\n");

  // Reopened, found ignoring case, read back in pieces, and extended.
  zip_archive z;
  ASSERT_TRUE(z.file.open(path("logs.zip"), file_obj::hint_random, file_obj::mode_read_write, 0));
  z.source = &z.file;
  int code = -1;
  ASSERT_TRUE(z.open_directory(code));
  EXPECT_EQ(code, zip_ok);
  EXPECT_EQ(z.entry_count(), 2u);
  for (uint32_t piece : {1u, 100u, 40000u, 1u << 20}) EXPECT_TRUE(read_entry(z, "service.LOG", piece) == big) << piece;
  EXPECT_EQ(read_entry(z, "EMPTY.log"), "");
  EXPECT_EQ(read_entry(z, "missing.log"), "<not found>");
  spit(path("third.txt"), "third");
  file_obj c;
  ASSERT_TRUE(c.open(path("third.txt"), 0, file_obj::mode_read, file_obj::share_read));
  EXPECT_EQ(z.add_file(c, "third.txt"), zip_ok);
  EXPECT_EQ(read_entry(z, "third.txt"), "third");
  auto [ok3, out3] = run({"unzip", "-t", path("logs.zip")});
  EXPECT_TRUE(ok3) << out3;
  EXPECT_NE(out3.find("third.txt"), std::string::npos) << out3;
}

TEST_F(ZipArchive, ArchivesOfTheZipProgramAreRead) {
  spit(path("a.txt"), text_data(70000));
  spit(path("b.bin"), std::string(5000, '\x7f'));
  spit(path("c.txt"), "stored entry");
  std::string comment(100, 'c');
  // Several entries, one stored, and a 100-byte comment: the end record is found by the search.
  ASSERT_TRUE(run({"sh", "-c", "cd " + dir_ + " && zip -q -9 one.zip a.txt b.bin && zip -q -0 one.zip c.txt"}).first);
  ASSERT_TRUE(run({"zip", "-q", "-z", path("one.zip")}, comment + "\n.\n").first);
  // Written to a pipe, zip uses data descriptors (sizes after the data).
  ASSERT_TRUE(run({"sh", "-c", "cd " + dir_ + " && zip -q - a.txt c.txt > stream.zip"}).first);
  for (const char* archive : {"one.zip", "stream.zip"}) {
    zip_archive z;
    file_obj f;
    ASSERT_TRUE(f.open(path(archive), 1, file_obj::mode_read, file_obj::share_read));
    z.source = &f;
    int code = -1;
    ASSERT_TRUE(z.open_directory(code)) << archive << " " << code;
    EXPECT_EQ(read_entry(z, "a.txt", 333), slurp(path("a.txt"))) << archive;
    EXPECT_EQ(read_entry(z, "C.TXT"), "stored entry") << archive;
    if (std::string(archive) == "one.zip") {
      EXPECT_EQ(z.entry_count(), 3u);
      EXPECT_GT(f.size() - z.end_record_offset(), 22u + 99u);
      EXPECT_EQ(read_entry(z, "b.bin", 1), std::string(5000, '\x7f'));
    }
  }
}

// zip_entry_copy over archives in memory: the zip program's deflated and stored entries (also with
// data descriptors), in pieces of at most one block; a flipped CRC, a sink that refuses, a missing
// entry and an entry whose data would run past the archive give false.
TEST_F(ZipArchive, EntryCopyReadsArchivesInMemory) {
  spit(path("a.txt"), text_data(100000));
  spit(path("c.txt"), "stored entry");
  ASSERT_TRUE(run({"sh", "-c", "cd " + dir_ + " && zip -q -9 one.zip a.txt && zip -q -0 one.zip c.txt"}).first);
  ASSERT_TRUE(run({"sh", "-c", "cd " + dir_ + " && zip -q - a.txt c.txt > stream.zip"}).first);
  auto copy = [](std::string bytes, const char* name, std::string& out, bool refuse = false) {
    file_mem mem;
    if (!mem.open(bytes.data(), uint32_t(bytes.size()))) return false;
    zip_archive z;
    z.source = &mem;
    int code = 0;
    if (!z.open_directory(code)) return false;
    out.clear();
    return zip_entry_copy(z, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), name,
                          [&](const void* p, uint32_t n) {
                            EXPECT_LE(n, zip_entry_block);
                            out.append(static_cast<const char*>(p), n);
                            return !refuse;
                          });
  };
  std::string out;
  for (const char* archive : {"one.zip", "stream.zip"}) {
    const std::string bytes = slurp(path(archive));
    EXPECT_TRUE(copy(bytes, "A.TXT", out)) << archive;
    EXPECT_EQ(out, slurp(path("a.txt"))) << archive;
    EXPECT_TRUE(copy(bytes, "c.txt", out)) << archive;
    EXPECT_EQ(out, "stored entry") << archive;
    EXPECT_FALSE(copy(bytes, "missing.txt", out));
    EXPECT_FALSE(copy(bytes, "a.txt", out, true));
  }
  std::string bytes = slurp(path("one.zip"));
  std::string bad_crc = bytes;
  bad_crc[14] = char(bad_crc[14] ^ 1);  // the first entry's local header
  EXPECT_FALSE(copy(bad_crc, "a.txt", out));
  std::string too_long = bytes;
  too_long[18] = too_long[19] = too_long[20] = '\x7f';  // a compressed size past the archive
  EXPECT_FALSE(copy(too_long, "a.txt", out));
}

TEST_F(ZipArchive, BrokenArchivesGiveTheirCodes) {
  ASSERT_TRUE(run(py("import zipfile,sys\n"
                     "z=zipfile.ZipFile(sys.argv[1],'w'); z.writestr('x.txt','x'*100); z.writestr('y.txt','y'); z.close()\n",
                     {path("good.zip")}))
                  .first);
  std::string good = slurp(path("good.zip"));
  size_t end = good.size() - 22;
  auto patched = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* what;
    std::string data;
    int code;
  } cases[] = {
      {"short", "PK\5\6", zip_no_end_record},
      {"no end record", std::string(1000, 'z'), zip_no_end_record},
      {"two disks", patched(end + 4, std::string("\1\0", 2)), zip_unsupported},
      {"directory disk", patched(end + 6, std::string("\1\0", 2)), zip_unsupported},
      {"counts differ", patched(end + 8, std::string("\1\0", 2)), zip_unsupported},
      {"directory outside", patched(end + 16, std::string("\xff\xff\0\0", 4)), zip_bad_directory},
      {"directory too large", patched(end + 12, std::string("\0\0\x50\0", 4)), zip_bad_directory},
      {"headers run out", patched(end + 8, std::string("\3\0\3\0", 4)), zip_unsupported},
      {"bad header", patched(good.find("PK\1\2"), "PK\1\3"), zip_unsupported},
  };
  for (const auto& c : cases) {
    spit(path("bad.zip"), c.data);
    file_obj f;
    ASSERT_TRUE(f.open(path("bad.zip"), 1, file_obj::mode_read, file_obj::share_read));
    zip_archive z;
    z.source = &f;
    int code = -1;
    EXPECT_FALSE(z.open_directory(code)) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_FALSE(z.has_entry("x.txt")) << c.what;
  }
  zip_archive none;
  int code = -1;
  EXPECT_FALSE(none.open_directory(code));
}

TEST_F(ZipArchive, AddingRefusesBadArgumentsAndKeepsTheArchiveReadable) {
  spit(path("a.txt"), "aaaa");
  zip_archive z;
  file_obj a;
  ASSERT_TRUE(a.open(path("a.txt"), 0, file_obj::mode_read, file_obj::share_read));
  EXPECT_EQ(z.add_file(a, "a.txt"), zip_not_open);
  ASSERT_TRUE(z.file.open(path("x.zip"), 1, file_obj::mode_open_read_write, 0));
  EXPECT_EQ(z.add_file(a, nullptr), zip_bad_argument);
  EXPECT_EQ(z.add_file(a, ""), zip_bad_argument);
  EXPECT_EQ(z.add_file(a, std::string(4096, 'n').c_str()), zip_bad_argument);  // the reader would skip it
  file_obj closed;
  EXPECT_EQ(z.add_file(closed, "a.txt"), zip_bad_argument);
  EXPECT_EQ(z.add_file(a, "a.txt"), zip_ok);
  // A source that cannot be read: the entry fails and the directory is rewritten where it began.
  file_obj noread;
  ASSERT_TRUE(noread.open(path("a.txt"), 0, file_obj::mode_write, 0));
  EXPECT_EQ(z.add_file(noread, "b.txt"), zip_add_failed);
  EXPECT_FALSE(z.has_entry("b.txt"));
  EXPECT_EQ(z.entry_count(), 1u);
  auto [ok, out] = run({"unzip", "-t", path("x.zip")});
  EXPECT_TRUE(ok) << out;
  EXPECT_EQ(std::filesystem::file_size(path("x.zip")), size_t(z.end_record_offset()) + 22);
}

TEST(Inflate, CrcMismatchAndCorruptDataFail) {
  MemQ in, out;
  std::string data = text_data(100000);
  in.append(data);
  uint32_t crc = 0;
  ASSERT_TRUE(deflate_memq(in, out, crc));
  EXPECT_TRUE(in.empty());
  std::string packed = out.to_string();
  auto inflate_all = [&](const std::string& bytes, std::optional<uint32_t> want, bool& failed) {
    file_mem m;
    m.open(bytes.data(), uint32_t(bytes.size()));
    zfile_obj_read r;
    EXPECT_TRUE(r.open(&m, bytes.size(), want));
    std::string got(200000, '\0');
    got.resize(r.read(got.data(), uint32_t(got.size())));
    EXPECT_EQ(r.read(got.data(), 10), 0u);
    failed = r.failed();
    return got;
  };
  bool failed = true;
  EXPECT_TRUE(inflate_all(packed, crc, failed) == data);
  EXPECT_FALSE(failed);
  EXPECT_LT(inflate_all(packed, crc ^ 1, failed).size(), data.size());
  EXPECT_TRUE(failed);
  std::string corrupt = packed;
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;
  EXPECT_NE(inflate_all(corrupt, crc, failed), data);
  EXPECT_TRUE(failed);
  EXPECT_LT(inflate_all(packed.substr(0, packed.size() / 2), std::nullopt, failed).size(), data.size());
  EXPECT_TRUE(failed);

  file_mem m;
  m.open(packed.data(), uint32_t(packed.size()));
  zfile_obj_read r;
  EXPECT_FALSE(r.open(nullptr, 10));
  EXPECT_FALSE(r.open(&m, 0));
  ASSERT_TRUE(r.open(&m, packed.size()));
  EXPECT_FALSE(r.open(&m, packed.size()));  // already open
  EXPECT_EQ(r.write("x", 1), 0u);
  EXPECT_TRUE(r.seek_relative(99990));
  char tail[20];
  EXPECT_EQ(r.read(tail, 20), 10u);
  EXPECT_EQ(std::string(tail, 10), data.substr(99990));
  EXPECT_FALSE(r.seek_relative(1));
  EXPECT_TRUE(r.ended());
}

TEST(Inflate, DeflateMemqAgainstPythonZlib) {
  char tmpl[] = "/tmp/kx_defl_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  const size_t sizes[] = {0, 1, 4080, 250000};
  std::string expected;
  std::vector<std::string> args;
  for (size_t i = 0; i < 4; ++i) {
    MemQ in(1000), out;
    std::string data = text_data(sizes[i]);
    in.append(data);
    uint32_t crc = 1;
    ASSERT_TRUE(deflate_memq(in, out, crc));
    EXPECT_EQ(in.count(), 0u);
    if (sizes[i] == 0) {
      EXPECT_EQ(crc, 0u);
      EXPECT_EQ(out.to_string(), std::string("\3\0", 2));
    }
    spit(dir + "/d" + std::to_string(i), out.to_string());
    spit(dir + "/p" + std::to_string(i), data);
    args.push_back(dir + "/d" + std::to_string(i));
    args.push_back(dir + "/p" + std::to_string(i));
    expected += "True " + std::to_string(crc) + "\n";
  }
  auto [ok, res] = run(py("import zlib,sys\n"
                          "for i in range(1,len(sys.argv),2):\n"
                          "  d=zlib.decompress(open(sys.argv[i],'rb').read(), -15)\n"
                          "  print(d == open(sys.argv[i+1],'rb').read(), zlib.crc32(d))\n",
                          args));
  EXPECT_TRUE(ok) << res;
  EXPECT_EQ(res, expected);
  std::filesystem::remove_all(dir);
}

}  // namespace

TEST_F(ZipArchive, ArchivesMadeInMemoryPassUnzipPythonAndTheReader) {
  const std::string big = text_data(200000);
  zip_archive z;
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
           {"report.htm", big}, {"empty.js", ""}, {"img/1.png", std::string("\x89PNG\0\1", 6)}}) {
    MemQ q;
    q.append(data);
    EXPECT_EQ(z.add_queue(q, name.c_str(), 1700000001), zip_ok) << name;
    EXPECT_TRUE(q.empty());
  }
  MemQ empty;
  EXPECT_EQ(z.add_queue(empty, "", 0), zip_bad_argument);
  MemQ out;
  z.take_memory_archive(out);
  EXPECT_EQ(z.entry_count(), 0u);
  std::string bytes = out.to_string();
  spit(path("mem.zip"), bytes);
  auto [ok, uout] = run({"unzip", "-t", path("mem.zip")});
  EXPECT_TRUE(ok) << uout;
  auto [pok, pout] = run(py("import zipfile,sys,struct,time,zlib\n"
                            "d=open(sys.argv[1],'rb').read()\n"
                            "z=zipfile.ZipFile(sys.argv[1])\n"
                            "print('testzip', z.testzip())\n"
                            "e=struct.unpack('<IHHHHIIH', d[-22:])\n"
                            "print('end', e[3], e[4], e[5] + e[6] + 22 == len(d))\n"
                            "for i in z.infolist(): print(i.filename, i.file_size, i.CRC == zlib.crc32(z.read(i)))\n"
                            "print('time', z.getinfo('empty.js').date_time == time.localtime(1700000000)[:6])\n",
                            {path("mem.zip")}));
  EXPECT_TRUE(pok) << pout;
  EXPECT_EQ(pout,
            "testzip None\nend 3 3 True\nreport.htm 200000 True\nempty.js 0 True\nimg/1.png 6 True\ntime True\n");
  file_mem mem;
  ASSERT_TRUE(mem.open(bytes.data(), uint32_t(bytes.size())));
  zip_archive back;
  back.source = &mem;
  int code = -1;
  ASSERT_TRUE(back.open_directory(code));
  std::string copied;
  EXPECT_TRUE(zip_entry_copy(back, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "REPORT.HTM",
                             [&](const void* p, uint32_t n) {
                               copied.append(static_cast<const char*>(p), n);
                               return true;
                             }));
  EXPECT_EQ(copied, big);
}
