#pragma once
// The clipboard's HTML. Reading it needs the GUI toolkit, which the core does
// not link: the host installs the reader at start, and the core reaches it
// through the application's managed state.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace velmor::platform {

class ClipboardHtmlSource {
 public:
  // Answers the clipboard's HTML, or nothing when it holds none. Throws
  // CommandError with the clipboard service's text when the clipboard cannot
  // be opened. Called on the main thread.
  using Reader = std::function<std::optional<std::string>()>;

  void set(Reader reader) {
    std::lock_guard lock(mu_);
    reader_ = std::move(reader);
  }

  // The HTML, or nothing when the clipboard holds none or no reader is set.
  std::optional<std::string> read() const {
    Reader reader;
    {
      std::lock_guard lock(mu_);
      reader = reader_;
    }
    return reader ? reader() : std::nullopt;
  }

 private:
  mutable std::mutex mu_;
  Reader reader_;
};

}  // namespace velmor::platform
