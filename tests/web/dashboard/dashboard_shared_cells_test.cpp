// One rendering for identical dashboard cells: what each request appends (its own earlier text
// kept), when a kept text is taken, renewed or rendered anew (store writes, monitor state changes,
// the clock for the timed kinds), the keeper and its warm-up, a renderer that throws, and the cells
// that never share.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/without_waiting.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/status_version.h"
#include "config/viewstate_obj.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/pages/dashboard/dashboard_shared_cells.h"

namespace {

std::atomic<int> renders{0};
std::atomic<bool> entered{false}, release{false}, fail{false};

// Writes the cell's subid and the number of its rendering; waits for `release` while held.
void stub(dashboard_render_context& ctx, const xml_obj* cell) {
  const int n = ++renders;
  entered = true;
  while (!release.load()) std::this_thread::yield();
  if (fail.load()) throw std::runtime_error("render failed");
  ctx.items.append_str("item ");
  ctx.items.append_str(xml_get_text(cell, "subid", ""));
  ctx.items.append_str(" #");
  ctx.items.append(std::to_string(n));
}

const dashboard_item_kind shared_kind{"memberlist", stub, 1, 1, 1, 0};
// A kind whose text also reads values the status version does not follow.
const dashboard_item_kind timed_kind{"stat_topxx", stub, 1, 1, 1, 0};
const dashboard_item_kind own_kind{"details_tags", stub, 1, 1, 1, 0};

std::string render(const dashboard_item_kind& kind, const char* cell_text, kx6_viewstate_obj* session = nullptr) {
  dashboard_render_context ctx;
  ctx.session = session;
  ctx.cell_id = "3";
  ctx.items.append_str("before;");
  xml_ptr cell(xml_parse(cell_text));
  dashboard_render_shared(ctx, cell.get(), kind);
  return ctx.items.read_string();
}

// A clock of the texts' ages that moves only when a test moves it.
std::atomic<int64_t> test_clock_ms{0};
// The keeper's thread (its warm-up tells it) and its reads of the clock: one each pass, and one
// each renewal.
std::atomic<std::thread::id> keeper_thread{};
std::atomic<int> keeper_reads{0};
std::chrono::steady_clock::time_point test_clock() {
  if (std::this_thread::get_id() == keeper_thread.load()) ++keeper_reads;
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(test_clock_ms.load()));
}
void hold_the_clock() {
  test_clock_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()).count();
  dashboard_shared_cells_set_clock(test_clock);
}

// A write hold taken and ended, as any change to the store does.
void write_the_store() {
  config_store_hold hold("test", true);
}

class DashboardSharedCells : public ::testing::Test {
 protected:
  void SetUp() override {
    write_the_store();  // no text of an earlier test is taken
    renders = 0;
    entered = false;
    release = true;
    fail = false;
  }
  void TearDown() override { dashboard_shared_cells_set_clock(nullptr); }
};

TEST_F(DashboardSharedCells, RequestsAtTheSameMomentAnswerTheSameText) {
  release = false;
  std::string first;
  std::thread owner([&] { first = render(shared_kind, "<cell><subid>3</subid></cell>"); });
  while (!entered.load()) std::this_thread::yield();
  std::vector<std::string> texts(4);
  std::vector<std::thread> others;
  for (auto& t : texts) others.emplace_back([&t] { t = render(shared_kind, "<cell><subid>3</subid></cell>"); });
  release = true;
  owner.join();
  for (auto& t : others) t.join();
  EXPECT_EQ(first, "before;item 3 #1");
  // Each text is a whole rendering after the request's own text, whether joined or rendered.
  for (const std::string& t : texts) EXPECT_EQ(t.rfind("before;item 3 #", 0), 0u) << t;
  // Nothing in flight any more, but within the second and with the store unwritten the next
  // request takes the finished text; once a write hold has ended it renders anew.
  const int before = renders.load();
  EXPECT_EQ(render(shared_kind, "<cell><subid>3</subid></cell>"), first);
  EXPECT_EQ(renders.load(), before);
  write_the_store();
  EXPECT_EQ(render(shared_kind, "<cell><subid>3</subid></cell>"), "before;item 3 #" + std::to_string(before + 1));
}

TEST_F(DashboardSharedCells, EachPartOfALongChangeIsSeenByTheNextRequest) {
  EXPECT_EQ(render(shared_kind, "<cell><subid>8</subid></cell>"), "before;item 8 #1");
  config_lock_guard writer("test");
  ASSERT_TRUE(writer.lock_write());
  // Between its parts the store may be half changed: the text made before it is not taken...
  ASSERT_TRUE(writer.yield_write());
  EXPECT_EQ(render(shared_kind, "<cell><subid>8</subid></cell>"), "before;item 8 #2");
  EXPECT_EQ(render(shared_kind, "<cell><subid>8</subid></cell>"), "before;item 8 #2");
  // ...nor, once it has ended, the text made between its parts.
  writer.unlock();
  EXPECT_EQ(render(shared_kind, "<cell><subid>8</subid></cell>"), "before;item 8 #3");
}

TEST_F(DashboardSharedCells, ChangesOfWebSessionsAloneLeaveTheTextsValid) {
  EXPECT_EQ(render(shared_kind, "<cell><subid>5</subid></cell>"), "before;item 5 #1");
  // A session made, a page's view state changed, a session bound: each a write hold that changed
  // only the sessions, which no shared text reads.
  config_lock_wait_write();
  config_lock_done_writing_sessions();
  {
    config_store_hold hold("test", true);
    hold.release_sessions_only();
  }
  {
    config_lock_guard guard("test");
    ASSERT_TRUE(guard.lock_write());
    guard.unlock_sessions_only();
    EXPECT_EQ(guard.write_holds(), 0);
  }
  EXPECT_EQ(render(shared_kind, "<cell><subid>5</subid></cell>"), "before;item 5 #1");
  // A write of the store still makes the next request render anew.
  write_the_store();
  EXPECT_EQ(render(shared_kind, "<cell><subid>5</subid></cell>"), "before;item 5 #2");
}

// A text that reads only the store and the monitors' states is kept until either changes, however
// old; one of a timed kind for half a second.
TEST_F(DashboardSharedCells, ATextIsKeptUntilAStateChangesOrItsTimeHasPassed) {
  hold_the_clock();
  EXPECT_EQ(render(shared_kind, "<cell><subid>6</subid></cell>"), "before;item 6 #1");
  EXPECT_EQ(render(timed_kind, "<cell><subid>6</subid></cell>"), "before;item 6 #2");
  EXPECT_EQ(render(shared_kind, "<cell><subid>6</subid></cell>"), "before;item 6 #1");
  EXPECT_EQ(render(timed_kind, "<cell><subid>6</subid></cell>"), "before;item 6 #2");
  // Another cell's text is its own.
  EXPECT_EQ(render(shared_kind, "<cell><subid>7</subid></cell>"), "before;item 7 #3");
  test_clock_ms += 600;
  EXPECT_EQ(render(shared_kind, "<cell><subid>6</subid></cell>"), "before;item 6 #1");
  EXPECT_EQ(render(timed_kind, "<cell><subid>6</subid></cell>"), "before;item 6 #4");
  // A monitor's state changed (what kx6_monitor_obj::change_state reports): the next request of
  // every cell renders anew.
  config_status_advance();
  EXPECT_EQ(render(shared_kind, "<cell><subid>6</subid></cell>"), "before;item 6 #5");
  EXPECT_EQ(render(timed_kind, "<cell><subid>6</subid></cell>"), "before;item 6 #6");
  EXPECT_EQ(render(shared_kind, "<cell><subid>7</subid></cell>"), "before;item 7 #7");
  EXPECT_EQ(render(shared_kind, "<cell><subid>6</subid></cell>"), "before;item 6 #5");
}

// After a state change the request that meets it renders the cell, and the requests arriving
// meanwhile take the text kept before without waiting; after a write of the store none does.
TEST_F(DashboardSharedCells, AStateChangeIsRenderedByOneWhileOthersTakeTheKeptText) {
  hold_the_clock();  // the kept text stays within its second however slowly this runs
  const char* cell = "<cell><subid>2</subid></cell>";
  EXPECT_EQ(render(shared_kind, cell), "before;item 2 #1");
  config_status_advance();
  entered = false;
  release = false;
  std::string renewed;
  std::thread renewer([&] { renewed = render(shared_kind, cell); });
  while (!entered.load()) std::this_thread::yield();
  // The renewal is held: this request would hang were it to wait for it.
  EXPECT_EQ(render(shared_kind, cell), "before;item 2 #1");
  release = true;
  renewer.join();
  EXPECT_EQ(renewed, "before;item 2 #2");
  EXPECT_EQ(render(shared_kind, cell), "before;item 2 #2");
  // A renewal in flight when the store is written: the next request neither takes the kept text
  // nor the renewal's, which began before the write.
  config_status_advance();
  entered = false;
  release = false;
  std::thread late([&] { renewed = render(shared_kind, cell); });
  while (!entered.load()) std::this_thread::yield();
  write_the_store();
  std::string after_write;
  std::thread next([&] { after_write = render(shared_kind, cell); });
  while (renders.load() < 4) std::this_thread::yield();
  release = true;
  late.join();
  next.join();
  EXPECT_EQ(renewed, "before;item 2 #3");
  EXPECT_EQ(after_write, "before;item 2 #4");
  EXPECT_EQ(render(shared_kind, cell), "before;item 2 #4");
}

// Half a second on, the next request renews a timed text while the requests arriving meanwhile
// take the kept one without waiting; once renewed, the new text is taken.
TEST_F(DashboardSharedCells, AnAgeingTimedTextIsRenewedWhileOthersTakeIt) {
  hold_the_clock();
  const char* cell = "<cell><subid>9</subid></cell>";
  EXPECT_EQ(render(timed_kind, cell), "before;item 9 #1");
  test_clock_ms += 600;
  entered = false;
  release = false;
  std::string renewed;
  std::thread renewer([&] { renewed = render(timed_kind, cell); });
  while (!entered.load()) std::this_thread::yield();
  EXPECT_EQ(render(timed_kind, cell), "before;item 9 #1");
  release = true;
  renewer.join();
  EXPECT_EQ(renewed, "before;item 9 #2");
  EXPECT_EQ(render(timed_kind, cell), "before;item 9 #2");
  EXPECT_EQ(renders.load(), 2);
}

using kx_test::without_waiting;

// A state change more than a second after the kept text was rendered: still one request renders
// the cell, and the others meanwhile take the kept text instead of all waiting for that rendering.
TEST_F(DashboardSharedCells, AnOldTextIsTakenByAllButTheOneThatRendersItAgain) {
  hold_the_clock();  // the text ages by what the test moves, however slowly it runs
  const char* cell = "<cell><subid>12</subid></cell>";
  EXPECT_EQ(render(shared_kind, cell), "before;item 12 #1");
  test_clock_ms += 1100;
  config_status_advance();
  entered = false;
  release = false;
  std::string renewed;
  std::thread renewer([&] { renewed = render(shared_kind, cell); });
  while (!entered.load()) std::this_thread::yield();
  EXPECT_EQ(without_waiting([&] { return render(shared_kind, cell); }, [] { release = true; }),
            "before;item 12 #1");
  release = true;
  renewer.join();
  EXPECT_EQ(renewed, "before;item 12 #2");
  EXPECT_EQ(render(shared_kind, cell), "before;item 12 #2");
  EXPECT_EQ(renders.load(), 2);
}

std::atomic<bool> warmed{false};
std::atomic<int> kept_renders{0};

// The stub of the keeper's cell, counted apart: the keeper also renews what earlier tests kept.
void kept_stub(dashboard_render_context& ctx, const xml_obj*) {
  ctx.items.append_str("kept #");
  ctx.items.append(std::to_string(++kept_renders));
}
const dashboard_item_kind kept_kind{"summary_counts", kept_stub, 1, 1, 1, 0};

void warm_two_cells() {
  keeper_thread = std::this_thread::get_id();
  config_store_hold hold("test", false);
  // Under the warm-up only the store-only kinds render.
  EXPECT_EQ(render(own_kind, "<cell><subid>21</subid></cell>"), "before;");
  EXPECT_EQ(render(kept_kind, "<cell><subid>21</subid></cell>"), "before;kept #1");
  warmed = true;
}

// The keeper renders first what its warm-up asks for, then renews each kept cell once a state has
// changed: the requests meanwhile take the text kept before and render nothing themselves, and
// once it is renewed they take the new one.
TEST_F(DashboardSharedCells, TheKeeperWarmsAndRenewsTheKeptCells) {
  hold_the_clock();  // the text kept before stays within its second while the keeper renews it
  warmed = false;
  kept_renders = 0;
  dashboard_shared_cells_keeper_start(warm_two_cells);
  struct stop {
    ~stop() { dashboard_shared_cells_keeper_stop(); }
  } stopping;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!warmed.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(warmed.load());
  EXPECT_EQ(render(kept_kind, "<cell><subid>21</subid></cell>"), "before;kept #1");
  config_status_advance();
  std::string seen;
  while ((seen = render(kept_kind, "<cell><subid>21</subid></cell>")) != "before;kept #2" &&
         std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(seen, "before;kept #1");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(seen, "before;kept #2");
  // Nothing more is rendered while nothing changes: four reads of the clock by the keeper take in
  // at least one whole pass begun since, renewals and all.
  const int reads = keeper_reads.load();
  const auto passes_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (keeper_reads.load() < reads + 4 && std::chrono::steady_clock::now() < passes_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GE(keeper_reads.load(), reads + 4) << "the keeper made no passes";
  EXPECT_EQ(render(kept_kind, "<cell><subid>21</subid></cell>"), "before;kept #2");
  EXPECT_EQ(kept_renders.load(), 2);
  // A write of the store is seen by the very next request, keeper or not.
  write_the_store();
  EXPECT_EQ(render(kept_kind, "<cell><subid>21</subid></cell>"), "before;kept #3");
}

std::atomic<int> fresh_renders{0};
std::atomic<bool> fresh_held{false};

// A cell of its own for the keeper test below: its renderings are counted and may be held.
void fresh_stub(dashboard_render_context& ctx, const xml_obj*) {
  const int n = ++fresh_renders;
  while (fresh_held.load()) std::this_thread::yield();
  ctx.items.append_str("fresh #");
  ctx.items.append(std::to_string(n));
}
const dashboard_item_kind fresh_kind{"groupby_device", fresh_stub, 1, 1, 1, 0};

// A text rendered long ago but found current by the requests since is as good as a new one: when a
// state then moves, the next request takes it and leaves the renewal to the keeper (here held, so
// a request that rendered or waited would not come back), and once renewed the new text is taken.
TEST_F(DashboardSharedCells, ATextFoundCurrentLatelyIsRenewedByTheKeeperAlone) {
  hold_the_clock();  // the text ages by what the test moves, however slowly it runs
  fresh_renders = 0;
  fresh_held = false;
  dashboard_shared_cells_keeper_start(nullptr);
  struct stop {
    ~stop() {
      fresh_held = false;
      dashboard_shared_cells_keeper_stop();
    }
  } stopping;
  const char* cell = "<cell><subid>31</subid></cell>";
  EXPECT_EQ(render(fresh_kind, cell), "before;fresh #1");
  for (int i = 0; i < 2; ++i) {
    test_clock_ms += 600;
    EXPECT_EQ(render(fresh_kind, cell), "before;fresh #1");
  }
  fresh_held = true;
  config_status_advance();
  EXPECT_EQ(without_waiting([&] { return render(fresh_kind, cell); }, [] { fresh_held = false; }),
            "before;fresh #1");
  fresh_held = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string seen;
  while ((seen = render(fresh_kind, cell)) != "before;fresh #2" && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(seen, "before;fresh #1");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(seen, "before;fresh #2");
  EXPECT_EQ(fresh_renders.load(), 2);
}

std::atomic<int> side_inside{0}, side_renders{0};
std::atomic<bool> side_held{false};

// Counts the renderings running at once; held while side_held.
void side_stub(dashboard_render_context& ctx, const xml_obj* cell) {
  ++side_renders;
  ++side_inside;
  while (side_held.load()) std::this_thread::yield();
  --side_inside;
  ctx.items.append_str("side ");
  ctx.items.append_str(xml_get_text(cell, "subid", ""));
}
const dashboard_item_kind side_kind{"groupby_monitor", side_stub, 1, 1, 1, 0};

// After a write of the store the keeper renders the kept cells side by side, not one after the
// other: three held renderings of it run at once.
TEST_F(DashboardSharedCells, TheKeeperRendersTheCellsSideBySideAfterAWrite) {
  const char* cells[] = {"<cell><subid>51</subid></cell>", "<cell><subid>52</subid></cell>",
                         "<cell><subid>53</subid></cell>"};
  side_held = false;
  for (const char* c : cells) render(side_kind, c);
  dashboard_shared_cells_keeper_start(nullptr);
  struct stop {
    ~stop() {
      side_held = false;
      dashboard_shared_cells_keeper_stop();
    }
  } stopping;
  side_renders = 0;
  side_held = true;
  write_the_store();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (side_inside.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(side_inside.load(), 3);
  side_held = false;
  // Once renewed, the requests take the keeper's texts.
  while (side_inside.load() > 0) std::this_thread::yield();
  for (const char* c : cells) EXPECT_EQ(render(side_kind, c).rfind("before;side 5", 0), 0u);
  EXPECT_EQ(side_renders.load(), 3);
}

TEST_F(DashboardSharedCells, AThrowingRendererLeavesNothingInFlight) {
  fail = true;
  EXPECT_THROW(render(shared_kind, "<cell><subid>4</subid></cell>"), std::runtime_error);
  fail = false;
  EXPECT_EQ(render(shared_kind, "<cell><subid>4</subid></cell>"), "before;item 4 #2");
}

TEST_F(DashboardSharedCells, OtherKindsAndTheSessionSearchRenderAlone) {
  // While the first request's rendering is held, the second renders itself (a join would wait).
  kx6_viewstate_obj session(4242);
  const struct {
    const dashboard_item_kind* kind;
    kx6_viewstate_obj* second_session;
  } cases[] = {{&own_kind, nullptr}, {&shared_kind, &session}};
  for (const auto& c : cases) {
    renders = 0;
    entered = false;
    release = false;
    const char* cell = "<cell><subid>5</subid><id>4242</id></cell>";
    std::string first, second;
    std::thread one([&] { first = render(*c.kind, cell); });
    while (!entered.load()) std::this_thread::yield();
    std::thread two([&] { second = render(*c.kind, cell, c.second_session); });
    while (renders.load() < 2) std::this_thread::yield();
    release = true;
    one.join();
    two.join();
    EXPECT_EQ(first, "before;item 5 #1") << c.kind->kind;
    EXPECT_EQ(second, "before;item 5 #2") << c.kind->kind;
  }
}

}  // namespace
