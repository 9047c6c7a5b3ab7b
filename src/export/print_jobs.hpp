#pragma once
// Printing and PDF files from one complete HTML page, built by the page, in
// hidden views of the system's web engine (platform/print.hpp).
//
// A print job shows the print dialog once its page has loaded and keeps its
// view until the next print job starts. An export job prints its page into
// a new part file beside the chosen path and puts it in place only once it
// is a whole PDF, so a file already at the path is never half-replaced and
// never taken for the new one. Every export job whose view was built sends
// exactly one "pdf-export-done", within kExportLimit whatever the engine or
// a picture host does; the page waits longer than that, so its own limit
// never settles a job that is still running.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/file_ops.hpp"
#include "platform/print.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace velmor::exports {

inline constexpr std::chrono::seconds kExportLimit{75};
inline constexpr const char* kExportDoneEvent = "pdf-export-done";
inline constexpr const char* kTimedOut = "PDF export timed out (the print never produced a file)";

class PrintJobs {
 public:
  // Installed by the host at start; until then both commands refuse.
  void set_backend(std::shared_ptr<platform::PrintBackend> backend, base::FileOps ops = base::FileOps::real());

  // Closes the previous print view, then builds a new one; answers once the
  // view exists. Throws CommandError.
  void print(App& app, const std::string& html);
  // Builds the export view and answers once it exists; the outcome follows
  // as the event. Throws CommandError (and sends no event) when the view
  // cannot be built.
  void export_pdf(App& app, const std::string& html, const std::string& output_path);

 private:
  struct ExportJob;
  std::shared_ptr<platform::PrintBackend> backend() const;
  void start_export(App& app, const std::shared_ptr<ExportJob>& job);
  void finish(App& app, const std::shared_ptr<ExportJob>& job, std::optional<std::string> error);

  // Shared by print and export jobs; names each job's view.
  std::atomic<std::uint64_t> EXPORT_SEQ{0};
  mutable std::mutex mu_;
  std::optional<std::string> LAST_PRINT_WINDOW;  // the newest print view's label
  std::shared_ptr<platform::PrintBackend> backend_;
  base::FileOps ops_ = base::FileOps::real();
};

void register_commands(CommandTable& table);

}  // namespace velmor::exports
