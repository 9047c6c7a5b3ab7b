// The dialog plugin: the system's open and save dialogs and a message box,
// all modal to the main window. What the user picks here is the only thing
// the file plugin will then touch (PickedPaths).
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "host/plugins/main_window.hpp"
#include "host/plugins/plugins.hpp"
#include "page/dialog_options.hpp"
#include "page/picked_paths.hpp"

namespace velmor::host::plugins {

namespace {

// Follows symbolic links, so a link to a folder counts as one; a path that is missing or cannot be
// examined gives false.
bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each entry becomes one selectable filter, and a file matching any one of its patterns is shown.
void add_filters(GtkFileChooser* chooser, const std::vector<page::DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, page::extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Saving fills in the name as text, since the file need not exist yet; opening selects the file in
// its folder, which takes a full path and is skipped when the folder is empty.
void start_at(GtkFileChooser* chooser, const std::optional<std::string>& default_path, bool propose_name) {
  if (!default_path) return;
  page::StartPlace place = page::start_place(*default_path, is_dir);
  if (!place.folder.empty()) gtk_file_chooser_set_current_folder(chooser, place.folder.c_str());
  if (place.name.empty()) return;
  if (propose_name) {
    gtk_file_chooser_set_current_name(chooser, place.name.c_str());
  } else if (!place.folder.empty()) {
    // The slash is added only when missing: "/home/u" and "a.txt" give "/home/u/a.txt", while "/"
    // gives "/a.txt".
    std::string full = place.folder + (place.folder.ends_with('/') ? "" : "/") + place.name;
    gtk_file_chooser_select_filename(chooser, full.c_str());
  }
}

// GTK hands over both the list and its strings, so each string is freed once copied and the list
// nodes afterwards.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f != nullptr; f = f->next) {
    out.emplace_back(static_cast<char*>(f->data));
    g_free(f->data);
  }
  g_slist_free(files);
  return out;
}

// What on_response needs after run_file_dialog has returned. It is allocated there and deleted by
// on_response; `app` is borrowed and must outlive the dialog.
struct Pending {
  App* app;
  GtkFileChooserNative* dialog;
  bool save;
  bool multiple;
  Reply resolve;
};

// Every outcome resolves the command successfully; a cancelled dialog answers null rather than an
// error.
void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  auto& picked = p->app->state<page::PickedPaths>();
  std::vector<std::string> paths;
  // An accepted dialog that yields no file names leaves the list empty too and is handled like a
  // cancelled one.
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(native));
  Json answer = nullptr;
  if (paths.empty()) {
    // A cancelled dialog leaves the file plugin nothing to touch.
    picked.clear();
  } else if (p->save) {
    // The choice is recorded before the reply goes out, so a file command sent in response already
    // finds it.
    picked.picked_to_save(paths.front());
    answer = paths.front();
  } else {
    picked.picked_to_open(paths);
    // The shape follows the option, not the count: one file picked with `multiple` set is still an
    // array of one.
    answer = p->multiple ? Json(paths) : Json(paths.front());
  }
  // Drops the reference obtained when run_file_dialog created the dialog.
  g_object_unref(native);
  p->resolve(Answer::success(answer));
}

// Returns as soon as the dialog is shown; the reply is sent later from on_response. When `save` is
// set it takes precedence over `directory` in choosing the action.
void run_file_dialog(App& app, const page::FileDialogOptions& o, bool save, Reply resolve) {
  GtkFileChooserAction action = save           ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = o.title ? o.title->c_str() : (save ? "Save" : (o.directory ? "Choose a folder" : "Open"));
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, main_window(app), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The result is handled as plain file paths, so places without a local path are kept out.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // The dialog itself asks before an existing file is chosen, so the response arrives only after
  // the user has agreed.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!save && o.multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  if (!o.directory) add_filters(chooser, o.filters);
  start_at(chooser, o.default_path, save);
  // Holds copies of the flags and the moved reply, because `o` is only a reference valid during
  // this call.
  auto* pending = new Pending{&app, dialog, save, o.multiple, std::move(resolve)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message(App& app, const page::MessageOptions& o, Reply resolve) {
  // Any kind other than "error" or "warning", including an unknown one, is shown as information.
  GtkMessageType type = o.kind == "error"     ? GTK_MESSAGE_ERROR
                        : o.kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
  // The message is passed as an argument to "%s", so a percent sign in it, as in "100% done", is
  // shown literally and not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(main_window(app), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", o.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), o.title ? o.title->c_str() : host_of(app).context().product_name.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), o.ok_label ? o.ok_label->c_str() : "_OK", GTK_RESPONSE_OK);
  auto* boxed = new Reply(std::move(resolve));
  // The response code is ignored: closing the box answers true just as the button does. The boxed
  // reply is freed when the handler ends.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                     std::unique_ptr<Reply> r(static_cast<Reply*>(data));
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*r)(Answer::success(true));
                   }),
                   boxed);
  gtk_widget_show(dialog);
}

}  // namespace

// Supplies only the GTK side, as two callbacks. Each owns its options for the length of the call,
// while the reply is moved on to live until the user responds.
Plugin dialog_plugin() {
  return page::dialog_plugin({
      .file = [](App& app, page::FileDialogOptions o, bool save,
                 Reply resolve) { run_file_dialog(app, o, save, std::move(resolve)); },
      .message = [](App& app, page::MessageOptions o, Reply resolve) { show_message(app, o, std::move(resolve)); },
  });
}

}  // namespace velmor::host::plugins
