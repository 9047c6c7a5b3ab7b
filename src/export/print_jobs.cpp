#include "export/print_jobs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"

namespace velmor::exports {

namespace fs = std::filesystem;

struct PrintJobs::ExportJob {
  std::string label;
  std::string output;
  std::optional<base::PendingPart> part;  // until it is committed or removed
  std::optional<fs::path> printed_into;    // the part file the engine was given
  std::uint64_t timer = 0;
  bool loaded = false;
  bool finished = false;
};

namespace {

// A PDF the engine reports as finished is still checked whole before it may
// replace anything: its header first and its end-of-file marker near the end.
bool whole_pdf(const fs::path& path, const base::FileOps& ops) {
  base::UniqueFd fd(ops.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0), ops);
  if (!fd.valid()) return false;
  struct stat st;
  if (ops.fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 5) return false;
  char head[5];
  if (ops.pread(fd.get(), head, sizeof head, 0) != static_cast<long>(sizeof head)) return false;
  if (std::string_view(head, sizeof head) != "%PDF-") return false;
  const off_t tail_size = std::min<off_t>(st.st_size, 1024);
  std::string tail(static_cast<std::size_t>(tail_size), '\0');
  if (ops.pread(fd.get(), tail.data(), tail.size(), st.st_size - tail_size) != static_cast<long>(tail.size())) {
    return false;
  }
  return tail.find("%%EOF") != std::string::npos;
}

Json outcome(const std::optional<std::string>& error) {
  Json payload = Json::object();
  if (error) payload["error"] = *error;  // "error" comes before "ok"
  payload["ok"] = !error;
  return payload;
}

}  // namespace

void PrintJobs::set_backend(std::shared_ptr<platform::PrintBackend> backend, base::FileOps ops) {
  std::lock_guard lock(mu_);
  backend_ = std::move(backend);
  ops_ = std::move(ops);
}

std::shared_ptr<platform::PrintBackend> PrintJobs::backend() const {
  std::lock_guard lock(mu_);
  if (!backend_) throw CommandError("Printing needs the program's window");
  return backend_;
}

void PrintJobs::print(App&, const std::string& html) {
  const std::shared_ptr<platform::PrintBackend> shared = backend();
  platform::PrintBackend* b = shared.get();
  b->on_main([&] {
    std::optional<std::string> previous;
    {
      std::lock_guard lock(mu_);
      previous = std::exchange(LAST_PRINT_WINDOW, std::nullopt);
    }
    if (previous) b->close_view(*previous);
    const std::string label = "print-" + std::to_string(EXPORT_SEQ.fetch_add(1));
    {
      // Remembered before the view is built: a view that fails half-way is
      // still closed by the next print.
      std::lock_guard lock(mu_);
      LAST_PRINT_WINDOW = label;
    }
    auto shown = std::make_shared<bool>(false);
    b->open_view(
        label, html,
        [b, label, shown] {
          if (std::exchange(*shown, true)) return;
          b->show_print_dialog(label);
        },
        [](const std::string&) {});
  });
}

void PrintJobs::export_pdf(App& app, const std::string& html, const std::string& output_path) {
  const std::shared_ptr<platform::PrintBackend> shared = backend();
  platform::PrintBackend* b = shared.get();
  auto job = std::make_shared<ExportJob>();
  job->label = "pdf-export-" + std::to_string(EXPORT_SEQ.fetch_add(1));
  job->output = output_path;
  b->on_main([&] {
    job->timer = b->start_timer(kExportLimit, [this, &app, job] { finish(app, job, std::string(kTimedOut)); });
    try {
      b->open_view(
          job->label, html,
          [this, &app, job] {
            if (std::exchange(job->loaded, true) || job->finished) return;
            start_export(app, job);
          },
          [this, &app, job](const std::string& message) { finish(app, job, message); });
    } catch (...) {
      // No view, no job: the command's own error says so and no event follows.
      job->finished = true;
      b->cancel_timer(job->timer);
      throw;
    }
  });
}

void PrintJobs::start_export(App& app, const std::shared_ptr<ExportJob>& job) {
  if (job->output.find('\0') != std::string::npos) return finish(app, job, "Output path has an interior NUL");
  const fs::path output(job->output);
  if (!output.is_absolute()) return finish(app, job, "Invalid output path");
  base::FileOps ops;
  std::shared_ptr<platform::PrintBackend> b;
  {
    std::lock_guard lock(mu_);
    ops = ops_;
    b = backend_;
  }
  try {
    job->part = base::open_part_file(output, ops);
    job->printed_into = job->part->part;
    b->print_to_pdf(job->label, job->part->part, [this, &app, job, ops](std::optional<std::string> error) {
      if (job->finished) {
        // The job ran out of time first; the engine may have written the
        // part file again after it was removed.
        if (job->printed_into) ops.unlink(job->printed_into->c_str());
        return;
      }
      if (error) return finish(app, job, error);
      if (!whole_pdf(job->part->part, ops)) return finish(app, job, "The printed PDF is incomplete");
      try {
        base::commit_part_file(*job->part, ops);
        job->part.reset();
      } catch (const CommandError& e) {
        job->part.reset();  // removed by the failed commit
        return finish(app, job, std::string(e.what()));
      }
      finish(app, job, std::nullopt);
    });
  } catch (const CommandError& e) {
    finish(app, job, std::string(e.what()));
  }
}

void PrintJobs::finish(App& app, const std::shared_ptr<ExportJob>& job, std::optional<std::string> error) {
  if (std::exchange(job->finished, true)) return;
  std::shared_ptr<platform::PrintBackend> b;
  base::FileOps ops;
  {
    std::lock_guard lock(mu_);
    b = backend_;
    ops = ops_;
  }
  b->cancel_timer(job->timer);
  if (job->part) ops.unlink(job->part->part.c_str());
  job->part.reset();
  b->close_view(job->label);
  app.emit(kExportDoneEvent, outcome(error));
}

void register_commands(CommandTable& t) {
  t.add("print_native", Kind::Task, [](App& app, std::string html) { app.state<PrintJobs>().print(app, html); },
        {"html"});
  // The output path is text here, not a decoded path: a NUL in it ends the
  // job through its event, the one place the page looks for an export's
  // outcome, and the body checks it before anything reaches the disk.
  t.add("export_pdf_native", Kind::Task,
        [](App& app, std::string html, std::string output_path) {
          app.state<PrintJobs>().export_pdf(app, html, output_path);
        },
        {"html", "outputPath"});
}

}  // namespace velmor::exports
