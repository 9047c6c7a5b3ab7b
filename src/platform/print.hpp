#pragma once
// The system's web engine as a printer: hidden views that each hold one
// complete HTML page, the print dialog over such a page, and PDF files
// written from it. The engine lives on the GUI toolkit's main thread, which
// the core does not link: the host installs its implementation at start and
// the print jobs reach it through the application's managed state.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmor::platform {

class PrintBackend {
 public:
  // The outcome of a PDF job: nothing, or the engine's failure text.
  using PdfDone = std::function<void(std::optional<std::string> error)>;

  virtual ~PrintBackend() = default;

  // Runs `work` on the main thread and waits for it; what it throws is
  // thrown here. Every other member is called on the main thread, and calls
  // back on it.
  virtual void on_main(const std::function<void()>& work) = 0;

  // Builds the hidden view `label` and loads `html` into it. `loaded` runs
  // for each load that finishes, `failed` with the engine's text for each one
  // that fails. Throws CommandError when the view cannot be built.
  virtual void open_view(const std::string& label, const std::string& html, std::function<void()> loaded,
                         std::function<void(std::string)> failed) = 0;
  // Closes the view once the current callback has returned; an unknown
  // label is ignored.
  virtual void close_view(const std::string& label) = 0;

  // Shows the system print dialog for the view's page over the main window.
  // Nothing comes back: printing, saving and cancelling leave no trace.
  virtual void show_print_dialog(const std::string& label) = 0;

  // Prints the view's page as a PDF on A4 into the existing file `path`,
  // with no dialog. `done` runs once when the engine reports the job over.
  // Throws CommandError when the job cannot start.
  virtual void print_to_pdf(const std::string& label, const std::filesystem::path& path, PdfDone done) = 0;

  // Runs `fire` once after `delay` unless cancelled first; ids are never reused.
  virtual std::uint64_t start_timer(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancel_timer(std::uint64_t id) = 0;
};

}  // namespace velmor::platform
