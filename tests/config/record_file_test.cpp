#include "config/record_batch.h"
#include "config/record_file.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/file_replace.h"
#include "base/xml.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "base/logger.h"
#include "harness/log_tap.h"
#include "harness/test_paths.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_file(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string fixture(const char* name) { return std::string(kx_test::test_data()) + "/" + name; }

// A reader written from the format's description alone, with OpenSSL doing MD5 and the scrambler's
// stream (AES-256-CTR, key SHA-256 of the little-endian 64-bit file key, zero IV): it shares no code
// with the record-file reader. Answers the body's XML text; "" when the file is not in the protected
// form or its digest does not match.
std::string independent_read(const std::string& file) {
  const std::string bytes = slurp(file);
  static const unsigned char magic[8] = {0x78, 0x00, 0x6D, 0x01, 0x6C, 0x02, 0x37, 0x03};
  if (bytes.size() < 24 || bytes.compare(0, 8, reinterpret_cast<const char*>(magic), 8) != 0) return "";
  const std::string body = bytes.substr(24);
  unsigned char md5[16];
  unsigned int md5_len = 0;
  EVP_Digest(body.data(), body.size(), md5, &md5_len, EVP_md5(), nullptr);
  if (md5_len != 16 || bytes.compare(8, 16, reinterpret_cast<const char*>(md5), 16) != 0) return "";

  const uint64_t file_key = 0x6B78636F6E666967ull;  // pinned: every program reading these files uses it
  unsigned char key_bytes[8], key[32];
  for (int i = 0; i < 8; ++i) key_bytes[i] = static_cast<unsigned char>(file_key >> (8 * i));
  unsigned int key_len = 0;
  EVP_Digest(key_bytes, 8, key, &key_len, EVP_sha256(), nullptr);
  const unsigned char iv[16] = {};
  std::string plain(body.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, iv);
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                    reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
  EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  plain.resize(static_cast<size_t>(n + tail));
  return plain;
}

struct RecordFileTest : ::testing::Test {
  std::string root;
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kxrec.XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    root = t;
    fs::create_directories(root + "/config");
    config_set_store_root(root);
  }
  void TearDown() override {
    config_set_store_root(".");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string native(const std::string& relative) const { return root + "/" + relative; }

  // A tree with the id, type id, an attribute, hidden values, escaping and nesting.
  static xml_ptr record_tree(int64_t id, const char* type_id) {
    xml_ptr t(xml_new());
    xml_add_value(t.get(), "@version", "2 \"quoted\"");
    xml_add_value(t.get(), "id", std::to_string(id).c_str());
    xml_add_value(t.get(), "typeid", type_id);
    xml_add_value(t.get(), ".hidden", "kept & hidden");
    xml_set_value_at_path(t.get(), "nv/ui/name", "Lab <1> \xc3\xa9");
    xml_set_value_at_path(t.get(), "nv/.state", "7");
    xml_add_value_at_path(t.get(), "members/id", "-3");
    xml_add_value_at_path(t.get(), "members/id", "4");
    return t;
  }
  static std::string text_of(const xml_obj* t) { return xml_to_string(t, "r", true, -1); }

  struct read_result {
    xml_ptr tree;
    int64_t id = 99;
    uint32_t type_id = 99;
    uint32_t monitor_type = 99;
    const char* error = "unset";
  };
  static read_result read(const std::string& path) {
    read_result r;
    r.tree = config_read_object_file(path, &r.id, &r.type_id, &r.error);
    return r;
  }
  static read_result read_mtemplate(const std::string& path) {
    read_result r;
    r.tree = config_read_mtemplate_file(path, &r.id, &r.type_id, &r.monitor_type, &r.error);
    return r;
  }
};

struct kind_case {
  uint32_t type_id;
  int64_t id;
  const char* file;  // below the store root
  const char* root;  // root element of the body
};

// Every kind that has a record file.
const kind_case kinds[] = {
    {0, 11, "config/monitors/11.x", "monitor"},
    {34, -12, "config/monitors/-12.x", "monitor"},
    {999999, 13, "config/monitors/13.x", "monitor"},
    {1000000, 14, "config/alerts/14.x", "alert"},
    {1999999, -15, "config/alerts/-15.x", "alert"},
    {3899990, 16, "config/alerts/16.x", "profile"},
    {3899969, 17, "config/groups/17.x", "group"},
    {3899971, 18, "config/groups/18.x", "group"},
    {3899973, 19, "config/groups/19.x", "group"},
    {3899997, -20, "config/groups/-20.x", "group"},
    {3899998, 21, "config/groups/21.x", "group"},
    {3899979, 22, "config/filters/22.x", "filter"},
    {3899983, 23, "config/reports/23.x", "report"},
    {3899992, 24, "config/reports/24.x", "report"},
    {3899959, 25, "config/rtemplates/25.x", "rtemplate"},
    {3899977, 26, "config/rtemplates/26.x", "rtemplate"},
    {3000006, 27, "config/mtemplates/27.x", nullptr},
    {3000007, 28, "config/mtemplates/28.x", nullptr},
    {3899967, 29, "config/dashboards/29.x", "dashboard"},
    {3899987, 30, "config/maints/30.x", "maint"},
    {3899989, 31, "config/cred/31.x", "cred"},
    {3899995, 32, "config/users/32.x", "user"},
    {3899996, 33, "config/users/33.x", "user"},
    {3899974, 34, "config/netscan/34.x", "misc"},
    {3899961, 35, "config/subnets.x", "misc"},
    {3899962, 36, "config/defdash_monitor.x", "dashboard"},
    {3899963, 37, "config/defdash_device.x", "dashboard"},
    {3899964, 38, "config/defdash_group.x", "dashboard"},
    {3899965, 39, "config/defdash_home.x", "dashboard"},
    {3899966, 40, "config/discovrecs.x", "misc"},
    {3899968, 41, "config/manageddevices.x", "misc"},
    {3899972, 42, "config/orphaned.x", "misc"},
    {3899978, 43, "config/quirks.x", "misc"},
    {3899980, 44, "config/internalmaint.x", "maint"},
    {3899981, 45, "config/networkscan.x", "misc"},
    {3899982, 46, "config/whiteboard.x", "misc"},
    {3899984, 47, "config/networklist.x", "misc"},
    {3899985, 48, "config/updatesettings.x", "misc"},
    {3899986, 49, "config/cgensettings.x", "misc"},
    {3899988, 50, "config/logsettings.x", "misc"},
    {3899999, -51, "config/serversettings.x", "misc"},
};

}  // namespace

TEST_F(RecordFileTest, EveryKindRoundTripsThroughItsFile) {
  for (const kind_case& k : kinds) {
    SCOPED_TRACE(k.type_id);
    const std::string type_text = std::to_string(k.type_id);
    xml_ptr tree = record_tree(k.id, type_text.c_str());
    const std::string expected = text_of(tree.get());
    ASSERT_TRUE(config_write_object_file(tree.get(), false, k.id));
    ASSERT_TRUE(tree);  // kept: free flag clear

    const std::string file = native(k.file);
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    const std::string path = config_record_path(k.type_id, k.id);
    std::string designed = root + "\\" + k.file;
    std::replace(designed.begin() + static_cast<std::ptrdiff_t>(root.size()), designed.end(), '/', '\\');
    EXPECT_EQ(path, designed);

    read_result r = read(path);
    ASSERT_TRUE(r.tree) << r.error;
    EXPECT_EQ(r.error, nullptr);
    EXPECT_EQ(r.id, k.id);
    EXPECT_EQ(r.type_id, k.type_id);
    EXPECT_EQ(text_of(r.tree.get()), expected);

    // The independent reader sees the same body under the kind's root element.
    const std::string body = independent_read(file);
    ASSERT_FALSE(body.empty());
    xml_ptr parsed(xml_parse(body.c_str()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(text_of(parsed.get()), expected);
    if (k.root) {
      EXPECT_EQ(body.rfind(std::string("<") + k.root + " version=", 0), 0u) << body;
    }
  }
}

TEST_F(RecordFileTest, WriterOutputMatchesTheFormatByteForByte) {
  xml_ptr tree(xml_new());
  xml_add_value(tree.get(), "id", "-5");
  xml_add_value(tree.get(), "typeid", "16");
  xml_add_value(tree.get(), "@a", "1");
  xml_add_value(tree.get(), ".h", "x&y");
  xml_set_value_at_path(tree.get(), "nv/ui/name", "n");
  ASSERT_TRUE(config_write_object_file(std::move(tree), -5));
  EXPECT_EQ(independent_read(native("config/monitors/-5.x")),
            "<monitor a=\"1\"><id>-5</id><typeid>16</typeid><.h>x&amp;y</.h><nv><ui><name>n</name></ui></nv></monitor>");
  // Nothing but the record is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(native("config/monitors"))) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"-5.x"});
}

TEST_F(RecordFileTest, ReadsARecordMadeOutsideTheWriter) {
  read_result r = read(fixture("protected_record.x"));
  ASSERT_TRUE(r.tree) << r.error;
  EXPECT_EQ(r.id, -42);
  EXPECT_EQ(r.type_id, 3899997u);
  EXPECT_STREQ(xml_get_text(r.tree.get(), "@note", ""), "a&b");
  EXPECT_STREQ(xml_get_text(r.tree.get(), ".hidden", ""), "h");
  EXPECT_STREQ(xml_get_text(r.tree.get(), "nv/ui/name", ""), "Lab <1>");
}

TEST_F(RecordFileTest, ReaderResultsForHandMadeFiles) {
  struct expect {
    const char* file;
    const char* error;  // null: read
    int64_t id;
    uint32_t type_id;
  };
  const expect cases[] = {
      {"plain_any_root.x", nullptr, 7, 3},
      {"plain_negative_id.x", nullptr, -5, 0},
      {"plain_id_min.x", nullptr, INT64_MIN, 4294967295u},
      {"plain_id_letter.x", "missing / invalid important fields", 0, 0},
      {"plain_id_attribute.x", "missing / invalid important fields", 0, 0},
      {"plain_id_element.x", "missing / invalid important fields", 0, 0},
      {"plain_no_typeid.x", "missing / invalid important fields", 0, 0},
      {"plain_id_overflow.x", "missing / invalid important fields", 0, 0},
      {"plain_broken.x", "corrupt or invalid xml", 0, 0},
      {"empty.x", "corrupt or invalid xml", 0, 0},
      {"magic_empty_body.x", "corrupt or invalid xml", 0, 0},
      {"magic_23_bytes.x", "corrupt or invalid xml", 0, 0},
      {"magic_damaged.x", "corrupt or invalid xml", 0, 0},
      {"checksum_flipped.x", "file is corrupt, according to checksum", 0, 0},
      {"no_such_file.x", "failed to load", 0, 0},
  };
  for (const expect& c : cases) {
    SCOPED_TRACE(c.file);
    read_result r = read(fixture(c.file));
    if (c.error) {
      EXPECT_FALSE(r.tree);
      EXPECT_STREQ(r.error, c.error);
    } else {
      EXPECT_TRUE(r.tree);
      EXPECT_EQ(r.error, nullptr);
    }
    // Outputs are cleared at entry, so a failure leaves zeros.
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.type_id, c.type_id);
  }
  // A folder cannot be loaded either.
  EXPECT_STREQ(read(root).error, "failed to load");
}

TEST_F(RecordFileTest, MonitorTemplateNeedsItsMonitorType) {
  read_result r = read_mtemplate(fixture("mtemplate_ok.x"));
  ASSERT_TRUE(r.tree) << r.error;
  EXPECT_EQ(r.id, 12);
  EXPECT_EQ(r.type_id, 3000007u);
  EXPECT_EQ(r.monitor_type, 16u);
  for (const char* f : {"mtemplate_no_type.x", "mtemplate_bad_type.x"}) {
    r = read_mtemplate(fixture(f));
    EXPECT_FALSE(r.tree);
    EXPECT_STREQ(r.error, "missing / invalid important fields") << f;
    EXPECT_EQ(r.monitor_type, 0u);
  }
  // The plain reader does not ask for it.
  EXPECT_TRUE(read(fixture("mtemplate_no_type.x")).tree);
}

TEST_F(RecordFileTest, FileOfFourGigabytesIsAReadError) {
  const std::string big = native("big.x");
  {
    std::ofstream(big, std::ios::binary).put('<');
  }
  fs::resize_file(big, uint64_t{1} << 32);  // sparse: nothing is written
  EXPECT_STREQ(read(big).error, "error during read");
}

TEST_F(RecordFileTest, DamagedWrittenFileIsCaughtByTheChecksum) {
  ASSERT_TRUE(config_write_object_file(record_tree(9, "16"), 9));
  const std::string file = native("config/monitors/9.x");
  std::string bytes = slurp(file);
  ASSERT_GT(bytes.size(), 40u);
  for (size_t at : {size_t{24}, bytes.size() / 2, bytes.size() - 1}) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    put_file(file, damaged);
    EXPECT_STREQ(read(file).error, "file is corrupt, according to checksum") << at;
  }
  std::string cut = bytes.substr(0, bytes.size() - 3);  // a torn write
  put_file(file, cut);
  EXPECT_STREQ(read(file).error, "file is corrupt, according to checksum");
  bytes[3] = 0;  // no magic: the scrambled bytes are taken as text
  put_file(file, bytes);
  EXPECT_STREQ(read(file).error, "corrupt or invalid xml");
}

TEST_F(RecordFileTest, ShorterRecordReplacesALongerOneWhole) {
  xml_ptr big = record_tree(8, "16");
  xml_set_value_at_path(big.get(), "nv/notes", std::string(10000, 'z').c_str());
  ASSERT_TRUE(config_write_object_file(std::move(big), 8));
  xml_ptr small(xml_new());
  xml_add_value(small.get(), "id", "8");
  xml_add_value(small.get(), "typeid", "16");
  ASSERT_TRUE(config_write_object_file(std::move(small), 8));
  const std::string file = native("config/monitors/8.x");
  EXPECT_EQ(independent_read(file), "<monitor><id>8</id><typeid>16</typeid></monitor>");
  EXPECT_EQ(fs::file_size(file), 24u + 48u);
}

TEST_F(RecordFileTest, TypeIdDecidesWhetherAndWhereToWrite) {
  // Signed, missing, non-decimal, too large or unlisted type ids write nothing; the tree is freed
  // when asked (the leak checker would see it otherwise).
  for (const char* t : {"-3", "3a", " 3", "2000000", "2500000", "3899900", "3899983x", "4294967296"}) {
    xml_obj* tree = record_tree(5, t).release();
    EXPECT_FALSE(config_write_object_file(tree, true, 5)) << t;
  }
  xml_ptr no_type(xml_new());
  xml_add_value(no_type.get(), "id", "5");
  EXPECT_FALSE(config_write_object_file(no_type.get(), false, 5));
  EXPECT_FALSE(config_write_object_file(nullptr, true, 5));
  EXPECT_FALSE(fs::exists(native("config/monitors")));

  // An empty type id is a monitor's.
  ASSERT_TRUE(config_write_object_file(record_tree(6, ""), 6));
  EXPECT_TRUE(fs::exists(native("config/monitors/6.x")));
  read_result r = read(native("config/monitors/6.x"));
  EXPECT_EQ(r.type_id, 0u);

  // The file name comes from the argument, not the tree.
  ASSERT_TRUE(config_write_object_file(record_tree(1, "16"), 2));
  EXPECT_EQ(read(native("config/monitors/2.x")).id, 1);
}

TEST_F(RecordFileTest, FoldersOfPerRecordKindsAreMadeButConfigMustExist) {
  fs::remove_all(native("config"));
  EXPECT_FALSE(config_write_object_file(record_tree(3, "3899999"), 3));  // singleton: no folder made
  EXPECT_FALSE(fs::exists(native("config")));
  ASSERT_TRUE(config_write_object_file(record_tree(3, "3000007"), 3));
  EXPECT_TRUE(fs::is_regular_file(native("config/mtemplates/3.x")));
  EXPECT_TRUE(config_write_object_file(record_tree(3, "3899999"), 3));
  EXPECT_TRUE(fs::is_regular_file(native("config/serversettings.x")));
}

TEST_F(RecordFileTest, FailedWriteLeavesTheOldFileAlone) {
  ASSERT_TRUE(config_write_object_file(record_tree(4, "16"), 4));
  const std::string file = native("config/monitors/4.x");
  const std::string before = slurp(file);

  // A file size limit makes the write of a larger record fail part way.
  xml_ptr big = record_tree(4, "16");
  xml_set_value_at_path(big.get(), "nv/notes", std::string(20000, 'q').c_str());
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = config_write_object_file(big.get(), false, 4);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written);
  EXPECT_EQ(slurp(file), before);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(native("config/monitors"))) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary file left behind
  EXPECT_TRUE(read(file).tree);
}

// A write that fails says in the log which record, which file and why, once while the cause stays,
// and the first write that goes again says so; a batch says it in one line per cause however many
// files it stopped.
TEST_F(RecordFileTest, AFailedWriteSaysWhichFileAndWhyOncePerChange) {
  kx_test::log_tap log(service_logger());
  const std::string designed = root + "\\config\\monitors\\";
  fs::create_directories(native("config/monitors/11.x"));  // a folder where the file goes
  EXPECT_FALSE(config_write_object_file(record_tree(11, "16"), 11));
  EXPECT_FALSE(config_write_object_file(record_tree(11, "16"), 11));
  std::vector<std::string> lines = log.take();
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  const std::string said = "the file of record 11 could not be written to " + designed + "11.x - ";
  EXPECT_EQ(lines[0].rfind(said, 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), said.size() + 8) << "the system's error text: " << lines[0];
  fs::remove(native("config/monitors/11.x"));
  EXPECT_TRUE(config_write_object_file(record_tree(11, "16"), 11));
  EXPECT_TRUE(config_write_object_file(record_tree(11, "16"), 11));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"the file of record 11 is written again: " + designed + "11.x"}));

  // A tree naming no kind is the caller's error: no file to name, nothing said.
  EXPECT_FALSE(config_write_object_file(record_tree(12, "x"), 12));
  EXPECT_TRUE(log.take().empty());

  for (int64_t id : {21, 22}) fs::create_directories(native("config/monitors/" + std::to_string(id) + ".x"));
  for (int round = 0; round < 2; ++round) {
    config_record_batch batch;
    for (int64_t id : {21, 22, 23}) batch.add(record_tree(id, "16"), id);
    EXPECT_EQ(batch.write(), (std::vector<int64_t>{21, 22}));
  }
  lines = log.take();
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("2 record files could not be written, the first that of record 21 to " + designed +
                               "21.x - ", 0),
            0u)
      << lines[0];
  for (int64_t id : {21, 22}) fs::remove(native("config/monitors/" + std::to_string(id) + ".x"));
  config_record_batch again;
  for (int64_t id : {21, 22, 23}) again.add(record_tree(id, "16"), id);
  EXPECT_TRUE(again.write().empty());
  EXPECT_EQ(log.take(), (std::vector<std::string>{"2 record files are written again, the first that of record 21: " +
                                                  designed + "21.x"}));
}

TEST_F(RecordFileTest, DeletionRemovesTheRecordsCompanions) {
  auto make = [&](const std::string& rel) { put_file(native(rel), "x"); };
  auto maps = [&](int64_t id) {
    for (const char* ext : {"xml", "png", "gif", "jpg", "jpeg"}) make("config/maps/" + std::to_string(id) + "." + ext);
  };
  auto maps_left = [&](int64_t id) {
    int n = 0;
    for (const char* ext : {"xml", "png", "gif", "jpg", "jpeg"})
      n += fs::exists(native("config/maps/" + std::to_string(id) + "." + ext));
    return n;
  };

  // A group: its file, its map pictures and its run state.
  ASSERT_TRUE(config_write_object_file(record_tree(-7, "3899997"), -7));
  maps(-7);
  make("state/-7.state");
  make("state/70.state");
  EXPECT_TRUE(config_delete_object_file(3899997, -7));
  EXPECT_FALSE(fs::exists(native("config/groups/-7.x")));
  EXPECT_EQ(maps_left(-7), 0);
  EXPECT_FALSE(fs::exists(native("state/-7.state")));
  EXPECT_TRUE(fs::exists(native("state/70.state")));
  EXPECT_FALSE(config_delete_object_file(3899997, -7));  // gone already

  // A SmartGroup: map pictures, but no run state.
  ASSERT_TRUE(config_write_object_file(record_tree(8, "3899979"), 8));
  maps(8);
  make("state/8.state");
  EXPECT_TRUE(config_delete_object_file(3899979, 8));
  EXPECT_FALSE(fs::exists(native("config/filters/8.x")));
  EXPECT_EQ(maps_left(8), 0);
  EXPECT_TRUE(fs::exists(native("state/8.state")));

  // Object id 0 never touches the run state.
  ASSERT_TRUE(config_write_object_file(record_tree(0, "1000002"), 0));
  make("state/0.state");
  EXPECT_TRUE(config_delete_object_file(1000002, 0));
  EXPECT_TRUE(fs::exists(native("state/0.state")));

  // A custom monitor template: only its file.
  ASSERT_TRUE(config_write_object_file(record_tree(9, "3000007"), 9));
  maps(9);
  make("state/9.state");
  EXPECT_TRUE(config_delete_object_file(3000007, 9));
  EXPECT_FALSE(fs::exists(native("config/mtemplates/9.x")));
  EXPECT_EQ(maps_left(9), 5);
  EXPECT_TRUE(fs::exists(native("state/9.state")));

  // A default dashboard singleton keeps a run state; a singleton container has map pictures.
  ASSERT_TRUE(config_write_object_file(record_tree(10, "3899963"), 10));
  make("state/10.state");
  EXPECT_TRUE(config_delete_object_file(3899963, 10));
  EXPECT_FALSE(fs::exists(native("config/defdash_device.x")));
  EXPECT_FALSE(fs::exists(native("state/10.state")));
  ASSERT_TRUE(config_write_object_file(record_tree(11, "3899961"), 11));
  maps(11);
  make("state/11.state");
  EXPECT_TRUE(config_delete_object_file(3899961, 11));
  EXPECT_FALSE(fs::exists(native("config/subnets.x")));
  EXPECT_EQ(maps_left(11), 0);
  EXPECT_TRUE(fs::exists(native("state/11.state")));

  // A kind without a file deletes nothing.
  make("state/12.state");
  maps(12);
  EXPECT_FALSE(config_delete_object_file(2500000, 12));
  EXPECT_FALSE(config_delete_object_file(3899900, 12));
  EXPECT_TRUE(fs::exists(native("state/12.state")));
  EXPECT_EQ(maps_left(12), 5);
}

namespace {
std::vector<int64_t>& forgotten() {
  static std::vector<int64_t> ids;
  return ids;
}
void remember_forget(int64_t id) { forgotten().push_back(id); }
}  // namespace

TEST_F(RecordFileTest, DeletingAMonitorDropsItsThresholdHistory) {
  forgotten().clear();
  config_set_history_forget(remember_forget);
  ASSERT_TRUE(config_write_object_file(record_tree(13, "37"), 13));
  put_file(native("state/13.state"), "s");
  EXPECT_TRUE(config_delete_object_file(37, 13));
  EXPECT_FALSE(config_delete_object_file(37, 14));  // no file: still forgotten
  EXPECT_FALSE(config_delete_object_file(1000000, 15));  // an alert: not a monitor
  config_set_history_forget(nullptr);
  EXPECT_FALSE(fs::exists(native("state/13.state")));
  EXPECT_EQ(forgotten(), (std::vector<int64_t>{13, 14}));
}

// A batch writes exactly what the single writer writes, and a record changed or deleted after its
// tree went into the batch keeps the newer file or stays deleted, whichever writer ran first.
TEST_F(RecordFileTest, BatchWritesTheSameFilesAndNeverOverwritesALaterChange) {
  ASSERT_TRUE(config_write_object_file(record_tree(1, "16"), 1));
  const std::string single = slurp(native("config/monitors/1.x"));
  fs::remove(native("config/monitors/1.x"));

  auto named = [](int64_t id, const char* name) {
    xml_ptr t = record_tree(id, "16");
    xml_set_value_at_path(t.get(), "nv/ui/name", name);
    return t;
  };
  for (int64_t id : {2, 3}) ASSERT_TRUE(config_write_object_file(named(id, "first"), id));
  // Half of the many replace files of their own (the old ones go, no temporary file stays), half are new.
  for (int64_t id = 100; id < 132; ++id) ASSERT_TRUE(config_write_object_file(named(id, "first"), id));

  config_record_batch batch;
  batch.add(record_tree(1, "16"), 1);
  batch.add(named(2, "old"), 2);
  batch.add(named(3, "old"), 3);
  for (int64_t id = 100; id < 164; ++id) batch.add(named(id, "many"), id);
  batch.add(named(5, "five"), 5);
  // After the trees were taken: 2 is changed again, 3 deleted, both written at once.
  ASSERT_TRUE(config_write_object_file(named(2, "newer"), 2));
  ASSERT_TRUE(config_delete_object_file(16, 3));
  EXPECT_TRUE(batch.write().empty());

  EXPECT_EQ(slurp(native("config/monitors/1.x")), single);
  EXPECT_EQ(xml_get_text(read(native("config/monitors/2.x")).tree.get(), "nv/ui/name", ""), std::string("newer"));
  EXPECT_FALSE(fs::exists(native("config/monitors/3.x")));
  for (int64_t id = 100; id < 164; ++id)
    ASSERT_EQ(xml_get_text(read(native("config/monitors/" + std::to_string(id) + ".x")).tree.get(), "nv/ui/name", ""),
              std::string("many"));
  // The old files are spares for the next writes until they are dropped.
  file_replace_drop_spares();
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(native("config/monitors"))) files += e.is_regular_file();
  EXPECT_EQ(files, 2u + 64u + 1u);  // 1, 2, the many and 5; no temporary file left

  // A record added again is written once, with the later tree, ordered as the later add: a single
  // write between the two adds is overwritten, one after both stays.
  config_record_batch twice;
  twice.add(named(7, "a"), 7);
  twice.add(named(8, "a"), 8);
  ASSERT_TRUE(config_write_object_file(named(7, "between"), 7));
  twice.add(named(7, "again"), 7);
  twice.add(named(8, "again"), 8);
  ASSERT_TRUE(config_write_object_file(named(8, "after"), 8));
  EXPECT_EQ(twice.size(), 2u);
  EXPECT_TRUE(twice.write().empty());
  EXPECT_EQ(xml_get_text(read(native("config/monitors/7.x")).tree.get(), "nv/ui/name", ""), std::string("again"));
  EXPECT_EQ(xml_get_text(read(native("config/monitors/8.x")).tree.get(), "nv/ui/name", ""), std::string("after"));

  // A tree that cannot be written is named in the answer, with the error of each: a type id that
  // names no kind, and a folder standing where the file goes; a later single write is not held back.
  fs::create_directories(native("config/monitors/9.x"));
  config_record_batch failing;
  failing.add(record_tree(6, "x"), 6);
  failing.add(named(9, "x"), 9);
  failing.add(named(10, "fine"), 10);
  std::vector<uint32_t> errors;
  EXPECT_EQ(failing.write(&errors), (std::vector<int64_t>{6, 9}));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], platform::ERROR_WRITE_FAULT);
  EXPECT_NE(errors[1], 0u);
  EXPECT_NE(errors[1], platform::ERROR_WRITE_FAULT) << "the rename's own error";
  EXPECT_TRUE(fs::is_directory(native("config/monitors/9.x")));
  EXPECT_EQ(xml_get_text(read(native("config/monitors/10.x")).tree.get(), "nv/ui/name", ""), std::string("fine"));
  ASSERT_TRUE(config_write_object_file(named(2, "last"), 2));
  EXPECT_EQ(xml_get_text(read(native("config/monitors/2.x")).tree.get(), "nv/ui/name", ""), std::string("last"));
}

namespace {

// The steps of the file replacements in the order they happened, as the observer saw them.
std::mutex steps_mutex;
std::vector<std::pair<std::string, std::string>> steps_seen;
void record_step(const char* step, std::string_view path) {
  std::lock_guard<std::mutex> held(steps_mutex);
  steps_seen.emplace_back(step, std::string(path));
}

// The index of the first step named `step`, or of the last with `last`; -1 when there is none.
long step_at(const char* step, bool last = false) {
  long found = -1;
  for (size_t i = 0; i < steps_seen.size(); ++i)
    if (steps_seen[i].first == step) {
      found = static_cast<long>(i);
      if (!last) break;
    }
  return found;
}

}  // namespace

// What a crash can leave of a batch: every new file is written before the flush that puts them all
// on the disk, no record file is renamed before that flush, and the folder's entries are flushed
// after the last rename and before write() returns, so each record file is the old or the new whole
// file and all are durable when the change is reported done. A single write keeps the same order.
TEST_F(RecordFileTest, BatchFlushesEveryNewFileBeforeItsRenameAndTheFolderAfterTheLast) {
  for (int64_t id = 200; id < 220; ++id) ASSERT_TRUE(config_write_object_file(record_tree(id, "16"), id));
  std::vector<std::string> before;
  for (int64_t id = 200; id < 220; ++id) before.push_back(slurp(native("config/monitors/" + std::to_string(id) + ".x")));

  file_replace_set_step_observer(record_step);
  config_record_batch batch;
  for (int64_t id = 200; id < 240; ++id) {  // half replace files, half are new
    xml_ptr t = record_tree(id, "16");
    xml_set_value_at_path(t.get(), "nv/ui/name", "batch");
    batch.add(std::move(t), id);
  }
  const std::vector<int64_t> failed = batch.write();
  std::vector<std::pair<std::string, std::string>> batch_steps;
  {
    std::lock_guard<std::mutex> held(steps_mutex);
    batch_steps.swap(steps_seen);
  }
  ASSERT_TRUE(config_write_object_file(record_tree(300, "16"), 300));
  file_replace_set_step_observer(nullptr);
  EXPECT_TRUE(failed.empty());

  const std::vector<std::string> single_order = {"write", "flush", "rename", "folder flush"};
  ASSERT_EQ(steps_seen.size(), single_order.size());
  for (size_t i = 0; i < single_order.size(); ++i) EXPECT_EQ(steps_seen[i].first, single_order[i]) << i;
  EXPECT_EQ(fs::path(platform::native_path(steps_seen[2].second)).filename(), "300.x");

  steps_seen.swap(batch_steps);
  size_t writes = 0, renames = 0;
  for (const auto& [step, path] : steps_seen) {
    writes += step == "write";
    renames += step == "rename";
  }
  EXPECT_EQ(writes, 40u);
  EXPECT_EQ(renames, 40u);
  const long flush = step_at("flush");
  ASSERT_GE(flush, 0);
  EXPECT_LT(step_at("write", true), flush);
  EXPECT_GT(step_at("rename"), flush);
  const long folder = step_at("folder flush", true);
  ASSERT_EQ(folder, static_cast<long>(steps_seen.size()) - 1);  // the last step before write() returned
  EXPECT_LT(step_at("rename", true), folder);
  EXPECT_TRUE(fs::equivalent(platform::native_path(steps_seen[folder].second), native("config/monitors")));
  steps_seen.clear();

  // Every file whole and new, under its own name; no temporary file left.
  for (int64_t id = 200; id < 240; ++id) {
    const std::string path = native("config/monitors/" + std::to_string(id) + ".x");
    ASSERT_NE(independent_read(path), "") << id;
    EXPECT_EQ(xml_get_text(read(path).tree.get(), "nv/ui/name", ""), std::string("batch")) << id;
    if (id < 220) {
      EXPECT_NE(slurp(path), before[id - 200]) << id;
    }
  }
  file_replace_drop_spares();
  for (const auto& e : fs::directory_iterator(native("config/monitors")))
    EXPECT_NE(e.path().filename().string()[0], '~') << e.path();
}

// A mass change made again soon after writes its new files over the spares the first one left
// (no file made), in the same order as a fresh one: every new file written before the one flush,
// the renames after it, the folder flushed last; each record then reads whole and new.
TEST_F(RecordFileTest, ABatchOverTheSparesOfTheLastKeepsTheOrderAndMakesNoFile) {
  auto batch_of = [](const char* name) {
    auto b = std::make_unique<config_record_batch>();
    for (int64_t id = 400; id < 430; ++id) {
      xml_ptr t = record_tree(id, "16");
      xml_set_value_at_path(t.get(), "nv/ui/name", name);
      b->add(std::move(t), id);
    }
    return b;
  };
  auto spares = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(native("config/monitors")))
      if (e.path().filename().string()[0] == '~') names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_TRUE(batch_of("first")->write().empty());
  EXPECT_TRUE(batch_of("second")->write().empty());
  const std::vector<std::string> before = spares();
  ASSERT_EQ(before.size(), 30u);

  file_replace_set_step_observer(record_step);
  EXPECT_TRUE(batch_of("third")->write().empty());
  file_replace_set_step_observer(nullptr);
  std::vector<std::string> written;
  for (const auto& [step, path] : steps_seen)
    if (step == "write") written.push_back(fs::path(platform::native_path(path)).filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, before) << "every new file is a spare overwritten";
  const long flush = step_at("flush");
  ASSERT_GE(flush, 0);
  EXPECT_LT(step_at("write", true), flush);
  EXPECT_GT(step_at("rename"), flush);
  EXPECT_EQ(step_at("folder flush", true), static_cast<long>(steps_seen.size()) - 1);
  steps_seen.clear();
  for (int64_t id = 400; id < 430; ++id) {
    const std::string path = native("config/monitors/" + std::to_string(id) + ".x");
    ASSERT_NE(independent_read(path), "") << id;
    EXPECT_EQ(xml_get_text(read(path).tree.get(), "nv/ui/name", ""), std::string("third")) << id;
  }
  EXPECT_EQ(spares().size(), 30u);
  file_replace_drop_spares();
  EXPECT_TRUE(spares().empty());
}

// One batch over kinds of different folders makes each folder it writes to, the accounts' folder
// and files the service user's alone, and reads every record back whole.
TEST_F(RecordFileTest, ABatchOverSeveralFoldersMakesEachAndKeepsAccountsPrivate) {
  fs::remove_all(native("config/users"));
  fs::remove_all(native("config/monitors"));
  const mode_t old_mask = ::umask(022);
  config_record_batch batch;
  for (int64_t id = 500; id < 540; ++id) batch.add(record_tree(id, id % 2 ? "3899995" : "16"), id);
  EXPECT_TRUE(batch.write().empty());
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(native("config/users").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (int64_t id = 500; id < 540; ++id) {
    const std::string path = native(std::string(id % 2 ? "config/users/" : "config/monitors/") + std::to_string(id) + ".x");
    ASSERT_NE(independent_read(path), "") << id;
    if (id % 2) {
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << id;
    }
  }
  file_replace_drop_spares();
}

namespace {

// The write end of the pipe a batch writer in a child reports each step of its replacements on.
int step_pipe = -1;
void tell_step(const char*, std::string_view) {
  const char byte = 's';
  [[maybe_unused]] const ssize_t n = ::write(step_pipe, &byte, 1);
}

}  // namespace

// A writer that dies anywhere in a batch (killed after a random number of its steps, while it runs
// on) leaves every record file whole: each is the old or one new file, under its own name, none
// missing and none torn, whichever step the kill fell on. The new files differ in length, so a
// file cut or written in place would show.
TEST_F(RecordFileTest, AWriterKilledAnywhereInABatchLeavesEveryRecordWhole) {
  constexpr int64_t first = 700, count = 120;
  const auto path_of = [&](int64_t id) { return native("config/monitors/" + std::to_string(id) + ".x"); };
  for (int64_t id = first; id < first + count; ++id) {
    xml_ptr t = record_tree(id, "16");
    xml_set_value_at_path(t.get(), "nv/ui/name", "start");
    ASSERT_TRUE(config_write_object_file(std::move(t), id));
  }
  // Kill points spread over the first batches' steps (each batch: a write and a rename per file,
  // one flush of them all and one of the folder), from a seed the failure names.
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 pick(seed);
  const size_t per_batch = 2 * count + 2;
  std::vector<size_t> kill_after = {0, 1, count - 1, count, count + 1, count + 2, per_batch - 1, per_batch};
  for (int i = 0; i < 12; ++i) kill_after.push_back(std::uniform_int_distribution<size_t>(0, 3 * per_batch)(pick));

  for (size_t after : kill_after) {
    SCOPED_TRACE("killed after step " + std::to_string(after));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      step_pipe = fds[1];
      file_replace_set_step_observer(tell_step);
      for (int round = 1;; ++round) {
        config_record_batch batch;
        for (int64_t id = first; id < first + count; ++id) {
          xml_ptr t = record_tree(id, "16");
          xml_set_value_at_path(t.get(), "nv/ui/name",
                                ("c" + std::to_string(round) + std::string(size_t(round % 4) * 40, 'x')).c_str());
          batch.add(std::move(t), id);
        }
        if (!batch.write().empty()) ::_exit(3);
      }
    }
    ::close(fds[1]);
    size_t seen = 0;
    char buffer[256];
    while (seen < after) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 120000) <= 0) break;
      const ssize_t n = ::read(fds[0], buffer, std::min(sizeof buffer, after - seen));
      if (n <= 0) break;
      seen += size_t(n);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    ASSERT_EQ(seen, after) << "the writer stopped on its own";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    for (int64_t id = first; id < first + count; ++id) {
      const std::string path = path_of(id);
      ASSERT_NE(independent_read(path), "") << id;
      read_result r = read(path);
      ASSERT_TRUE(r.tree) << id << ": " << (r.error ? r.error : "");
      const std::string name = xml_get_text(r.tree.get(), "nv/ui/name", "");
      // "start", or one round's name whole: "c<round>" and its round's padding.
      const size_t digits = name.find_first_not_of("0123456789", 1);
      const bool new_one = name.size() > 1 && name[0] == 'c' && digits != 1 &&
                           name.substr(digits == std::string::npos ? name.size() : digits) ==
                               std::string(size_t(std::stoi(name.substr(1, digits - 1)) % 4) * 40, 'x');
      EXPECT_TRUE(name == "start" || new_one) << id << ": " << name;
      EXPECT_EQ(r.id, id);
    }
  }
}
