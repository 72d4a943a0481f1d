// The scan message feed (devices/msgs) in this process over a store of its own: the items each kind
// of job record gives, read back by Debian's nodejs from the reply's script against a stub KX; the
// wait for news and its end by a post, a time-out, a leaving client or the service's stop; the cap
// on waiting requests; and the notice a scan start leaves in the network scan record's file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/job_queue.h"
#include "config/config_lock.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "discovery/pages/scan_feed.h"
#include "harness/temp_folder.h"
#include "harness/thread_calls.h"
#include "monrec_fixture.h"
#include "platform/event.h"
#include "web/web_test_support.h"

namespace {

using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

// Holds the characters that could end a JavaScript string, a script element or a call's argument
// list, with a backslash last, which would swallow the closing quote. The name has to come back
// from nodejs unchanged, so an escape missed in the reply shows as a syntax error or a different
// item.
constexpr const char* hostile_name = "a'b\"</script>(x){y}\\";

std::string xml_text(const std::string& s) {
  std::string o;
  // Only these three characters are replaced. The quotes of the hostile name stay as they are,
  // since they may stand in element text.
  for (char c : s) o += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return o;
}

// Runs the reply's script in nodejs with a stub KX.aux.recvmsg; the items it was handed, as JSON.
json run_in_node(const std::string& script, std::string& error) {
  kx_test::temp_folder dir;
  const std::string file = dir.path + "/feed.js";
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // on disk before nodejs is started on it.
  std::ofstream(file, std::ios::binary)
      << "var KX = {aux: {recvmsg: function (items) { process.stdout.write(JSON.stringify(items)); }}};\n"
      << script << "\n";
  std::string out;
  // Standard error is joined to the output, so a script that nodejs rejects leaves its message in
  // `out`, where it fails to parse as JSON and becomes the caller's error text.
  if (FILE* p = ::popen(("/usr/bin/node " + file + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  // With exceptions turned off, bad text gives a discarded value instead of a throw, and the test
  // can print the script beside the message.
  json items = json::parse(out, nullptr, false);
  if (items.is_discarded()) error = out;
  return items;
}

class ScanFeed : public kx_test::linked_store_fixture {
 protected:
  void SetUp() override {
    kx_test::linked_store_fixture::SetUp();
    // The reference returned here is a temporary, so `list` is a bare pointer that relies on the
    // store to keep the record until TearDown.
    list = dynamic_cast<kx6_networkscan_obj*>(cfg_singleton_get(config_typeid::network_scan).get());
    ASSERT_TRUE(list);
    xml_obj* tree = list->tree();
    if (xml_obj* old = xml_find_child(tree, "entries")) xml_free(xml_remove_child(tree, old));
    // Each entry lacks something different: 11 has a name, an address and a count of 3; 12 only an
    // address; 13 the hostile name and a count of 7; 14 nothing but its id. The expected items of
    // the tests below follow from these gaps, so a change here changes them too.
    xml_add_child(tree, "entries",
                  kx_test::parse(std::string("<entries><entry><file>11</file><ip>10.0.0.1</ip><names><name>alpha</name>"
                                             "</names><checkcount>3</checkcount></entry><entry><file>12</file><ip>"
                                             "10.0.0.2</ip></entry><entry><file>13</file><names><name>") +
                                 xml_text(hostile_name) +
                                 "</name></names><checkcount>7</checkcount></entry><entry><file>14</file></entry>"
                                 "</entries>")
                      .release());
    // Short enough for the time-out test to sit out. Tests that must tell an early answer from a
    // time-out raise it to ten minutes themselves.
    scan_feed_set_wait_ms(400);
    release = platform::event::create(true, false);
    scan_feed_set_stop_event(release.get());
  }
  void TearDown() override {
    scan_feed_set_wait_ms(0);
    // The feed has to let go of the event here, because `release` destroys it together with the
    // fixture after TearDown.
    scan_feed_set_stop_event(nullptr);
    kx_test::linked_store_fixture::TearDown();
  }
  // One feed request on a connection of its own; the raw reply ("" when none was sent).
  static std::string feed(const std::string* msgpos, webtest::socket_pair& sp) {
    xml_ptr request(xml_parse("<r><verb>get</verb><sid>77</sid></r>"));
    cgi_fields query;
    // A null pointer leaves the field out of the query altogether, which is a different request
    // from one with an empty msgpos.
    if (msgpos) query.emplace_back("msgpos", *msgpos);
    // The call returns only when the request is over, waiting included, so whatever reply there is
    // has been written before the read below.
    cgi_devices_msgs(*sp.c, request.get(), false, query, {}, nullptr, nullptr);
    return sp.read(200);
  }
  static std::string feed_from(uint32_t position) {
    webtest::socket_pair sp;
    const std::string pos = std::to_string(position);
    return feed(&pos, sp);
  }
  // The reply of a request running beside the test, or "(still waiting)" when none came within a
  // minute: the tests that use it set a wait of ten minutes, so a request that waited cannot pass,
  // however slow the machine. A request still waiting is released by the stop event.
  std::string reply_within_a_minute(std::future<std::string>& reply) {
    if (reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return reply.get();
    // Without this the future's destructor would block until the ten minutes were up, since a
    // future from std::async waits for its thread. The marker text returned afterwards matches no
    // body a test expects.
    release->set();
    reply.wait();
    return "(still waiting)";
  }
  static constexpr uint32_t ten_minutes_ms = 600000;
  // The position just behind the newest record. Taken before a post, it makes the next request
  // read that post and nothing older, which keeps the tests apart although they share one
  // process-wide queue.
  static uint32_t now() { return job_queue_global().end_sequence(); }
  static void post(uint32_t kind, const char* text, int64_t id) { job_queue_post_named(kind, text, id); }
  // Reads the file from disk rather than the tree in memory, so it proves that the record was
  // saved. A missing file and a missing value give different texts.
  std::string stored_notice() {
    int64_t id = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    xml_ptr file = config_read_object_file(native("config/networkscan.x"), &id, &type, &error);
    return file ? xml_get_text(file.get(), "config2/wantnotice", "(none)") : "(no file)";
  }
  kx6_networkscan_obj* list = nullptr;
  std::unique_ptr<platform::event> release;
};

json position_item(uint32_t pos) { return {{"k", "msgpos"}, {"pos", pos}}; }
// Counts are strings here because the feed quotes them, while the position is a bare number; the
// JSON comparison tells the two apart. A null count leaves the member out, which is not the same
// as "0".
json state(const char* id, const char* s, const char* count = nullptr) {
  json j{{"k", "statechange"}, {"id", id}};
  if (s) j["state"] = s;
  if (count) j["count"] = count;
  return j;
}
json feedback(const char* id, const std::string& msg) { return {{"k", "feedback"}, {"id", id}, {"msg", msg}}; }

}  // namespace

// Every row posts its records, reads them back from the position before them and compares the
// whole list in order. Letter case matters: "Scanned" comes back as "scanned", but "MANUAL" keeps
// its capitals.
TEST_F(ScanFeed, EachKindGivesItsItemsAndThePositionComesLast) {
  struct record {
    uint32_t kind;
    const char* text;
    int64_t id;
  };
  struct row {
    const char* what;
    std::vector<record> records;
    json items;  // without the position item
  };
  // The row below stores only a pointer to this text, so the string has to live as long as the
  // table.
  const std::string status_line = std::string("Scanning <b>") + hostile_name;
  const std::vector<row> rows = {
      {"scanning names the entry",
       {{0, "scanning", 11}},
       {feedback("11", "Performing device scan for alpha"), state("11", "scanning")}},
      {"scanned names the address when there is no name, count 0 when missing",
       {{0, "Scanned", 12}},
       {feedback("12", "Finished performing device scan for 10.0.0.2"), state("12", "scanned", "0")}},
      {"an entry with neither name nor address gets no feedback", {{0, "scanning", 14}}, {state("14", "scanning")}},
      {"added carries the count", {{0, "added", 11}}, {state("11", "added", "3")}},
      {"deleted, manual, queued and updating as they are",
       {{0, "deleted", 11}, {0, "MANUAL", 12}, {0, "queued", 13}, {0, "updating", 14}},
       {state("11", "deleted"), state("12", "MANUAL"), state("13", "queued"), state("14", "updating")}},
      {"error counts 0", {{0, "error", 13}}, {state("13", "error", "0")}},
      {"include promotes, then queues",
       {{0, "include", 12}},
       {{{"k", "promote"}, {"id", "12"}, {"state", "include"}}, state("12", "queued")}},
      {"reinit queues", {{0, "reinit", 11}}, {state("11", "queued")}},
      {"unknown states and kind 3 give nothing", {{0, "bogus", 11}, {3, "x", 11}, {0, nullptr, 11}}, json::array()},
      {"found names the entry, hostile name intact",
       {{2, "port 80 (http)", 13}},
       {{{"k", "found"}, {"id", "13"}, {"param1", "port 80 (http)"}, {"param2", hostile_name}}}},
      {"engine changes", {{4, "Start", 0}, {4, "Stop", 0}},
       {{{"k", "enginechange"}, {"state", "Start"}}, {{"k", "enginechange"}, {"state", "Stop"}}}},
      {"count changes read the entry, 0 without one",
       {{5, "scanned", 13}, {5, "added", 99}},
       {state("13", "scanned", "7"), state("99", "added", "0")}},
      {"a status line is the script element as a string",
       {{1, status_line.c_str(), 0}},
       {std::string("<script type=\"text/javascript\">window.parent.insertStatusline('feedback','") +
        "Scanning \\u003Cb>a\\u0027b\\u0022\\u003C\\u002Fscript>\\u0028x\\u0029\\u007By\\u007D\\u005C');</script>"}},
  };
  for (const row& r : rows) {
    const uint32_t from = now();
    for (const record& rec : r.records) post(rec.kind, rec.text, rec.id);
    const std::string reply = feed_from(from);
    ASSERT_EQ(webtest::status_line(reply), "HTTP/1.1 200 ok") << r.what << "\n" << reply;
    EXPECT_EQ(webtest::head_field(reply, "Content-Type"), "text/html") << r.what;
    EXPECT_EQ(webtest::head_field(reply, "Expires"), "-1") << r.what;
    const std::string body = webtest::body_of(reply);
    std::string error;
    const json items = run_in_node(body, error);
    ASSERT_TRUE(error.empty()) << r.what << "\n" << error << "\n" << body;
    json expected = r.items;
    // Nothing else posts during the row, so the end of the queue is still the position the reply
    // was made at.
    expected.push_back(position_item(now()));
    EXPECT_EQ(items, expected) << r.what << "\n" << body;
  }
}

// Evaluating the script hides spacing and line ends, so this compares the text itself: items have
// a blank after the brace and are joined by a comma and CR LF, whereas the position item has no
// blank.
TEST_F(ScanFeed, ItemsHaveTheirExactBytes) {
  const uint32_t from = now();
  post(0, "added", 11);
  post(0, "scanning", 11);
  const std::string body = webtest::body_of(feed_from(from));
  EXPECT_EQ(body, "(function(){KX.aux.recvmsg([{ k:'statechange',id:'11',state:'added',count:'3'},\r\n"
                  "{ k:'feedback',id:'11',msg:'Performing device scan for alpha'},\r\n"
                  "{ k:'statechange',id:'11',state:'scanning'},\r\n"
                  "{k:'msgpos',pos:" + std::to_string(now()) + "}\r\n]);})();");
}

TEST_F(ScanFeed, PositionsThatAreNoNumberReadFromTheStart) {
  post(0, "reinit", 11);
  const uint32_t end = now();
  // A text wrongly taken for the current position would now wait instead of answering, and the
  // helper would report it.
  scan_feed_set_wait_ms(ten_minutes_ms);
  // 4294967296 is 2^32, one more than a 32-bit position can hold, and "1e3" starts with a digit
  // but is not made of digits throughout.
  for (const char* pos : {"", "abc", "-1", "4294967296", "1e3"}) {
    const std::string text = pos;
    // The thread borrows `text` by reference. That holds because the helper returns only after the
    // thread has finished, in the good case and in the bad one.
    auto reply = std::async(std::launch::async, [&text] {
      webtest::socket_pair sp;
      return feed(&text, sp);
    });
    const std::string body = webtest::body_of(reply_within_a_minute(reply));
    EXPECT_NE(body.find("state:'queued'"), std::string::npos) << pos;
    EXPECT_NE(body.find("{k:'msgpos',pos:" + std::to_string(end) + "}"), std::string::npos) << pos;
  }
  webtest::socket_pair sp;
  EXPECT_NE(webtest::body_of(feed(nullptr, sp)).find("pos:" + std::to_string(end) + "}"), std::string::npos);
}

TEST_F(ScanFeed, ACurrentPositionWaitsForNewsOrTheTimeOut) {
  // Without news: the position item alone after the wait.
  {
    const uint32_t from = now();
    const auto started = clock_type::now();
    const std::string body = webtest::body_of(feed_from(from));
    const auto took = clock_type::now() - started;
    // Twenty milliseconds less than the wait that SetUp set, to leave room for the clocks'
    // rounding.
    EXPECT_GE(took, std::chrono::milliseconds(380));
    EXPECT_LT(took, std::chrono::seconds(60)) << "a bound against a hang only";
    EXPECT_EQ(body, "(function(){KX.aux.recvmsg([{k:'msgpos',pos:" + std::to_string(from) + "}\r\n]);})();");
  }
  // A post during the wait ends it, and what follows within the burst pause comes along. The second
  // post is known to fall within the pause when the feeder is seen asleep in it before and after
  // the post; a round whose pause passed unseen (the test's thread held off on a busy machine) tells
  // nothing and is made again.
  scan_feed_set_wait_ms(ten_minutes_ms);
  bool caught = false;
  for (int round = 0; round < 100 && !caught; ++round) {
    const uint32_t from = now();
    // Declared before the future, so it is destroyed after it and the thread never writes to a
    // dead variable. It is filled before the request starts, hence it is valid once a waiter is
    // counted.
    std::atomic<pid_t> feeder{0};
    auto reply = std::async(std::launch::async, [from, &feeder] {
      feeder = ::gettid();
      return feed_from(from);
    });
    while (scan_feed_waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    post(0, "deleted", 11);
    // The wake-up's burst pause has begun, or the reply came without it being seen.
    bool asleep = false;
    while (!(asleep = kx_test::thread_sleeps(feeder)) &&
           reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    post(0, "deleted", 12);
    caught = asleep && kx_test::thread_sleeps(feeder);
    const std::string body = webtest::body_of(reply_within_a_minute(reply));
    EXPECT_NE(body.find("id:'11',state:'deleted'"), std::string::npos) << body;
    // In a round that was not caught, the second record may have come too late for this reply, so
    // its absence proves nothing and is not checked.
    if (caught) {
      EXPECT_NE(body.find("id:'12',state:'deleted'"), std::string::npos) << body;
    }
    EXPECT_EQ(scan_feed_waiting(), 0);
  }
  EXPECT_TRUE(caught) << "the burst pause was never seen under way in a hundred rounds";
}

TEST_F(ScanFeed, AClientThatLeavesGetsNoReplyAndLeavesNoWaiter) {
  scan_feed_set_wait_ms(ten_minutes_ms);
  webtest::socket_pair sp;
  const std::string pos = std::to_string(now());
  xml_ptr request(xml_parse("<r><verb>get</verb><sid>77</sid></r>"));
  auto done = std::async(std::launch::async, [&] {
    // The handler is called directly because the test needs the socket pair itself in order to end
    // the client's side during the wait.
    cgi_devices_msgs(*sp.c, request.get(), false, {{"msgpos", pos}}, {}, nullptr, nullptr);
    return std::string("ended");
  });
  while (scan_feed_waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Only the writing direction is closed, so the test can still read below and see that no byte
  // was sent.
  sp.close_peer_writes();
  ASSERT_EQ(reply_within_a_minute(done), "ended") << "the wait saw the client leave";
  EXPECT_EQ(scan_feed_waiting(), 0);
  EXPECT_EQ(sp.read(100), "");
}

TEST_F(ScanFeed, TheServicesStopEndsTheWait) {
  scan_feed_set_wait_ms(ten_minutes_ms);
  const uint32_t from = now();
  auto reply = std::async(std::launch::async, [from] { return feed_from(from); });
  while (scan_feed_waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  release->set();
  // The shared helper is of no use here: its way to free a stuck request is the very event under
  // test. A post is used instead, so that the future's destructor does not block after the
  // failure.
  if (reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    post(0, "queued", 11);  // news ends a wait the stop did not
    FAIL() << "the stop did not end the wait";
  }
  EXPECT_EQ(webtest::body_of(reply.get()),
            "(function(){KX.aux.recvmsg([{k:'msgpos',pos:" + std::to_string(from) + "}\r\n]);})();");
}

TEST_F(ScanFeed, NoMoreThanTwelveWaitAndTheRestAnswerAtOnce) {
  scan_feed_set_wait_ms(ten_minutes_ms);
  const uint32_t from = now();
  std::vector<std::future<std::string>> waiting;
  for (int i = 0; i < scan_feed_max_waiters; ++i)
    waiting.push_back(std::async(std::launch::async, [from] { return feed_from(from); }));
  const auto deadline = clock_type::now() + std::chrono::seconds(60);
  while (scan_feed_waiting() < scan_feed_max_waiters && clock_type::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // If the waiters never all arrived, the assertion below leaves the test while their futures are
  // still open. Setting the event first lets those threads end.
  if (scan_feed_waiting() != scan_feed_max_waiters) release->set();
  ASSERT_EQ(scan_feed_waiting(), scan_feed_max_waiters);
  // Its position is as current as the others', so answering without news can only come from the
  // cap. The reply repeats the position, and the client loses nothing by asking again.
  auto thirteenth = std::async(std::launch::async, [from] { return feed_from(from); });
  EXPECT_EQ(webtest::body_of(reply_within_a_minute(thirteenth)),
            "(function(){KX.aux.recvmsg([{k:'msgpos',pos:" + std::to_string(from) + "}\r\n]);})();");
  // One post has to wake every waiter; a wake-up that reached a single thread would leave the rest
  // in their ten minutes.
  post(0, "queued", 11);
  for (auto& w : waiting) EXPECT_NE(webtest::body_of(w.get()).find("state:'queued'"), std::string::npos);
  EXPECT_EQ(scan_feed_waiting(), 0);
}

TEST_F(ScanFeed, AScanStartSetsTheNoticeUnlessAnEngineStopFollows) {
  // The flag and the tree's value are both reset, so a true seen later was set by this test.
  list->want_notice = false;
  xml_set_value_at_path(list->tree(), "config2/wantnotice", "false");
  uint32_t from = now();
  post(0, "scanning", 11);
  post(4, "Stop", 0);
  feed_from(from);
  EXPECT_FALSE(list->want_notice) << "the stop cleared the scan";
  EXPECT_NE(stored_notice(), "true");

  // The same two kinds in the other order: a stop that comes before the scan does not cancel its
  // notice. The lower-case "stop" is deliberate variety beside the "Stop" above.
  from = now();
  post(4, "stop", 0);
  post(0, "scanning", 12);
  feed_from(from);
  EXPECT_TRUE(list->want_notice);
  EXPECT_EQ(stored_notice(), "true") << "the record's file says so";
}
