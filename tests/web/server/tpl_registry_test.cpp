// Template files: the part format, the protected form, the registry's prefixes and order, and the
// watcher's reload while older parts stay in use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/logger.h"
#include "base/memq.h"
#include "base/swmrg.h"
#include "harness/folder_watched.h"
#include "harness/temp_folder.h"
#include "platform/event.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "harness/log_tap.h"

namespace {

struct part_case {
  const char* what;
  std::string file;
  const char* name;
  const char* text;  // null: no such part
  bool dblparse;
};

TEST(TplTemplateParse, PartsOfAFile) {
  const std::string crlf_file =
      "; a comment [x]\r\n"
      "\r\n"
      "key = value\r\n"
      "tight=v2\r\n"
      "noequals line\r\n"
      "[html.header]\r\n"
      "<html>\r\n"
      "; not a comment\r\n"
      "[inner]\r\n"
      "[/html.header] rest ignored\r\n"
      "[dbl  dblparse=1]\r\n"
      "<$x$>\r\n"
      "[/dbl]\r\n"
      "[nodbl]\r\n"
      "b\r\n"
      "[/nodbl]\r\n"
      "[empty]\r\n"
      "[/empty]\r\n"
      "[twice]\r\n"
      "first\r\n"
      "[/twice]\r\n"
      "[twice]\r\n"
      "second\r\n"
      "[/twice]\r\n"
      "[open]\r\n"
      "runs to the end\r\n";
  // A closed block loses the CR LF before its end line, while the open block at the end of the
  // file keeps its last one. In the LF-only files the line ends go unseen, so the first part takes
  // in all that follows: [a] swallows its own end line and the whole of [b], and k gets m=w as
  // part of its value.
  const part_case cases[] = {
      {"one-line value keeps its leading blank", crlf_file, "key", " value", false},
      {"one-line value", crlf_file, "TIGHT", "v2", false},
      {"a line without = is skipped", crlf_file, "noequals line", nullptr, false},
      {"block text is not interpreted", crlf_file, "html.header", "<html>\r\n; not a comment\r\n[inner]", false},
      {"dblparse after blanks", crlf_file, "dbl", "<$x$>", true},
      {"no dblparse", crlf_file, "nodbl", "b", false},
      {"empty block", crlf_file, "empty", "", false},
      {"the first of two parts wins", crlf_file, "twice", "first", false},
      {"a block without its end runs to the end", crlf_file, "open", "runs to the end\r\n", false},
      {"comment text is no part", crlf_file, "x", nullptr, false},
      {"LF only: a block runs to the end", "[a]\nx\n[/a]\n[b]\ny\n", "a", "x\n[/a]\n[b]\ny\n", false},
      {"LF only: a value runs to the end", "k=v\nm=w\n", "k", "v\nm=w\n", false},
      {"LF only: later parts are lost", "[a]\nx\n[/a]\n[b]\ny\n", "b", nullptr, false},
  };
  for (const part_case& c : cases) {
    // Templates are reference counted: made with new and given up with release(), not with delete.
    auto* t = new tpl_template();
    ASSERT_TRUE(t->parse(c.file));
    // The refused parse must leave the parts of the first one in place, since the lookup below
    // works on them.
    EXPECT_FALSE(t->parse(c.file)) << "a second parse is refused";
    const tpl_template_part* p = t->find_part(c.name, true);
    if (!c.text) {
      EXPECT_EQ(p, nullptr) << c.what;
    } else if (p) {
      EXPECT_EQ(std::string(p->text, p->length), c.text) << c.what;
      EXPECT_EQ(p->dblparse, c.dblparse) << c.what;
      // find_part hands the caller a reference on the template that owns the text; it is given
      // back once the text has been compared.
      p->owner->release();
    } else {
      ADD_FAILURE() << c.what << ": part missing";
    }
    t->release();
  }
}

TEST(TplTemplateParse, SaysWhereTheFormatBreaks) {
  const struct {
    const char* what;
    std::string file;
    const char* problem;  // empty: parsed as written
  } cases[] = {
      {"CR LF throughout", "k=v\r\n[a]\r\nx\ny\r\n[/a]\r\n", ""},
      {"LF only: block", "; note\n[a]\nx\n[/a]\n", "line 2: block [a] ends with LF alone; template lines end with CR LF"},
      {"LF only: value", "k=v\r\nm=w\nn=z\n", "line 2: ends with LF alone; template lines end with CR LF"},
      {"one LF-only opening line", "[a]\r\nx\r\n[/a]\r\n[b]\ny\r\n[/b]\r\n",
       "line 4: block [b] ends with LF alone; template lines end with CR LF"},
      {"a block without its end", "[a]\r\nx\r\n", "line 1: block [a] has no end line [/a]"},
  };
  for (const auto& c : cases) {
    auto* t = new tpl_template();
    t->parse(c.file);
    EXPECT_EQ(t->problem(), c.problem) << c.what;
    t->release();
  }
}

TEST(TplTemplateParse, NamesExactOrWithoutCaseAndCut) {
  auto* t = new tpl_template();
  // A name of 600 letters is found under its first 506. The end line carries all 600 and still
  // closes the block, as the text compared below is just the one word.
  std::string longname(600, 'n');
  t->parse("[Mixed]\r\nm\r\n[/Mixed]\r\n[" + longname + "]\r\nlong\r\n[/" + longname + "]\r\n");
  EXPECT_EQ(t->find_part("mixed", false), nullptr);
  const tpl_template_part* p = t->find_part("mixed", true);
  ASSERT_NE(p, nullptr);
  p->owner->release();
  const tpl_template_part* cut = t->find_part(std::string(506, 'n'), false);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(std::string(cut->text, cut->length), "long");
  cut->owner->release();
  t->release();
}

class TplFiles : public testing::Test {
 protected:
  // The registry belongs to the process and takes no registrations after a load, so each test
  // starts and ends with a reset one.
  void SetUp() override {
    tpl_registry_reset();
    ASSERT_FALSE(dir.path.empty());
  }
  void TearDown() override { tpl_registry_reset(); }
  // Writes beside the target and renames, so a watcher sees the old file or the whole new one,
  // never half of it. The temporary name ends in .tmp and falls outside the wildcard.
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir.path + "/" + name;
    std::string tmp = path + ".tmp";
    std::ofstream(tmp, std::ios::binary) << content;
    std::rename(tmp.c_str(), path.c_str());
    return path;
  }
  // Written with a last-write time of its own, so that a rewrite within the file system's clock
  // tick still counts as a change.
  std::string write_dated(const std::string& name, const std::string& content, time_t when) {
    const std::string tmp = dir.path + "/" + name + ".dated";
    std::ofstream(tmp, std::ios::binary) << content;
    // Both times are set before the rename, so the file appears under its real name with its date
    // already in place.
    const timespec times[2] = {{when, 0}, {when, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, tmp.c_str(), times, 0), 0);
    const std::string path = dir.path + "/" + name;
    std::rename(tmp.c_str(), path.c_str());
    return path;
  }
  std::string wildcard() const { return dir.path + "\\*.t"; }
  // Returns a copy, because the reference in p ends with the call. A missing part gets a marker of
  // its own, so that it is not mistaken for an empty one.
  static std::string lookup(const char* name) {
    tpl_part_ref p = tpl_find_part(name);
    return p ? std::string(p.text()) : "<none>";
  }
  // The part as a page shows it, through the named-template provider.
  static std::string render(const char* part) {
    tpl_context ctx;
    ctx.add_provider(tpl_template_provider, nullptr);
    MemQ out;
    ctx.eval_text(part, out, 0);
    return out.to_string();
  }
  kx_test::temp_folder dir;
};

TEST_F(TplFiles, PrefixesAndOrder) {
  write("v8.t", "html.header=main\r\n");
  write("v8_mon.t", "html.header=mon\r\n");
  write("extra.t", "x=extra\r\n");
  write("notes.txt", "x=not a template\r\n");
  ASSERT_TRUE(tpl_register_file("v8.t"));
  ASSERT_TRUE(tpl_register_file("v8_mon.t"));
  EXPECT_FALSE(tpl_register_file("v8.t")) << "a prefix is registered once";
  ASSERT_TRUE(tpl_register_file("help.t"));  // no such file: its entry stays empty
  ASSERT_TRUE(tpl_load_files(wildcard().c_str()));
  EXPECT_FALSE(tpl_load_files(wildcard().c_str()));
  EXPECT_FALSE(tpl_register_file("late.t"));

  // Registered files come first, in the order of registration, and extra.t follows as found by the
  // wildcard. The prefix is the file name up to and including the dot, so v8. does not also match
  // names that begin with v8_mon.
  auto entries = tpl_registry_entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].first, "v8.");
  EXPECT_EQ(entries[1].first, "v8_mon.");
  EXPECT_EQ(entries[2].first, "help.");
  EXPECT_EQ(entries[3].first, "extra.");

  EXPECT_EQ(lookup("v8.html.header"), "main");
  EXPECT_EQ(lookup("V8.HTML.HEADER"), "main");
  EXPECT_EQ(lookup("v8_mon.html.header"), "mon");
  EXPECT_EQ(lookup("extra.x"), "extra");
  EXPECT_EQ(lookup("help.x"), "<none>");
  EXPECT_EQ(lookup("notes.x"), "<none>");
  EXPECT_EQ(lookup("v8.missing"), "<none>");
}

TEST_F(TplFiles, NoMatchingFileLoadsNothing) {
  write("a.txt", "x=1\r\n");
  EXPECT_FALSE(tpl_load_files(wildcard().c_str()));
  EXPECT_TRUE(tpl_register_file("v8.t")) << "still before loading";
}

struct log_capture : kx_test::log_tap {
  log_capture() : kx_test::log_tap(service_logger()) {}
};

// Moves on by one character after a match, so overlapping matches count too: aa is in aaa twice.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(TplFiles, AFileSavedWithLfAloneIsLoggedOnceAndItsPagesSaySo) {
  write("v8.t", "[html.header]\r\n<h>\r\n[/html.header]\r\n");
  write("v8_site.t", "[first]\n1\n[/first]\n[page]\n<p>page</p>\n[/page]\n");
  ASSERT_TRUE(tpl_register_file("v8.t"));
  ASSERT_TRUE(tpl_register_file("v8_site.t"));
  log_capture log;
  ASSERT_TRUE(tpl_load_files(wildcard().c_str()));
  service_logger()->flush();
  const std::string why = "line 1: block [first] ends with LF alone; template lines end with CR LF";
  EXPECT_EQ(count_of(log.text.str(), "v8_site.t not parsed as written: " + why), 1u) << log.text.str();
  EXPECT_EQ(count_of(log.text.str(), "not parsed"), 1u) << "the sound file is not named: " << log.text.str();
  // The question names a part, but the answer goes by the file behind its prefix: neither page
  // exists, yet the well-formed file has no problem to report.
  EXPECT_EQ(tpl_file_problem("v8_site.page"), "v8_site.t, " + why);
  EXPECT_EQ(tpl_file_problem("v8.page"), "");

  EXPECT_EQ(render("v8_site.page"),
            "<p class=\"error\">This page cannot be shown: its template file v8_site.t, " + why + ".</p>");
  EXPECT_EQ(render("v8.html.header"), "<h>");
  EXPECT_EQ(render("v8.page"), "") << "a part missing from a sound file stays quiet";
  EXPECT_EQ(render("v8_site.page"), render("v8_site.page")) << "rendering does not log again";
  service_logger()->flush();
  EXPECT_EQ(count_of(log.text.str(), "not parsed"), 1u);
}

TEST_F(TplFiles, ProtectedForm) {
  const std::string text = "[page]\r\nsecret text\r\n[/page]\r\n";
  std::string protected_text = tpl_protect_text(text);
  ASSERT_EQ(protected_text.size(), 24 + text.size());
  EXPECT_EQ(protected_text.find("secret"), std::string::npos);
  write("good.t", protected_text);
  // One flipped bit is enough: the file then gives no part at all instead of a garbled text.
  protected_text[30] ^= 1;
  write("bad.t", protected_text);
  ASSERT_TRUE(tpl_load_files(wildcard().c_str()));
  EXPECT_EQ(lookup("good.page"), "secret text");
  EXPECT_EQ(lookup("bad.page"), "<none>");
}

TEST_F(TplFiles, WatcherReloadsWhileOldPartsStayValid) {
  const std::string v8 = write("v8.t", "[page]\r\nold text\r\n[/page]\r\n");
  ASSERT_TRUE(tpl_register_file("v8.t"));
  ASSERT_TRUE(tpl_load_files(wildcard().c_str()));
  auto stop = platform::event::create(true, false);
  ASSERT_NE(stop, nullptr);
  std::thread watcher([&] { tpl_watch_folder(tpl_registry_lock(), stop.get(), wildcard().c_str()); });

  tpl_part_ref held = tpl_find_part("v8.page");
  ASSERT_TRUE(held);
  // A change made before the folder is watched could be missed, so the rewrite waits for this.
  if (!kx_test::wait_folder_watched(dir.path)) {
    // FAIL() returns from the test, and destroying a std::thread that is still joinable ends the
    // program, so the watcher is stopped and joined first.
    stop->set();
    watcher.join();
    FAIL() << "the watcher never watched the folder";
  }
  write_dated("v8.t", "[page]\r\nnew text\r\n[/page]\r\n", 1600000000);
  // A reader thread keeps looking up while the watcher swaps.
  std::atomic<bool> done{false};
  // Each lookup must find the part with one of the two complete texts; a gap during the swap would
  // show as an empty reference. A failed ASSERT here leaves the lambda, not the test.
  std::thread reader([&] {
    while (!done) {
      tpl_part_ref p = tpl_find_part("v8.page");
      ASSERT_TRUE(p);
      std::string t(p.text());
      ASSERT_TRUE(t == "old text" || t == "new text") << t;
    }
  });
  // About a second after the write (the watcher lets an editor's writes settle).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string now;
  while ((now = lookup("v8.page")) != "new text" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Set before join(), since the reader loops until it sees this.
  done = true;
  reader.join();
  EXPECT_EQ(now, "new text");
  EXPECT_EQ(held.text(), "old text") << "a part taken before the reload keeps its text";
  stop->set();
  watcher.join();
}

// How a build or an installer puts a new template file in place, each keeping the old file's
// last-write time or setting an older one: a copy moved over the file (install), a rewrite in place
// (cp -p), the folder removed and copied afresh (the build's copy of the templates).
struct replacement {
  const char* what;
  void (*put)(const std::string& folder, const std::string& file, const std::string& text);
  bool older;  // an hour older than the loaded file, else the loaded file's last-write time
};

// The stream closes at the end of the statement, so a last-write time set afterwards is not
// changed by a late write.
void put_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

const replacement replacements[] = {
    {"moved over it, same last-write time",
     [](const std::string& folder, const std::string& file, const std::string& text) {
       put_text(folder + "/copy.tmp", text);
       // The rename puts a different file under the old name, where the rewrite in place below
       // keeps the file and changes its content.
       std::rename((folder + "/copy.tmp").c_str(), (folder + "/" + file).c_str());
     },
     false},
    {"rewritten in place, same last-write time",
     [](const std::string& folder, const std::string& file, const std::string& text) {
       put_text(folder + "/" + file, text);
     },
     false},
    {"folder removed and copied afresh, older last-write time",
     [](const std::string& folder, const std::string& file, const std::string& text) {
       // Takes the watched folder itself away, and v8_mon.t with it, which is not written again.
       // The test still expects the loaded part of that file to be found afterwards.
       std::filesystem::remove_all(folder);
       std::filesystem::create_directory(folder);
       put_text(folder + "/" + file, text);
     },
     true},
};

// The template watcher on its own thread for one scope.
struct watcher_run {
  // stop is declared before thread, so it exists before the thread starts and reads it. The
  // pattern is moved into the lambda, which keeps c_str() valid for the whole watch.
  explicit watcher_run(std::string wildcard)
      : stop(platform::event::create(true, false)),
        thread([this, w = std::move(wildcard)] { tpl_watch_folder(tpl_registry_lock(), stop.get(), w.c_str()); }) {}
  // Runs on the early return of a failed ASSERT as well. The event is set first, or join() would
  // wait for a watch that nothing has told to end.
  ~watcher_run() {
    stop->set();
    thread.join();
  }
  std::unique_ptr<platform::event> stop;
  std::thread thread;
};

// The struct keyword is needed, since the function stat hides the type of the same name. A failed
// call is reported and gives the zeroed struct.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// A changed file is taken whatever its copy kept of the old one, build after build, while an
// unchanged file is not read again.
TEST_F(TplFiles, WatcherTakesAReplacedFileWhateverTheCopyKeeps) {
  int round = 0;
  for (const replacement& r : replacements) {
    SCOPED_TRACE(r.what);
    // Loading closes the registry to registration, so each kind of replacement starts with a reset
    // one and a folder of its own.
    tpl_registry_reset();
    const std::string folder = dir.path + "/templates" + std::to_string(++round);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string file = folder + "/v8.t";
    put_text(file, "[page]\r\nold text\r\n[/page]\r\n");
    put_text(folder + "/v8_mon.t", "x=unchanged\r\n");
    ASSERT_TRUE(tpl_register_file("v8.t"));
    ASSERT_TRUE(tpl_load_files((folder + "\\*.t").c_str()));
    // Held to the end of the round: while this reference lives, a newly loaded template cannot get
    // the same address, so equal owners at the end mean the same object.
    tpl_part_ref unchanged = tpl_find_part("v8_mon.x");
    ASSERT_TRUE(unchanged);
    watcher_run watcher(folder + "\\*.t");
    ASSERT_TRUE(kx_test::wait_folder_watched(folder)) << "the watcher never watched the folder";
    ASSERT_EQ(render("v8.page"), "old text");
    const struct stat loaded = stat_of(file);
    // The last-write time given to both copies of a round. The second copy thus has exactly the
    // time of the first, in the older case too.
    timespec kept = loaded.st_mtim;
    if (r.older) kept.tv_sec -= 3600;
    // The same size each time; two builds in a row, as the second must be seen as well.
    for (const char* text : {"new text", "end text"}) {
      // A template of its own, outside the registry, loaded from the current file so that
      // is_changed() can be asked without the watcher.
      tpl_template* before = new tpl_template(file);
      ASSERT_TRUE(before->load());
      EXPECT_FALSE(before->is_changed()) << "an untouched file is not changed";
      const struct stat was = stat_of(file);
      r.put(folder, "v8.t", std::string("[page]\r\n") + text + "\r\n[/page]\r\n");
      const timespec times[2] = {kept, kept};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
      // On a file system clock coarser than these steps a rewrite in place may land in the clock
      // tick of the last change; a build's copy comes ticks later, so the test waits for one.
      const auto tick_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // utimensat() puts the last-write time back to kept but moves the change time, st_ctim, to
      // the present. Repeating the call therefore goes on until st_ctim differs from its value
      // before the copy, or the deadline passes.
      while (stat_of(file).st_ctim.tv_sec == was.st_ctim.tv_sec &&
             stat_of(file).st_ctim.tv_nsec == was.st_ctim.tv_nsec && std::chrono::steady_clock::now() < tick_deadline)
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
      // The old, new and end texts are all eight characters long, so the size does not give the
      // change away.
      ASSERT_EQ(stat_of(file).st_size, was.st_size);
      EXPECT_TRUE(before->is_changed()) << text;
      before->release();

      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      std::string now;
      // Polls through the provider until the watcher has swapped the file in; after 30 seconds the
      // loop ends and the comparison below fails instead of the test hanging.
      while ((now = render("v8.page")) != text && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(now, text);
    }
    tpl_part_ref again = tpl_find_part("v8_mon.x");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->owner, unchanged->owner) << "the unchanged file was not loaded again";
  }
}

}  // namespace
