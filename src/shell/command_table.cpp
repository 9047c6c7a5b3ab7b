/*
 * Takes a command name from the page to one answer, and keeps the table of what can be called.
 * Handlers are registered once each against a fixed list of names; dispatch looks a name up and
 * wraps its handler and payload into a work function. run turns exceptions into failure answers,
 * and run_in_kind picks the thread and carries the answer back to the main thread. Deferred work
 * holds references to the app, the executor and the table entry, so those must outlive the calls
 * in flight.
 */
#include "shell/command_table.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <optional>
#include <thread>

namespace velmor {

namespace {

// The whole command surface, in one list so a misspelt registration fails at
// start instead of leaving the page with "not found".
constexpr std::array<std::string_view, 90> kCommandNames = {
    // application shell
    "app_platform", "copy_file_into", "device_default_name", "file_create", "file_delete",
    "file_rename", "file_stat", "filter_supported_paths", "folder_create", "list_system_fonts",
    "load_session", "load_session_start", "open_external", "open_html_in_browser", "open_initial_file", "path_is_dir",
    "read_clipboard_html", "read_text_file", "reveal_in_explorer", "save_downloaded_bytes", "save_downloaded_file",
    "save_image_bytes", "save_session", "save_session_pieces", "save_session_started", "take_pending_capture", "take_pending_open",
    "vault_list_files", "write_binary_file", "write_text_file",
    // knowledge base, trash, external vaults
    "kb_create", "kb_list", "kb_search", "mobile_delete_trash", "mobile_empty_trash",
    "mobile_list_dir", "mobile_list_trash", "mobile_restore_trash", "mobile_roots", "mobile_trash",
    "ext_vault_create", "ext_vault_delete_trash", "ext_vault_empty_trash", "ext_vault_forget",
    "ext_vault_list", "ext_vault_list_trash", "ext_vault_mkdir", "ext_vault_pick", "ext_vault_read",
    "ext_vault_read_bytes", "ext_vault_rename", "ext_vault_restore_trash", "ext_vault_trash",
    "ext_vault_write",
    // folder sync
    "clear_sync_diag", "read_sync_diag", "sync_folders", "sync_pending", "sync_set_hold",
    // Google Drive and sign-in
    "drive_sync", "google_account", "google_cancel_connect", "google_configured", "google_connect",
    "google_disconnect", "google_ios_complete", "google_ios_connect", "google_status",
    // backups and encryption
    "backup_decrypt", "backup_encrypt", "backup_passphrase", "backup_read", "backup_restore_kb",
    "backup_write", "kb_backup_zip", "kb_list_backups", "kb_restore_zip", "list_backup_files",
    "write_rotating_backup",
    // the automatic-backup password in the desktop's keyring
    "autobackup_password_get", "autobackup_password_set",
    // export, print, diagrams, text recognition
    "diagram_editor_available", "export_pdf_native", "mobile_export_render_pdf",
    "mobile_export_share", "mobile_export_write_file", "ocr_image", "ocr_image_data",
    "ocr_provider", "print_native",
};

constexpr const char* kWorkerCrashed = "Background worker crashed";

}  // namespace

std::span<const std::string_view> known_command_names() { return kCommandNames; }

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Main:
      return "main";
    case Kind::Task:
      return "task";
    case Kind::Pool:
      return "pool";
    case Kind::Thread:
      return "thread";
    case Kind::MainThread:
      return "main_thread";
    case Kind::Serial:
      return "serial";
  }
  // Reached only when a value outside the enumerators was cast to Kind; it keeps the function from
  // ending without a return.
  return "main";
}

namespace {

// work's answer, and an answer even when it ends abnormally.
Answer guarded(const std::function<Answer()>& work) {
  // An exception leaving a pool job would escape a std::thread's function and end the program; on
  // the main kinds it would reach the caller and leave the call unanswered.
  try {
    return work();
  } catch (...) {
    return Answer::failure(kWorkerCrashed);
  }
}

}  // namespace

void run_in_kind(Kind kind, Executor& exec, std::function<Answer()> work, Reply reply) {
  switch (kind) {
    case Kind::Main:
    case Kind::MainThread:
      // Answers inline, so reply has run by the time this function returns, and exec is not used.
      reply(guarded(work));
      return;

    case Kind::Task:
    case Kind::Pool:
    case Kind::Serial: {
      // The job is good for one run: it moves reply into the posted closure, which is why both
      // lambdas are mutable.
      auto job = [&exec, work = std::move(work), reply = std::move(reply)]() mutable {
        Answer answer = guarded(work);
        exec.post_main([reply = std::move(reply), answer = std::move(answer)]() mutable {
          reply(std::move(answer));
        });
      };
      if (kind == Kind::Task) {
        exec.spawn_task(std::move(job));
      } else if (kind == Kind::Serial) {
        exec.spawn_serial(std::move(job));
      } else {
        exec.spawn_blocking(std::move(job));
      }
      return;
    }

    case Kind::Thread:
      // The pool thread only waits in join, so a call of this kind holds a blocking-pool thread
      // for as long as its work runs.
      exec.spawn_blocking([&exec, work = std::move(work), reply = std::move(reply)]() mutable {
        // The work runs on a thread of its own; if that thread ends without
        // leaving an answer, the page is told the worker crashed.
        std::optional<Answer> answer;
        try {
          // Capturing by reference works because join returns before answer and work go out of
          // scope; join also makes the write to answer visible to the waiting thread.
          std::thread worker([&] {
            try {
              // Anything thrown here has to be caught on this thread: leaving its function would
              // call std::terminate, and the outer catch would not see it.
              Answer a = work();
              answer = std::move(a);
            } catch (...) {
              // Leaves no answer: reported as a crash below.
            }
          });
          worker.join();
        } catch (const std::system_error&) {
          // The thread could not be started.
        }
        Answer out = answer ? std::move(*answer) : Answer::failure(kWorkerCrashed);
        exec.post_main([reply = std::move(reply), out = std::move(out)]() mutable { reply(std::move(out)); });
      });
      return;
  }
}

// Both checks throw std::logic_error, so a wrong registration surfaces where the table is filled.
// A duplicate leaves the first entry in place, because emplace does not overwrite.
void CommandTable::add_handler(std::string_view name, Kind kind, Handler handler, std::vector<ArgInfo> args) {
  if (std::find(kCommandNames.begin(), kCommandNames.end(), name) == kCommandNames.end()) {
    throw std::logic_error("unknown command registered: " + std::string(name));
  }
  auto [it, inserted] = commands_.emplace(std::string(name), Entry{kind, std::move(handler), std::move(args)});
  if (!inserted) throw std::logic_error("command registered twice: " + std::string(name));
}

// Holds registered commands only, in the byte order of the map's keys; schema also lists the names
// that have no handler.
std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, entry] : commands_) out.push_back(name);
  return out;
}

Json CommandTable::schema() const {
  std::vector<std::string_view> names(kCommandNames.begin(), kCommandNames.end());
  std::sort(names.begin(), names.end());
  Json out = Json::array();
  for (std::string_view name : names) {
    Json entry = Json::object();
    entry["name"] = name;
    auto it = commands_.find(name);
    if (it == commands_.end()) {
      // No kind is written on this branch, so a reader must look at built before asking for it.
      entry["args"] = Json::array();
      entry["built"] = false;
    } else {
      entry["kind"] = kind_name(it->second.kind);
      Json args = Json::array();
      for (const ArgInfo& a : it->second.args) {
        args.push_back(Json{{"key", a.key}, {"type", a.type}, {"optional", a.optional}});
      }
      entry["args"] = std::move(args);
      entry["built"] = true;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string CommandTable::not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// A CommandError passes its message through as it is; other standard exceptions gain the command's
// name, so a std::runtime_error saying "disk full" from file_stat becomes "Command file_stat
// failed: disk full". Something thrown that is not a std::exception goes on to run_in_kind, which
// answers it as a crash.
Answer CommandTable::run(const std::string& name, const Handler& handler, App& app,
                         const Payload& payload) {
  try {
    return handler(app, payload);
  } catch (const CommandError& e) {
    return Answer::failure(e.what());
  } catch (const std::exception& e) {
    // A fault in a body, not a user-facing failure; the page still gets an
    // answer instead of a call that never settles.
    return Answer::failure(std::string("Command ") + name + " failed: " + e.what());
  }
}

bool CommandTable::dispatch(App& app, Executor& exec, std::string_view name, Payload payload,
                            Resolver resolve) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  // Refers to the map's own key rather than to name, whose characters may be gone when a queued
  // job runs. Map nodes do not move when other commands are added, so both references hold while
  // the table lives.
  const std::string& cmd = it->first;
  const Entry& entry = it->second;
  run_in_kind(
      entry.kind, exec,
      [&app, &cmd, &handler = entry.handler, payload = std::move(payload)] { return run(cmd, handler, app, payload); },
      std::move(resolve));
  return true;
}

}  // namespace velmor
