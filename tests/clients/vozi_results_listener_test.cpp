// The gRPC results listener against a client generated from kxVozi.proto by protoc and Debian's
// grpc_python_plugin (tests/harness/vozi_post.py).
#include "clients/vozi_grpc/vozi_listener_factory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "harness/daemon_fixture.h"
#include "harness/vozi_agent_double.h"
#include "tests/clients/log_capture.h"

namespace {

// Stands in for the results manager and keeps each hand-over as a pair of task id and metrics, in
// order of arrival. The lock is there because the listener may deliver from a thread other than
// the test's.
struct recording_manager : kx_vozi::IVoziResultsManager {
  std::mutex lock;
  std::vector<std::pair<std::string, kx_vozi::VoziMetricList>> posts;
  void Start() override {}
  void Shutdown() override {}
  bool PollForResults(const std::string&, kx_vozi::VoziMetricList&, int64_t) override { return false; }
  void PostResults(const std::string& task_id, kx_vozi::VoziMetricList&& metrics) override {
    std::lock_guard<std::mutex> hold(lock);
    posts.emplace_back(task_id, std::move(metrics));
  }
  void PostResults(const std::string& task_id, const kx_vozi::VoziMetricList& metrics) override {
    // Goes through the moving form with a copy. That form takes the lock, so taking it here too
    // would lock a non-recursive mutex twice.
    PostResults(task_id, kx_vozi::VoziMetricList(metrics));
  }
  void DropResults(const std::string&) override {}
};

}  // namespace

TEST(VoziResultsListener, GroupsPostedMetricsByTask) {
  kx_test::vozi_agent_files files;
  ASSERT_TRUE(files.ok);
  kx_test::log_capture log;
  // Declared before the listener that refers to it, so it is destroyed after it.
  recording_manager manager;
  const uint16_t port = kx_test::free_port();
  auto listener = kx_vozi::VoziResultsListenerFactoryGRPC(port, "127.0.0.1").CreateListener(manager);
  listener->Shutdown();  // before Start: nothing, not even a line
  EXPECT_EQ(log.text(), "");
  listener->Start();
  const std::string target = "127.0.0.1:" + std::to_string(port);
  EXPECT_NE(log.text().find("gRPC server successfully started on " + target), std::string::npos) << log.text();

  struct row {
    const char* metrics;
    const char* reply;
    // Counts calls of PostResults, one for each distinct task id and not one for each metric. The
    // first message has four metrics tagged b, a, b and nothing, which makes three.
    size_t handovers;
  } rows[] = {
      {R"([{"namespace":"/q/vmware/vsphere/host/cpu/[instance=aggr]/usage","unit":"%","version":4294967301,"data":2500,
            "seconds":5,"nanos":999999999,"tags":{"taskid":"b","x":"1"}},
           {"namespace":"n2","unit":"u","data":1,"tags":{"taskid":"a"}},
           {"namespace":"n3","unit":"u","data":2,"tags":{"taskid":"b"}},
           {"namespace":"n4","unit":"u","data":3}])",
       "OK", 3},
      {"[]", "INTERNAL|kx_vozi::VoziResultsListenerGRPC::PostResults received message with no metrics", 0},
      {R"([{"namespace":"n","unit":"u","tags":{"taskid":"a"}},{"namespace":"n","data":1,"omit":["unit"]}])", nullptr, 0},
  };
  // The third message holds a good metric followed by one without a unit, and expects no hand-over
  // at all: a message is taken whole or not at all. Its reply is left null because only the
  // refusal matters there, not its wording.
  for (const row& r : rows) {
    manager.posts.clear();
    const std::string reply = files.post(target, r.metrics);
    if (r.reply) {
      EXPECT_EQ(reply, r.reply) << r.metrics;
    } else {
      EXPECT_NE(reply.rfind("OK", 0), 0u) << "a metric without unit was taken: " << reply;
    }
    std::lock_guard<std::mutex> hold(manager.lock);
    ASSERT_EQ(manager.posts.size(), r.handovers) << r.metrics;
  }
  EXPECT_NE(log.text().find("error kx_vozi::VoziResultsListenerGRPC::PostResults - Error - "
                            "kx_vozi::VoziResultsListenerGRPC::PostResults received message with no metrics"),
            std::string::npos) << log.text();

  // The first message again, for its hand-overs: the empty task id first, then "a", then "b".
  manager.posts.clear();
  ASSERT_EQ(files.post(target, rows[0].metrics), "OK");
  ASSERT_EQ(manager.posts.size(), 3u);
  EXPECT_EQ(manager.posts[0].first, "");
  EXPECT_EQ(manager.posts[1].first, "a");
  EXPECT_EQ(manager.posts[2].first, "b");
  const kx_vozi::VoziMetricList& b = manager.posts[2].second;
  ASSERT_EQ(b.size(), 2u);
  const kx_vozi::VoziMetric& first = b.front();
  EXPECT_EQ(first.data, 2500);
  // The message carried 4294967301, which is 2^32 + 5. The record keeps the low 32 bits, so 5 is
  // left.
  EXPECT_EQ(first.version, 5);
  // Only whole seconds are kept: 5 seconds and 999999999 nanoseconds stay 5 and are not rounded up
  // to 6.
  EXPECT_EQ(first.timestamp, 5);
  EXPECT_EQ(first.unit, "%");
  EXPECT_EQ(first.tags.at("x"), "1");
  // The path has seven names between its slashes but counts eight components.
  EXPECT_EQ(first.namespace_.components().size(), 8u);
  // Metrics of one task keep their order within the message, so n3 comes last although n2 stood
  // between the two.
  EXPECT_EQ(b.back().namespace_.text(), "n3");

  // A second listener cannot share the port: it builds no server, and the first keeps every post.
  recording_manager other;
  log.clear();
  auto second = kx_vozi::VoziResultsListenerFactoryGRPC(port, "127.0.0.1").CreateListener(other);
  // What the failed start writes to the console: the warning's words, not gRPC's own dump.
  std::fflush(stderr);
  // A writable array, because mkstemp replaces the six X's in place with the name it chose.
  char console[] = "/tmp/vozi_console_XXXXXX";
  const int console_fd = ::mkstemp(console);
  ASSERT_GE(console_fd, 0);
  // Keeps the real stderr for the way back. The switch is made on the descriptor itself, so it
  // also catches output that library code writes there directly.
  const int saved_stderr = ::dup(2);
  ::dup2(console_fd, 2);
  second->Start();
  // Flushed while descriptor 2 still leads to the file, or the text would come out on the restored
  // stderr and be missed.
  std::fflush(stderr);
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  std::string printed(4096, '\0');
  // Both descriptors share one file offset, which stands at the end after the writing, so a plain
  // read would find nothing; pread starts at 0 regardless. A failed read gives -1, which max turns
  // into an empty string.
  printed.resize(std::max<ssize_t>(0, ::pread(console_fd, printed.data(), printed.size(), 0)));
  ::close(console_fd);
  ::unlink(console);
  EXPECT_EQ(printed.find("chttp2"), std::string::npos) << printed;
  EXPECT_EQ(log.text().find("successfully started"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("warning kx_vozi::VoziResultsListenerGRPC::Start - no gRPC server on " + target +
                            ": the address could not be taken"),
            std::string::npos) << log.text();
  manager.posts.clear();
  // Each post makes three hand-overs, so three posts make 9. A single post could reach the first
  // listener by chance even if the port were shared.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(files.post(target, rows[0].metrics), "OK");
  EXPECT_EQ(manager.posts.size(), 9u);
  EXPECT_TRUE(other.posts.empty());
  // A listener whose start failed must still accept Shutdown.
  second->Shutdown();

  // Cleared so that the shutdown line found below can only come from the calls that follow.
  log.clear();
  listener->Shutdown();
  EXPECT_NE(log.text().find("kx_vozi::VoziResultsListenerGRPC::Shutdown - gRPC server successfully shut down"),
            std::string::npos) << log.text();
}
