// Print and PDF jobs over a fake engine and a fake clock: the engine's
// views, loads, print results and timers are played by hand, so every
// ordering a real engine could produce (a reload, a load that never ends, a
// job that finishes after its time ran out) can be set up exactly.
#include "export/print_jobs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/commands.hpp"
#include "base/error.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

namespace velmor::exports {
namespace {

namespace fs = std::filesystem;
using testing::part_files;
using testing::put;
using testing::real_ops;
using testing::slurp;
using testing::TempDir;
using testing::TestApp;
using testing::TestExecutor;

// Holds both marks a finished file must show, "%PDF" at the start and "%%EOF" at the end; the
// failure cases further down each lack one or both.
const std::string kPdf = "%PDF-1.5\nnew pages\n%%EOF\n";

// The event of a failed job, byte for byte as the page receives it.
std::vector<std::string> failed_with(const std::string& error) {
  // Compared as one dumped string, so an extra field or another spelling of the payload fails the
  // test too.
  Json payload = Json::object();
  payload["error"] = error;
  payload["ok"] = false;
  return {"pdf-export-done " + payload.dump()};
}

// Callbacks handed in are stored under their label or timer id and run only when a test calls
// load, run_clock or end_job, or invokes a view's failed itself.
class FakeEngine : public platform::PrintBackend {
 public:
  struct View {
    std::string html;
    std::function<void()> loaded;
    std::function<void(std::string)> failed;
  };
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> fire;
  };

  // Runs the work inline, so whatever a job posts to the main thread is done by the time the call
  // returns and no test has to pump a queue.
  void on_main(const std::function<void()>& work) override { work(); }
  void open_view(const std::string& label, const std::string& html, std::function<void()> loaded,
                 std::function<void(std::string)> failed) override {
    // Throws before anything is recorded, so a refused view shows up in neither `opened` nor
    // `views`.
    if (refuse_views) throw CommandError("Could not create the view");
    opened.push_back(label);
    views[label] = {html, std::move(loaded), std::move(failed)};
  }
  void close_view(const std::string& label) override {
    // Only a view that was still open is recorded, so closing a label twice adds one entry to
    // `closed`.
    if (views.erase(label)) closed.push_back(label);
  }
  void show_print_dialog(const std::string& label) override { dialogs.push_back(label); }
  void print_to_pdf(const std::string& label, const fs::path& path, PdfDone done) override {
    if (refuse_jobs) throw CommandError("No printer to write the file");
    // Nothing is written here: the path and callback wait for end_job, which leaves a job running
    // for as long as a test wants.
    pdf_jobs[label] = {path, std::move(done)};
  }
  std::uint64_t start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override {
    // Ids start at 1 because the counter is raised first, so 0 is never handed out.
    timers[++last_timer] = {delay, std::move(fire)};
    return last_timer;
  }
  // Cancelling an id that is unknown or has already been taken out by run_clock does nothing.
  void cancel_timer(std::uint64_t id) override { timers.erase(id); }

  // The view stays in the map, so a second call plays a reload; a label that is not open makes
  // at() throw.
  void load(const std::string& label) { views.at(label).loaded(); }
  // The clock runs past every timer's time.
  void run_clock() {
    // The timers are moved out before any fires, so a callback that cancels or starts one changes
    // `timers` and not the map being walked. The delays are ignored.
    auto due = std::move(timers);
    for (auto& [id, t] : due) t.fire();
  }
  // The engine ends the job: writes `bytes` into its file (none: writes
  // nothing) and reports `error`.
  void end_job(const std::string& label, std::optional<std::string> bytes, std::optional<std::string> error = {}) {
    // Works on a copy and leaves the entry in place, so a job can still be ended after its view
    // was closed or its time ran out.
    auto job = pdf_jobs.at(label);
    // The bytes must be on disk before the callback runs, since the job judges the file at that
    // moment.
    if (bytes) put(job.first, *bytes);
    job.second(error);
  }

  bool refuse_views = false;
  bool refuse_jobs = false;
  std::vector<std::string> opened, closed, dialogs;
  std::map<std::string, View> views;
  std::map<std::string, std::pair<fs::path, PdfDone>> pdf_jobs;
  std::map<std::uint64_t, Timer> timers;
  std::uint64_t last_timer = 0;
};

struct Rig {
  Rig() {
    engine = std::make_shared<FakeEngine>();
    // The jobs and the rig share one engine, so what a command does to it is visible to the test
    // at once. Without this call both commands refuse, as the last test shows.
    app.state<PrintJobs>().set_backend(engine);
    register_all_commands(table);
  }
  Answer call(const std::string& name, Json args) { return testing::call(table, app, exec, name, std::move(args)); }
  Answer export_to(const std::string& path) { return call("export_pdf_native", {{"html", "<p>x</p>"}, {"outputPath", path}}); }
  // Every event payload as the page receives it.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : app.events) out.push_back(name + " " + payload.dump());
    return out;
  }

  // Members are destroyed in reverse order, so the folder outlives the app that works in it.
  TempDir dir;
  TestApp app;
  TestExecutor exec;
  CommandTable table;
  std::shared_ptr<FakeEngine> engine;
};

TEST(PrintJobs, PrintAndExportShareOneNumberingAndANewPrintClosesTheLastOne) {
  Rig rig;
  EXPECT_EQ(rig.call("print_native", {{"html", "<p>one</p>"}}), Answer::success(nullptr));
  EXPECT_EQ(rig.export_to((rig.dir / "a.pdf").string()), Answer::success(nullptr));
  EXPECT_EQ(rig.call("print_native", {{"html", "<p>two</p>"}}), Answer::success(nullptr));
  // One counter serves both kinds of label: the export takes 1, so the second print is 2 and not
  // 1.
  EXPECT_EQ(rig.engine->opened, (std::vector<std::string>{"print-0", "pdf-export-1", "print-2"}));
  // Only the print view is closed by the next print; the export keeps running.
  EXPECT_EQ(rig.engine->closed, std::vector<std::string>{"print-0"});
  EXPECT_EQ(rig.engine->views.at("print-2").html, "<p>two</p>");
  EXPECT_TRUE(rig.app.events.empty());
}

TEST(PrintJobs, TheDialogOpensOnTheFirstFinishedLoadOnly) {
  Rig rig;
  rig.call("print_native", {{"html", "<p>x</p>"}});
  EXPECT_TRUE(rig.engine->dialogs.empty()) << "the command answers before the page has loaded";
  rig.engine->load("print-0");
  rig.engine->load("print-0");  // a reload
  EXPECT_EQ(rig.engine->dialogs, std::vector<std::string>{"print-0"});
  EXPECT_TRUE(rig.engine->closed.empty()) << "the print view stays open behind its dialog";
}

TEST(PrintJobs, AViewThatCannotBeBuiltIsTheCommandsErrorAndNoEventFollows) {
  Rig rig;
  rig.engine->refuse_views = true;
  EXPECT_EQ(rig.export_to((rig.dir / "a.pdf").string()), Answer::failure("Could not create the view"));
  EXPECT_EQ(rig.call("print_native", {{"html", "x"}}), Answer::failure("Could not create the view"));
  // Fires any timer a refused export might have left behind, which would otherwise send its
  // time-out event later.
  rig.engine->run_clock();
  EXPECT_TRUE(rig.app.events.empty());
}

TEST(PrintJobs, AWholePdfReplacesTheOldFileOnlyOnceItIsWhole) {
  Rig rig;
  const fs::path out = rig.dir / "note.pdf";
  put(out, "OLD");
  rig.export_to(out.string());
  rig.engine->load("pdf-export-0");
  rig.engine->load("pdf-export-0");  // a second load starts no second job
  ASSERT_EQ(rig.engine->pdf_jobs.size(), 1u);
  // The engine is given this path instead of the target's, and the target changes only after the
  // finished file has been checked.
  const fs::path part = rig.engine->pdf_jobs.at("pdf-export-0").first;
  EXPECT_EQ(part.parent_path(), rig.dir.path()) << "printed beside the target, so the rename stays on one disk";
  EXPECT_NE(part, out);
  EXPECT_TRUE(fs::exists(part)) << "the part file is made before the engine is given its name";
  EXPECT_EQ(slurp(out), "OLD") << "the old file is untouched while the job runs";

  rig.engine->end_job("pdf-export-0", kPdf);
  EXPECT_EQ(slurp(out), kPdf);
  EXPECT_TRUE(part_files(rig.dir.path()).empty());
  EXPECT_EQ(rig.events(), std::vector<std::string>{"pdf-export-done {\"ok\":true}"});
  EXPECT_EQ(rig.engine->closed, std::vector<std::string>{"pdf-export-0"});
  // Success also cancels the job's time limit, so it cannot fire for a job that is already
  // settled.
  EXPECT_TRUE(rig.engine->timers.empty());
}

TEST(PrintJobs, AFailedJobKeepsTheOldFileAndLeavesNoPartFile) {
  // `act` drives a freshly opened export to its failure, and `error` is the exact text its event
  // must carry.
  struct Case {
    const char* what;
    std::function<void(FakeEngine&)> act;
    std::string error;
  };
  // In the first case the bytes are incomplete as well, yet the engine's own message is expected,
  // so a reported error takes precedence over the check of the file. With no reported error, a
  // missing end mark, a wrong header and an empty part file all give the same "incomplete" text.
  const std::vector<Case> cases = {
      {"the engine's own failure",
       [](FakeEngine& e) {
         e.load("pdf-export-0");
         e.end_job("pdf-export-0", "%PDF-1.5 half", "Error printing: disk full");
       },
       "Error printing: disk full"},
      {"a file cut short", [](FakeEngine& e) {
         e.load("pdf-export-0");
         e.end_job("pdf-export-0", "%PDF-1.5\nno end");
       },
       "The printed PDF is incomplete"},
      {"a file that is not a PDF", [](FakeEngine& e) {
         e.load("pdf-export-0");
         e.end_job("pdf-export-0", "%!PS-Adobe\n%%EOF");
       },
       "The printed PDF is incomplete"},
      {"nothing written", [](FakeEngine& e) {
         e.load("pdf-export-0");
         e.end_job("pdf-export-0", std::nullopt);
       },
       "The printed PDF is incomplete"},
      {"a page that fails to load", [](FakeEngine& e) { e.views.at("pdf-export-0").failed("Load request cancelled"); },
       "Load request cancelled"},
      {"a job that cannot start", [](FakeEngine& e) {
         // Set before the load because the load is what starts the print job; the exception must
         // come out as the job's event.
         e.refuse_jobs = true;
         e.load("pdf-export-0");
       },
       "No printer to write the file"},
      {"a page that never loads", [](FakeEngine& e) { e.run_clock(); }, kTimedOut},
      {"a job that never ends", [](FakeEngine& e) {
         // Unlike the case before, the part file already exists when the time runs out, so giving
         // up has to remove it.
         e.load("pdf-export-0");
         e.run_clock();
       },
       kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each case restarts the numbering, which is why every `act` can name
    // "pdf-export-0".
    Rig rig;
    const fs::path out = rig.dir / "note.pdf";
    put(out, "OLD");
    rig.export_to(out.string());
    c.act(*rig.engine);
    EXPECT_EQ(slurp(out), "OLD");
    EXPECT_TRUE(part_files(rig.dir.path()).empty());
    EXPECT_EQ(rig.events(),
              failed_with(c.error));
    EXPECT_TRUE(rig.engine->views.empty()) << "the job's view is closed";
    EXPECT_TRUE(rig.engine->timers.empty());
  }
}

TEST(PrintJobs, WhateverHappensAfterTheTimeRanOutSendsNothingMoreAndLeavesNoFile) {
  Rig rig;
  const fs::path out = rig.dir / "late.pdf";
  rig.export_to(out.string());
  rig.engine->load("pdf-export-0");
  rig.engine->run_clock();
  // The engine was still writing when the job was given up.
  rig.engine->end_job("pdf-export-0", kPdf);
  // The late bytes are a whole PDF, so only the job's having been given up keeps them from
  // becoming the target.
  EXPECT_FALSE(fs::exists(out));
  // end_job writes the part file anew after the time-out, so the late callback has to remove it
  // again.
  EXPECT_TRUE(part_files(rig.dir.path()).empty());
  EXPECT_EQ(rig.events(), failed_with(kTimedOut));
}

TEST(PrintJobs, EveryJobIsSettledBeforeThePageStopsWaiting) {
  Rig rig;
  rig.export_to((rig.dir / "a.pdf").string());
  // The timer runs from the command itself, before any load, which is how a page that never loads
  // still gets settled.
  ASSERT_EQ(rig.engine->timers.size(), 1u);
  // The comparison is strict: a limit of 89 seconds passes and one of 90 fails.
  EXPECT_LT(rig.engine->timers.begin()->second.delay, std::chrono::seconds(90));
}

TEST(PrintJobs, ABadOutputPathEndsTheJobThroughItsEvent) {
  // The first path needs its explicit length: 6 characters, the NUL and 5 more make 12, while a
  // plain literal would end at "/tmp/a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("/tmp/a\0b.pdf", 12), "Output path has an interior NUL"},
      {"relative/a.pdf", "Invalid output path"},
      {"", "Invalid output path"},
      {"/nonexistent-velmor-folder/a.pdf", "No such file or directory (os error 2)"},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(error);
    Rig rig;
    // The command succeeds even for these paths, because the path is examined only once the page
    // has loaded.
    EXPECT_EQ(rig.export_to(path), Answer::success(nullptr));
    EXPECT_TRUE(rig.app.events.empty());
    rig.engine->load("pdf-export-0");
    EXPECT_TRUE(rig.engine->pdf_jobs.empty());
    EXPECT_EQ(rig.events(), failed_with(error));
  }
}

TEST(PrintJobs, ATargetThatIsAFolderIsRefusedAndLeftAlone) {
  Rig rig;
  fs::create_directory(rig.dir / "box.pdf");
  rig.export_to((rig.dir / "box.pdf").string());
  rig.engine->load("pdf-export-0");
  EXPECT_TRUE(fs::is_directory(rig.dir / "box.pdf"));
  // The event arrives without end_job being played, so the folder is refused before anything is
  // printed.
  EXPECT_EQ(rig.events(), failed_with(os_error_message(EISDIR)));
}

TEST(PrintJobs, TwoExportsAtOnceEachGetTheirOwnFileAndEvent) {
  Rig rig;
  rig.export_to((rig.dir / "a.pdf").string());
  rig.export_to((rig.dir / "b.pdf").string());
  rig.engine->load("pdf-export-1");
  // Loads and endings both run in the reverse of the order the exports were asked for, so a result
  // matched by order instead of by label would land in the wrong file.
  rig.engine->load("pdf-export-0");
  rig.engine->end_job("pdf-export-1", "%PDF-1.5 B %%EOF");
  rig.engine->end_job("pdf-export-0", "%PDF-1.5 A %%EOF");
  EXPECT_EQ(slurp(rig.dir / "a.pdf"), "%PDF-1.5 A %%EOF");
  EXPECT_EQ(slurp(rig.dir / "b.pdf"), "%PDF-1.5 B %%EOF");
  EXPECT_EQ(rig.events().size(), 2u);
  EXPECT_TRUE(part_files(rig.dir.path()).empty());
}

TEST(PrintJobs, WithoutAWindowBothCommandsRefuse) {
  // Built by hand instead of with Rig, because Rig always sets a backend.
  TestApp app;
  TestExecutor exec;
  CommandTable table;
  register_all_commands(table);
  EXPECT_FALSE(testing::call(table, app, exec, "print_native", {{"html", "x"}}).ok);
  EXPECT_FALSE(testing::call(table, app, exec, "export_pdf_native", {{"html", "x"}, {"outputPath", "/tmp/x.pdf"}}).ok);
  // The refusal is the command's answer alone; no failure event follows it.
  EXPECT_TRUE(app.events.empty());
}

}  // namespace
}  // namespace velmor::exports
