/*
 * Lays out HTML in off-screen WebKit views and sends it to a printer through the dialog or to a
 * PDF file. A view is opened under a label, reports once that it has loaded or failed, is printed,
 * and is then closed by the same label. GTK work belongs on the main thread, and on_main brings
 * other threads' calls there. Dialogs and jobs outlast the calls that start them, so a busy count
 * on the view delays its destruction until they end. Queued callbacks hold the backend weakly and
 * may run after it is gone.
 */
#include "host/print_view.hpp"

#include <webkit2/webkit2.h>

#include <exception>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velmor::host {

namespace {

namespace fs = std::filesystem;

// A4 at the web's 96 pixels to the inch.
constexpr int kViewWidth = 794;
// 210 mm / 25.4 * 96 is 793.7 and 297 mm / 25.4 * 96 is 1122.5, both rounded up.
constexpr int kViewHeight = 1123;

// Gives back one GObject reference. A GRef takes over the reference it is built from, so a
// borrowed pointer needs g_object_ref first.
template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref<T>>;

// The one margin of every printed page. The engine lays the page out
// inside the paper's margins and ignores the page's own "@page" margin, so
// the margin is set here, the same as the page's rule asks: one margin, not
// two added up.
constexpr double kMarginMm = 18;

// A4 whatever the locale's paper.
GtkPageSetup* new_a4_setup() {
  // The caller owns the returned setup. The setup keeps its own copy of the paper size, which is
  // why a4 is freed straight away.
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup, a4);
  gtk_paper_size_free(a4);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin, gtk_page_setup_set_left_margin,
                   gtk_page_setup_set_right_margin}) {
    set(setup, kMarginMm, GTK_UNIT_MM);
  }
  return setup;
}

// Must be owned by a shared_ptr, as make_print_backend arranges: weak_from_this gives the queued
// callbacks their link back, and without such an owner it would be empty and dialogs would
// silently never open.
class WebKitPrintBackend : public platform::PrintBackend, public std::enable_shared_from_this<WebKitPrintBackend> {
 public:
  explicit WebKitPrintBackend(std::function<GtkWindow*()> parent)
      : parent_(std::move(parent)), print_settings_(gtk_print_settings_new()), page_setup_(new_a4_setup()) {
    // Settings and page setup each carry a paper size; both are set so that they agree.
    gtk_print_settings_set_paper_size(print_settings_.get(), gtk_page_setup_get_paper_size(page_setup_.get()));
  }

  // Runs the work on the main thread and returns when it is done, passing on whatever it throws.
  // From another thread this needs a running main loop, and the main thread must not be waiting
  // for the caller, or both would wait forever.
  void on_main(const std::function<void()>& work) override {
    // Queueing from the main thread would block the very loop that has to run the work.
    if (std::this_thread::get_id() == main_thread_) return work();
    struct Call {
      const std::function<void()>* work;
      std::promise<void> done;
    } call{&work, {}};
    std::future<void> done = call.done.get_future();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          try {
            (*c->work)();
            c->done.set_value();
          } catch (...) {
            // An exception must not pass through GLib's C code, so it travels in the promise and
            // get() throws it again on the calling thread.
            c->done.set_exception(std::current_exception());
          }
          return G_SOURCE_REMOVE;
        },
        &call, nullptr);
    // Also keeps call, which lives on this stack, in place until the callback has used it.
    done.get();
  }

  void open_view(const std::string& label, const std::string& html, std::function<void()> loaded,
                 std::function<void(std::string)> failed) override {
    // Only open views count: a label is free again after close_view, even while the old view waits
    // for its job.
    if (views_.contains(label)) throw CommandError("A print view named " + label + " exists already");
    auto v = std::make_unique<View>();
    v->owner = this;
    v->loaded = std::move(loaded);
    v->failed = std::move(failed);

    // An ephemeral context of its own keeps the page's cookies and cache off the disk and apart
    // from other views.
    GRef<WebKitWebContext> context(webkit_web_context_new_ephemeral());
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    GRef<WebKitSettings> settings(webkit_settings_new());
    // The page is printed as static HTML: no script runs, while images still load and backgrounds
    // are printed.
    webkit_settings_set_enable_javascript(settings.get(), FALSE);
    webkit_settings_set_enable_javascript_markup(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_page_cache(settings.get(), FALSE);
    webkit_settings_set_enable_html5_local_storage(settings.get(), FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_enable_media(settings.get(), FALSE);
    webkit_settings_set_enable_webaudio(settings.get(), FALSE);
    webkit_settings_set_enable_webgl(settings.get(), FALSE);
    webkit_settings_set_auto_load_images(settings.get(), TRUE);
    webkit_settings_set_print_backgrounds(settings.get(), TRUE);
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context can be given only at construction, hence g_object_new with properties.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                              settings.get(), nullptr));
    if (view == nullptr) throw CommandError("The print view could not be created");
    v->window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(v->window), kViewWidth, kViewHeight);
    gtk_widget_set_size_request(view, kViewWidth, kViewHeight);
    gtk_container_add(GTK_CONTAINER(v->window), view);
    v->view = WEBKIT_WEB_VIEW(view);

    // Returning null refuses any new window the page asks for.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;
                     }),
                     v.get());
    // The handlers get the View's plain address. It stays the same when the unique_ptr moves
    // between containers, and close_view uses it to find and disconnect them.
    g_signal_connect(view, "decide-policy", G_CALLBACK(&WebKitPrintBackend::on_decide_policy), v.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(&WebKitPrintBackend::on_load_changed), v.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(&WebKitPrintBackend::on_load_failed), v.get());
    // Mapped off screen, so the page lays out at the paper's width.
    gtk_widget_show_all(v->window);

    // Taken before the move empties v. The view is registered before loading starts, so a load
    // callback can already find it by its label.
    View* raw = v.get();
    views_[label] = std::move(v);
    webkit_web_view_load_html(raw->view, html.c_str(), "about:blank");
  }

  // Closing an unknown label does nothing, so closing twice is harmless. The label is freed at
  // once; the widget goes later, from an idle callback.
  void close_view(const std::string& label) override {
    auto it = views_.find(label);
    if (it == views_.end()) return;
    std::unique_ptr<View> v = std::move(it->second);
    views_.erase(it);
    // From here on neither loaded nor failed is called for this view.
    g_signal_handlers_disconnect_by_data(v->view, v.get());
    v->closing = true;
    if (v->busy > 0) {
      closing_.push_back(std::move(v));  // destroyed once its dialog or job is over
      return;
    }
    destroy_later(std::move(v));
  }

  void show_print_dialog(const std::string& label) override {
    // From an idle callback: the dialog runs a loop of its own, which must
    // not run inside the engine's load notification.
    struct Show {
      std::weak_ptr<WebKitPrintBackend> backend;
      std::string label;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<Show*>(data);
          // The dialog opens after this method has returned. If the backend has gone by then
          // nothing happens, and run_dialog looks the label up again in case the view was closed.
          if (auto backend = s->backend.lock()) backend->run_dialog(s->label);
          return G_SOURCE_REMOVE;
        },
        new Show{weak_from_this(), label}, [](gpointer data) { delete static_cast<Show*>(data); });
  }

  // Starts the job and returns; done is called later from on_job_finished, with no value on
  // success or with the first error. When this method throws, done is not called.
  void print_to_pdf(const std::string& label, const fs::path& path, PdfDone done) override {
    View* v = find(label);
    if (v == nullptr) throw CommandError("The print view is gone");
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    // A relative path ends here, since a file URI needs an absolute one.
    if (uri == nullptr) {
      std::string message = error != nullptr ? error->message : "Invalid output path";
      g_clear_error(&error);
      throw CommandError(message);
    }
    GRef<GtkPrintSettings> settings(gtk_print_settings_new());
    gtk_print_settings_set_printer(settings.get(), "Print to File");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    // The settings hold their own copy of the string.
    g_free(uri);
    GRef<GtkPageSetup> setup(new_a4_setup());
    gtk_print_settings_set_paper_size(settings.get(), gtk_page_setup_get_paper_size(setup.get()));

    WebKitPrintOperation* op = webkit_print_operation_new(v->view);
    webkit_print_operation_set_print_settings(op, settings.get());
    webkit_print_operation_set_page_setup(op, setup.get());
    // The job belongs to the signal handlers from here on, and on_job_finished deletes it.
    auto* job = new ViewJob{weak_from_this(), v, std::move(done), std::nullopt};
    // Counted before printing starts, so a close_view during the job parks the view instead of
    // destroying it under the engine.
    ++v->busy;
    g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer data) {
                       auto* j = static_cast<ViewJob*>(data);
                       // Only the first error is kept; the job itself goes on until "finished".
                       if (!j->error) j->error = e != nullptr ? e->message : "Printing failed";
                     }),
                     job);
    g_signal_connect(op, "finished", G_CALLBACK(&WebKitPrintBackend::on_job_finished), job);
    webkit_print_operation_print(op);
  }

  // Calls fire once on the main loop after the delay. Ids start at 1, so 0 never names a timer.
  std::uint64_t start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override {
    const std::uint64_t id = ++last_timer_;
    struct Fire {
      std::weak_ptr<WebKitPrintBackend> backend;
      std::uint64_t id;
      std::function<void()> fire;
    };
    timers_[id] = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          auto* f = static_cast<Fire*>(data);
          // Forgotten before fire runs, so a cancel_timer on its own id from inside the callback
          // finds nothing. The callback runs even when the backend is gone.
          if (auto backend = f->backend.lock()) backend->timers_.erase(f->id);
          f->fire();
          return G_SOURCE_REMOVE;
        },
        new Fire{weak_from_this(), id, std::move(fire)}, [](gpointer data) { delete static_cast<Fire*>(data); });
    return id;
  }

  void cancel_timer(std::uint64_t id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // Removing the source also deletes its Fire through the destroy notify, and the callback with
    // it.
    g_source_remove(it->second);
    timers_.erase(it);
  }

 private:
  // One page and the state of its first load. The web view sits inside the window, so destroying
  // the window takes it along; deleting a View alone does not destroy its widgets.
  struct View {
    WebKitPrintBackend* owner = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::function<void()> loaded;
    std::function<void(std::string)> failed;
    bool committed = false;  // the page's own first load has begun to show
    bool finished = false;   // ... and has finished or failed
    bool closing = false;
    int busy = 0;  // a dialog or a PDF job still works on the view
  };
  // A print or PDF job the engine runs on a view.
  struct ViewJob {
    std::weak_ptr<WebKitPrintBackend> backend;
    // Not owned: the busy count keeps it alive until release is called.
    View* view;
    PdfDone done;
    std::optional<std::string> error;
  };

  // Views waiting in closing_ are not found, so no new work can start on them.
  View* find(const std::string& label) {
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : it->second.get();
  }

  // The view's work is over; a view closed meanwhile goes now.
  void release(View* v) {
    // With a dialog and a PDF job both running, the first to end takes busy from 2 to 1 and the
    // view stays; the second takes it to 0, and a closed view is then destroyed.
    if (--v->busy > 0 || !v->closing) return;
    for (auto it = closing_.begin(); it != closing_.end(); ++it) {
      if (it->get() == v) {
        // Ownership is taken before the erase, which would otherwise delete the View and leave its
        // window behind.
        std::unique_ptr<View> owned = std::move(*it);
        closing_.erase(it);
        destroy_later(std::move(owned));
        return;
      }
    }
  }

  // Not inside a signal of the view itself.
  static void destroy_later(std::unique_ptr<View> v) {
    // The callback destroys the window, then the notify deletes the View, in that order because
    // the window pointer is read from it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          gtk_widget_destroy(static_cast<View*>(data)->window);
          return G_SOURCE_REMOVE;
        },
        v.release(), [](gpointer data) { delete static_cast<View*>(data); });
  }

  void run_dialog(const std::string& label) {
    View* v = find(label);
    if (v == nullptr) return;
    // The dialog runs its own loop, in which close_view may be called for this label; the count
    // keeps v valid until after it.
    ++v->busy;
    WebKitPrintOperation* op = webkit_print_operation_new(v->view);
    webkit_print_operation_set_print_settings(op, print_settings_.get());
    webkit_print_operation_set_page_setup(op, page_setup_.get());
    GtkWindow* parent = parent_ ? parent_() : nullptr;
    if (webkit_print_operation_run_dialog(op, parent) != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
      // A cancelled dialog starts no job, so the operation and the count are given back here
      // instead of in on_job_finished.
      g_object_unref(op);
      release(v);
      return;
    }
    // What the user chose is where the next dialog starts.
    print_settings_.reset(GTK_PRINT_SETTINGS(g_object_ref(webkit_print_operation_get_print_settings(op))));
    // The getter lends its object, so a reference is added for the GRef to own. It is taken before
    // reset drops the old one, which may be the same object.
    page_setup_.reset(GTK_PAGE_SETUP(g_object_ref(webkit_print_operation_get_page_setup(op))));
    // The pages are sent after the dialog has closed; the view stays until
    // they are, even when the next print closes it meanwhile.
    auto* job = new ViewJob{weak_from_this(), v, [](std::optional<std::string>) {}, std::nullopt};
    // The operation and the busy count are handed to this handler, which gives both back.
    g_signal_connect(op, "finished", G_CALLBACK(&WebKitPrintBackend::on_job_finished), job);
  }

  // Ends a print or PDF job: "finished" follows "failed" too, so it alone
  // ends the job.
  static void on_job_finished(WebKitPrintOperation* op, gpointer data) {
    std::unique_ptr<ViewJob> j(static_cast<ViewJob*>(data));
    g_signal_handlers_disconnect_by_data(op, data);
    // Released before done is called, so a done that closes the view finds it idle and is not made
    // to wait for this job.
    if (auto backend = j->backend.lock()) backend->release(j->view);
    j->done(j->error);
    // Last, since this gives up the reference made when the operation was created.
    g_object_unref(op);
  }

  // TRUE means the decision is made here; FALSE leaves it to WebKit's default. The first load must
  // pass this way too, so navigation is refused only after the commit.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* v = static_cast<View*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        // Once the page shows, nothing navigates: not a frame, a refresh or a link.
        if (v->committed) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      default:
        return FALSE;
    }
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* v = static_cast<View*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) v->committed = true;
    // WebKit reports FINISHED after a failed load as well. The flag is already set by then, so
    // only one of loaded and failed is ever called.
    if (event == WEBKIT_LOAD_FINISHED && !v->closing && !std::exchange(v->finished, true)) {
      std::function<void()> loaded = v->loaded;  // the callback may close the view
      loaded();
    }
  }

  // Returning TRUE keeps WebKit from loading its own error page into the view.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    auto* v = static_cast<View*>(data);
    // A failed load closes the view to later navigation just as a committed one does.
    v->committed = true;
    // Only the page's own load counts; once it has finished, the job is
    // under way and a refused navigation says nothing about it.
    if (std::exchange(v->finished, true) || v->closing) return TRUE;
    // Copied for the same reason as loaded: the callback may close the view.
    std::function<void(std::string)> failed = v->failed;
    failed(error != nullptr ? error->message : "The page could not be loaded");
    return TRUE;
  }

  const std::thread::id main_thread_ = std::this_thread::get_id();  // made on the main thread
  std::function<GtkWindow*()> parent_;
  // Shared by successive dialogs and replaced after each confirmed one. PDF jobs build their own,
  // so a user's choice of printer or paper does not reach them.
  GRef<GtkPrintSettings> print_settings_;
  GRef<GtkPageSetup> page_setup_;
  std::map<std::string, std::unique_ptr<View>> views_;
  // Closed views whose dialog or job still runs; release takes them out.
  std::vector<std::unique_ptr<View>> closing_;
  // Our timer id to GLib's source id, for timers that have neither fired nor been cancelled.
  std::map<std::uint64_t, guint> timers_;
  std::uint64_t last_timer_ = 0;
};

}  // namespace

// Call it on the main thread, because the constructing thread is the one on_main compares with.
// The parent function is asked anew for each dialog; it may be empty or return null, and the
// dialog then has no parent.
std::shared_ptr<platform::PrintBackend> make_print_backend(std::function<GtkWindow*()> parent) {
  return std::make_shared<WebKitPrintBackend>(std::move(parent));
}

}  // namespace velmor::host
