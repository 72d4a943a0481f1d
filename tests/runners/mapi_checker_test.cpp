// kxext_mapi: its arguments, the program on Linux (no MAPI: 184), and the whole check against a fake
// of the MAPI seam with a short poll pause.
#include "runners/mapi_checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runner_install.h"
#include "harness/command_output.h"
#include "harness/test_paths.h"

namespace {

using mapi::hresult;

// A MAPI with one profile table, one store table and one receive folder, each step able to fail.
// It counts the objects and buffers it handed out that are still alive.
class fake_mapi : public mapi::library {
 public:
  struct message {
    std::optional<std::string> subject;  // none: the row has no subject value
    std::string entry_id;
  };

  hresult init_hr = mapi::ok, admin_hr = mapi::ok, profile_table_hr = mapi::ok, profile_rows_hr = mapi::ok,
          logon_hr = mapi::ok, stores_table_hr = mapi::ok, store_rows_hr = mapi::ok, open_store_hr = mapi::ok,
          receive_hr = mapi::ok, open_folder_hr = mapi::ok, contents_hr = mapi::ok, contents_rows_hr = mapi::ok,
          delete_hr = mapi::ok;
  std::vector<std::pair<std::string, bool>> profiles = {{"Other", false}, {"Outlook", true}};
  bool default_store = true;
  std::vector<message> messages;
  int visible_from_poll = 1;  // the messages are in the folder from this contents query on

  int polls = 0;
  std::vector<std::string> deleted;
  std::string logon_profile;
  uint32_t logon_flags = 0;
  int uninitialized = 0;
  int live = 0;  // objects and buffers not yet released

 private:
  enum class kind { profiles, stores, contents };
  struct fake_table : mapi::table {
    fake_table(fake_mapi& m, kind k) : owner(m), what(k) { ++owner.live; }
    ~fake_table() override { --owner.live; }
    fake_mapi& owner;
    kind what;
  };
  struct counted_rows : mapi::row_set {
    explicit counted_rows(fake_mapi& m) : owner(m) { ++owner.live; }
    ~counted_rows() override { --owner.live; }
    fake_mapi& owner;
  };
  struct counted_id : mapi::entry_id {
    explicit counted_id(fake_mapi& m) : owner(m) { ++owner.live; }
    ~counted_id() override { --owner.live; }
    fake_mapi& owner;
  };
  struct admin : mapi::profile_admin {
    explicit admin(fake_mapi& m) : owner(m) { ++owner.live; }
    ~admin() override { --owner.live; }
    hresult profile_table(uint32_t, std::unique_ptr<mapi::table>& out) override {
      if (owner.profile_table_hr != mapi::ok) return owner.profile_table_hr;
      out = std::make_unique<fake_table>(owner, kind::profiles);
      return mapi::ok;
    }
    fake_mapi& owner;
  };
  struct folder : mapi::folder {
    explicit folder(fake_mapi& m) : owner(m) { ++owner.live; }
    ~folder() override { --owner.live; }
    hresult contents_table(uint32_t, std::unique_ptr<mapi::table>& out) override {
      if (owner.contents_hr != mapi::ok) return owner.contents_hr;
      out = std::make_unique<fake_table>(owner, kind::contents);
      return mapi::ok;
    }
    hresult delete_messages(const std::vector<std::string>& ids, uint32_t) override {
      if (owner.delete_hr != mapi::ok) return owner.delete_hr;
      for (const std::string& id : ids) owner.deleted.push_back(id);
      return mapi::ok;
    }
    fake_mapi& owner;
  };
  struct store : mapi::message_store {
    explicit store(fake_mapi& m) : owner(m) { ++owner.live; }
    ~store() override { --owner.live; }
    hresult receive_folder(const char*, uint32_t, mapi::entry_id*& out) override {
      if (owner.receive_hr != mapi::ok) return owner.receive_hr;
      out = new counted_id(owner);
      out->bytes = "inbox";
      return mapi::ok;
    }
    hresult open_folder(const std::string& id, uint32_t flags, std::unique_ptr<mapi::folder>& out) override {
      if (owner.open_folder_hr != mapi::ok || id != "inbox" || flags != mapi::mapi_best_access)
        return mapi::e_not_found;
      out = std::make_unique<folder>(owner);
      return mapi::ok;
    }
    fake_mapi& owner;
  };
  struct session : mapi::session {
    explicit session(fake_mapi& m) : owner(m) { ++owner.live; }
    ~session() override { --owner.live; }
    hresult msg_stores_table(uint32_t, std::unique_ptr<mapi::table>& out) override {
      if (owner.stores_table_hr != mapi::ok) return owner.stores_table_hr;
      out = std::make_unique<fake_table>(owner, kind::stores);
      return mapi::ok;
    }
    hresult open_msg_store(const std::string& id, uint32_t flags, std::unique_ptr<mapi::message_store>& out) override {
      if (owner.open_store_hr != mapi::ok || id != "store-1" || flags != mapi::mapi_best_access) return mapi::e_not_found;
      out = std::make_unique<store>(owner);
      return mapi::ok;
    }
    hresult logoff(uint32_t) override { return mapi::ok; }
    fake_mapi& owner;
  };

 public:
  hresult initialize(uint32_t, uint32_t) override { return init_hr; }
  void uninitialize() override { ++uninitialized; }
  hresult admin_profiles(uint32_t, std::unique_ptr<mapi::profile_admin>& out) override {
    if (admin_hr != mapi::ok) return admin_hr;
    out = std::make_unique<admin>(*this);
    return mapi::ok;
  }
  hresult query_all_rows(mapi::table& t, const std::vector<uint32_t>&, const mapi::restriction* where,
                         mapi::row_set*& out) override {
    auto& table = static_cast<fake_table&>(t);
    auto rows = std::make_unique<counted_rows>(*this);
    switch (table.what) {
      case kind::profiles:
        if (profile_rows_hr != mapi::ok) return profile_rows_hr;
        for (auto& [name, is_default] : profiles) {
          mapi::row r;
          r.props.push_back({mapi::pr_display_name, name, false, 0});
          r.props.push_back({mapi::pr_default_profile, "", is_default, 0});
          rows->rows.push_back(r);
        }
        break;
      case kind::stores:
        if (store_rows_hr != mapi::ok) return store_rows_hr;
        if (!where || where->tag != mapi::pr_default_store || !where->value) return mapi::e_call_failed;
        if (default_store) {
          mapi::row r;
          r.props.push_back({mapi::pr_entryid, "store-1", false, 0});
          r.props.push_back({mapi::pr_display_name, "Mailbox", false, 0});
          rows->rows.push_back(r);
        }
        break;
      case kind::contents:
        if (contents_rows_hr != mapi::ok) return contents_rows_hr;
        if (++polls >= visible_from_poll) {
          for (const message& m : messages) {
            if (std::find(deleted.begin(), deleted.end(), m.entry_id) != deleted.end()) continue;
            mapi::row r;
            r.props.push_back({mapi::pr_sent_representing_name, "kx", false, 0});
            if (m.subject) r.props.push_back({mapi::pr_subject, *m.subject, false, 0});
            else r.props.push_back({(mapi::pr_subject & 0xFFFF0000u) | 0x000A, "", false, 0});
            r.props.push_back({mapi::pr_entryid, m.entry_id, false, 0});
            r.props.push_back({mapi::pr_client_submit_time, "", false, 133500000000000000ull});
            r.props.push_back({mapi::pr_message_delivery_time, "", false, 133500000100000000ull});
            rows->rows.push_back(r);
          }
        }
        break;
    }
    out = rows.release();
    return mapi::ok;
  }
  hresult logon(const char* profile, const char* password, uint32_t flags, std::unique_ptr<mapi::session>& out) override {
    logon_profile = profile ? profile : "";
    logon_flags = flags;
    if (logon_hr != mapi::ok || password) return logon_hr != mapi::ok ? logon_hr : mapi::e_logon_failed;
    out = std::make_unique<session>(*this);
    return mapi::ok;
  }
  void free_rows(mapi::row_set* rows) override { delete rows; }
  void free_buffer(mapi::buffer* b) override { delete b; }
};

struct outcome {
  int code = -1;
  double elapsed_ms = 0;
};

outcome check(fake_mapi& fake, std::vector<std::string> args, uint32_t poll_ms = 5) {
  args.insert(args.begin(), "kxext_mapi");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  mapi_checker_options options;
  options.library = &fake;
  options.poll_ms = poll_ms;
  options.exit_pause_ms = 0;
  const auto start = std::chrono::steady_clock::now();
  outcome o;
  o.code = mapi_checker_run(int(argv.size() - 1), argv.data(), options);
  o.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return o;
}

const std::string subject = "kx:mapi:guid:1f2e3d4c5b6a";

}  // namespace

TEST(MapiChecker, ArgumentsAreReadIgnoringCase) {
  const struct {
    std::vector<std::string> args;
    bool subject, limit, debug;
    const char* subject_text;
  } cases[] = {
      {{"-s", "x", "-t", "100"}, true, true, false, "x"},
      {{"-S", "x", "-T", "100"}, true, true, false, "x"},
      {{"extra", "-t", "100", "-D", "-s", "a b"}, true, true, true, "a b"},
      {{"-t", "100", "-s"}, false, true, false, ""},  // last without a value: missing
      {{"-s", "-t", "100"}, true, false, false, "-t"},
      {{"-d"}, false, false, true, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "kxext_mapi");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    mapi_checker_args out;
    mapi_checker_parse_args(int(argv.size()), argv.data(), out);
    EXPECT_EQ(out.has_subject, c.subject) << args[1];
    EXPECT_EQ(out.has_limit, c.limit) << args[1];
    EXPECT_EQ(out.debug, c.debug) << args[1];
    EXPECT_EQ(out.subject, c.subject_text) << args[1];
  }
}

TEST(MapiChecker, FindsDeletesAndReleasesEverything) {
  const struct {
    const char* name;
    std::function<void(fake_mapi&)> set_up;
    const char* limit;
    int expected;
    std::vector<std::string> deleted;
  } cases[] = {
      {"found", [](fake_mapi& f) { f.messages = {{"other", "m0"}, {subject, "m1"}}; }, "5000", 0, {"m1"}},
      // A limit of ten minutes, which only a checker that stopped polling would reach.
      {"found on the third poll", [](fake_mapi& f) { f.messages = {{subject, "m1"}}; f.visible_from_poll = 3; },
       "600000", 0, {"m1"}},
      {"two matches", [](fake_mapi& f) { f.messages = {{subject, "m1"}, {std::nullopt, "m2"}, {subject, "m3"}}; },
       "5000", 0, {"m1"}},
      {"another letter case", [](fake_mapi& f) { f.messages = {{"KX:MAPI:GUID:1F2E3D4C5B6A", "m1"}}; }, "100",
       104, {}},
      {"limit 0", [](fake_mapi& f) { f.messages = {{subject, "m1"}}; }, "0", 104, {}},
      {"no MAPI", [](fake_mapi& f) { f.init_hr = mapi::e_no_support; }, "5000", 184, {}},
      {"no default profile", [](fake_mapi& f) { f.profiles = {{"A", false}, {"B", false}}; }, "5000", 185, {}},
      {"no profiles", [](fake_mapi& f) { f.profiles.clear(); }, "5000", 185, {}},
      {"profile administration", [](fake_mapi& f) { f.admin_hr = mapi::e_call_failed; }, "5000", 185, {}},
      {"profile table", [](fake_mapi& f) { f.profile_table_hr = mapi::e_call_failed; }, "5000", 185, {}},
      {"profile rows", [](fake_mapi& f) { f.profile_rows_hr = mapi::e_call_failed; }, "5000", 185, {}},
      {"logon", [](fake_mapi& f) { f.logon_hr = mapi::e_logon_failed; }, "5000", 186, {}},
      {"store table", [](fake_mapi& f) { f.stores_table_hr = mapi::e_call_failed; }, "5000", 187, {}},
      {"store rows", [](fake_mapi& f) { f.store_rows_hr = mapi::e_call_failed; }, "5000", 187, {}},
      {"no default store", [](fake_mapi& f) { f.default_store = false; }, "5000", 187, {}},
      {"open store", [](fake_mapi& f) { f.open_store_hr = mapi::e_call_failed; }, "5000", 187, {}},
      {"receive folder", [](fake_mapi& f) { f.receive_hr = mapi::e_not_found; }, "5000", 187, {}},
      {"open folder", [](fake_mapi& f) { f.open_folder_hr = mapi::e_not_found; }, "5000", 187, {}},
      {"contents table", [](fake_mapi& f) { f.contents_hr = mapi::e_call_failed; }, "5000", 188, {}},
      {"contents rows", [](fake_mapi& f) { f.contents_rows_hr = mapi::e_call_failed; }, "5000", 188, {}},
      {"delete", [](fake_mapi& f) { f.messages = {{subject, "m1"}}; f.delete_hr = mapi::e_call_failed; }, "5000",
       188, {}},
  };
  for (const auto& c : cases) {
    fake_mapi fake;
    c.set_up(fake);
    const outcome o = check(fake, {"-s", subject, "-t", c.limit});
    EXPECT_EQ(o.code, c.expected) << c.name;
    EXPECT_EQ(fake.deleted, c.deleted) << c.name;
    EXPECT_EQ(fake.live, 0) << c.name << ": not everything was released";
    EXPECT_EQ(fake.uninitialized, c.expected == 184 ? 0 : 1) << c.name;
    if (c.expected >= 186 || c.expected == 0 || c.expected == 104) {
      EXPECT_EQ(fake.logon_profile, "Outlook") << c.name;
      EXPECT_EQ(fake.logon_flags, 0x1022u) << c.name;
    }
  }
}

TEST(MapiChecker, PollsUntilTheLimitAndNoLonger) {
  fake_mapi fake;
  fake.messages = {{"Kx:mapi:guid:1f2e3d4c5b6a", "m1"}};
  const outcome o = check(fake, {"-s", subject, "-t", "300"}, 40);
  EXPECT_EQ(o.code, 104);
  EXPECT_GE(o.elapsed_ms, 300.0);
  // Pauses of 40 ms between polls and none once the limit is past: however slowly it ran, no more
  // polls than fit into the limit (a checker that went on past it polls on). The time only bounds
  // one that never ends.
  EXPECT_GE(fake.polls, 1);
  EXPECT_LE(fake.polls, 300 / 40 + 1);
  EXPECT_LT(o.elapsed_ms, 60000.0);
  EXPECT_TRUE(fake.deleted.empty());

  fake_mapi zero;
  zero.messages = {{subject, "m1"}};
  EXPECT_EQ(check(zero, {"-s", subject, "-t", "0"}).code, 104);
  EXPECT_EQ(zero.polls, 0);  // ends after the logon, before the mailbox is opened
}

TEST(MapiChecker, DebugTraceOfAFoundMessage) {
  fake_mapi fake;
  fake.messages = {{subject, "m1"}};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(check(fake, {"-s", subject, "-t", "5000", "-d"}).code, 0);
  const std::string trace = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> texts;
  size_t pos = 0;
  while (pos < trace.size()) {
    const size_t end = trace.find('\n', pos);
    const std::string line = trace.substr(pos, end - pos);
    const size_t colon = line.find(": ");
    // "Www Mmm dd hh:mm:ss yyyy: " before each text.
    EXPECT_EQ(colon, 24u) << line;
    texts.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    pos = end == std::string::npos ? trace.size() : end + 1;
  }
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "---------- Started kxext_mapi.exe in debug mode, s=" + subject + ", t=5000");
  auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  EXPECT_TRUE(has("found: Outlook"));
  EXPECT_TRUE(has("found expected"));
  EXPECT_TRUE(has("DeleteMessages result: 0x00000000"));
  const std::vector<std::string> close = {"logoff start", "logoff end", "session release start",
                                          "session release end", "MAPIUninitialize start", "MAPIUninitialize end"};
  ASSERT_GE(texts.size(), close.size());
  EXPECT_EQ(std::vector<std::string>(texts.end() - close.size(), texts.end()), close);
}

// The program itself: there is no MAPI here.
class MapiCheckerProgram : public ::testing::Test {
 protected:
  void SetUp() override { runner_set_folder(std::filesystem::path(kx_test::program_file("kxext_mapi")).parent_path().c_str()); }
  void TearDown() override { runner_set_folder(nullptr); }
  static runner_request request(const std::string& arguments) {
    runner_request r;
    r.name = runner_mapi_name;
    r.arguments = arguments;
    r.time_limit_ms = 20000;
    r.output_limit = 10240;
    return r;
  }
  static runner_outcome run(const std::string& arguments) { return runner_run(request(arguments)); }
};

TEST_F(MapiCheckerProgram, ExitCodesOnLinux) {
  runner_outcome usage = run("");
  ASSERT_TRUE(usage.ran);
  EXPECT_EQ(usage.exit_code, 189u);
  EXPECT_EQ(usage.output, mapi_usage_line);
  EXPECT_GE(usage.elapsed_ms, 950u);  // after its pause of about a second
  const struct {
    const char* arguments;
    uint32_t expected;
  } cases[] = {{"-S x -T 100", 184}, {"-t 100 -s", 189}, {"-s x", 189}, {"-s \"a b\" -t 15000", 184}};
  std::vector<runner_request> requests;
  for (const auto& c : cases) requests.push_back(request(c.arguments));
  const std::vector<runner_outcome> runs = kx_runner_test::run_all(requests);
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(runs[i].ran) << cases[i].arguments;
    EXPECT_EQ(runs[i].exit_code, cases[i].expected) << cases[i].arguments;
    EXPECT_EQ(runs[i].output, "") << cases[i].arguments;
  }
  runner_outcome debug = run("-s x -t 100 -d");
  ASSERT_TRUE(debug.ran);
  EXPECT_EQ(debug.exit_code, 184u);
  EXPECT_NE(debug.output.find(": ---------- Started kxext_mapi.exe in debug mode, s=x, t=100\n"), std::string::npos)
      << debug.output;
  EXPECT_NE(debug.output.find(": MAPIInitialize failed with resultcode: 0x80040102\n"), std::string::npos)
      << debug.output;
}

// Run from a shell with an option missing, the checker names what is missing on standard error
// (the service's launch does not read it) and ends with 189 as before; a whole command line adds
// no such sentence.
TEST_F(MapiCheckerProgram, AMissingOptionIsNamedOnStandardError) {
  const struct {
    const char* arguments;
    const char* said;  // "" for none
  } cases[] = {
      {"-s x", "kxext_mapi: -t <time limit in ms> is missing: nothing was checked.\n"},
      {"-t 100 -s", "kxext_mapi: -s <subject> is missing: nothing was checked.\n"},
      {"-d", "kxext_mapi: -s <subject> and -t <time limit in ms> are missing: nothing was checked.\n"},
      {"-s x -t 100", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string out = kx_test::run_command(std::string(kx_test::program_file("kxext_mapi")) + " " + c.arguments +
                                                 " 2>&1 >/dev/null; echo rc=$?");
    EXPECT_EQ(out, std::string(c.said) + (*c.said ? "rc=189\n" : "rc=184\n"));
  }
}
