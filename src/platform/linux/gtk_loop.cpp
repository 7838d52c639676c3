#include "platform/linux/gtk_loop.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace platform::gtk {

namespace {

// Who runs the loop. GLib's own hand-offs are invisible to race detectors (it is not built
// instrumented); passing through this mutex on both sides shows them the order GLib already
// guarantees.
std::mutex turnMu;
std::condition_variable turnChanged;
bool foreground = false;  // a caller of runHere wants the loop or has it
bool parked = false;      // our thread has let go of the loop

// Our thread: runs the loop one turn at a time, and lets go of it while another thread wants it.
void serve() {
  for (;;) {
    {
      std::unique_lock lock(turnMu);
      if (foreground) {
        parked = true;
        turnChanged.notify_all();
        turnChanged.wait(lock, [] { return !foreground; });
        parked = false;
      }
    }
    g_main_context_iteration(nullptr, TRUE);
  }
}

bool start() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  std::promise<bool> ready;
  std::future<bool> started = ready.get_future();
  std::thread([&ready] {
    // GTK would switch the whole process to the user's locale from this thread, under the feet of
    // the agent's other threads; the agent picks its texts' language itself.
    gtk_disable_setlocale();
    // The desktop the agent serves is the X11 one named by DISPLAY, also under Wayland.
    gdk_set_allowed_backends("x11");
    bool up = gtk_init_check(nullptr, nullptr);
    ready.set_value(up);
    if (up) serve();
  }).detach();
  return started.get();
}

}  // namespace

bool available() {
  // Never torn down: callers may outlive static destruction at exit.
  static const bool up = start();
  return up;
}

void call(const std::function<void()>& work) {
  struct Call {
    const std::function<void()>& work;
    std::promise<void> done;
  } call{work, {}};
  std::future<void> done = call.done.get_future();
  static std::mutex handOff;  // as turnMu, for the race detectors
  {
    std::lock_guard posting(handOff);
    g_idle_add(
        [](gpointer data) -> gboolean {
          { std::lock_guard received(handOff); }
          auto* c = static_cast<Call*>(data);
          c->work();
          c->done.set_value();
          return G_SOURCE_REMOVE;
        },
        &call);
  }
  done.wait();
}

void runHere(const std::function<void(GMainLoop* loop)>& begin) {
  {
    std::unique_lock lock(turnMu);
    foreground = true;
    g_main_context_wakeup(nullptr);  // our thread may be waiting in its turn for something to happen
    turnChanged.wait(lock, [] { return parked; });
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  begin(loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  {
    std::lock_guard lock(turnMu);
    foreground = false;
  }
  turnChanged.notify_all();
}

int runMessageBox(const std::string& text, const std::string& caption, GtkMessageType type, GtkButtonsType buttons) {
  GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return response;
}

}  // namespace platform::gtk
