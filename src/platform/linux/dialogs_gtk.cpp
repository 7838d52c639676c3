// Dialogs on Linux: GTK 3 message boxes on the X11 desktop. The agent asks from any thread, often
// several at once, while GTK may only be used from one thread at a time; so the thread that runs
// GTK's loop (gtk_loop.h) owns every box, and the callers hand it work and wait for the answer.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dialogs.h"
#include "platform/linux/gtk_loop.h"
#include "platform/system_info.h"
#include "util/log.h"

namespace platform {

namespace {

using namespace std::chrono_literals;

constexpr int raiseAttempts = 20;
constexpr auto raiseInterval = 100ms;

// The button labels the approval text refers to, in the user's display language.
struct ButtonLabels {
  const char* ok;
  const char* cancel;
};

ButtonLabels buttonLabels() {
  switch (systemInfo().userDefaultUILanguage() & 0x3FF) {
    case 0x16: return {"_OK", "_Cancelar"};       // Portuguese
    case 0x0A: return {"_Aceptar", "_Cancelar"};  // Spanish
    default: return {"_OK", "_Cancel"};
  }
}

// GTK 3 message dialogs no longer draw their type's icon; put one before the text, in the row
// that holds it.
void showQuestionIcon(GtkMessageDialog* dialog) {
  GtkWidget* row = gtk_widget_get_parent(gtk_message_dialog_get_message_area(dialog));
  if (!GTK_IS_BOX(row)) return;
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-question", GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(row), icon, 0);
  gtk_widget_show(icon);
}

class GtkDialogs final : public Dialogs {
 public:
  bool askApproval(const std::string& text, const std::string& caption, std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Box box{caption, this};
    gtk::call([&] { show(box, text); });
    std::unique_lock lock(mu_);
    if (!answered_.wait_until(lock, deadline, [&] { return box.answered; })) {
      lock.unlock();
      gtk::call([&] { finish(box, false); });
      lock.lock();
    }
    return box.ok;
  }

  void raiseApproval(const std::string& caption) override {
    for (int attempt = 0; attempt < raiseAttempts; ++attempt) {
      std::this_thread::sleep_for(raiseInterval);
      bool found = false;
      gtk::call([&] {
        for (Box* box : boxesCalled(caption)) {
          bringToFront(*box);
          found = true;
        }
      });
      if (found) return;
    }
  }

  void closeApproval(const std::string& caption) override {
    gtk::call([&] {
      for (Box* box : boxesCalled(caption)) finish(*box, false);
    });
  }

  bool askYesNo(const std::string& text, const std::string& caption) override {
    int answer = GTK_RESPONSE_NO;
    gtk::call([&] { answer = gtk::runMessageBox(text, caption, GTK_MESSAGE_INFO, GTK_BUTTONS_YES_NO); });
    return answer == GTK_RESPONSE_YES;
  }

 private:
  struct Box {
    std::string caption;
    GtkDialogs* owner;
    GtkWidget* window = nullptr;  // GTK's thread only; null once closed
    bool answered = false;        // guarded by mu_
    bool ok = false;              // guarded by mu_
  };

  // GTK's thread.
  void show(Box& box, const std::string& text) {
    ButtonLabels labels = buttonLabels();
    GtkWidget* window = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                               text.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(window), labels.cancel, GTK_RESPONSE_CANCEL, labels.ok, GTK_RESPONSE_OK,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(window), box.caption.c_str());
    gtk_window_set_icon_name(GTK_WINDOW(window), "dialog-question");
    showQuestionIcon(GTK_MESSAGE_DIALOG(window));
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    // With no owner window, the taskbar is where a buried box is found again.
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), FALSE);
    // Every way the box goes away — a button, Escape, the window manager's close — is a response.
    g_signal_connect(window, "response", G_CALLBACK(onResponse), &box);
    box.window = window;
    open_.push_back(&box);
    gtk_window_present(GTK_WINDOW(window));
    gdk_display_flush(gdk_display_get_default());
  }

  static void onResponse(GtkDialog*, gint response, gpointer data) {
    Box& box = *static_cast<Box*>(data);
    box.owner->finish(box, response == GTK_RESPONSE_OK);
  }

  // GTK's thread. The first answer counts; once it is recorded the caller may return and free `box`.
  void finish(Box& box, bool ok) {
    if (!box.window) return;
    gtk_widget_destroy(std::exchange(box.window, nullptr));
    gdk_display_flush(gdk_display_get_default());
    open_.remove(&box);
    {
      std::lock_guard lock(mu_);
      box.answered = true;
      box.ok = ok;
    }
    answered_.notify_all();
  }

  // GTK's thread. A fresh server time lets the window manager hand the box the focus.
  static void bringToFront(Box& box) {
    GtkWindow* window = GTK_WINDOW(box.window);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_urgency_hint(window, TRUE);
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gtk_widget_get_window(box.window)));
    gdk_display_flush(gdk_display_get_default());
  }

  // GTK's thread.
  std::vector<Box*> boxesCalled(const std::string& caption) const {
    std::vector<Box*> out;
    std::copy_if(open_.begin(), open_.end(), std::back_inserter(out), [&](Box* b) { return b->caption == caption; });
    return out;
  }

  std::list<Box*> open_;  // GTK's thread only
  std::mutex mu_;
  std::condition_variable answered_;
};

// No desktop to show a box on: the request waits, unanswered, for the panel to close it.
class UnattendedDialogs final : public Dialogs {
 public:
  bool askApproval(const std::string&, const std::string& caption, std::chrono::milliseconds timeout) override {
    util::logf("pedido de acesso \"{}\": sem área de trabalho; responda pelo painel", caption);
    Waiting waiting{caption};
    std::unique_lock lock(mu_);
    waiting_.push_back(&waiting);
    closed_.wait_for(lock, timeout, [&] { return waiting.closed; });
    waiting_.remove(&waiting);
    return false;
  }

  // There is never a window to raise.
  void raiseApproval(const std::string&) override {}

  void closeApproval(const std::string& caption) override {
    {
      std::lock_guard lock(mu_);
      for (Waiting* w : waiting_)
        if (w->caption == caption) w->closed = true;
    }
    closed_.notify_all();
  }

  // Nobody to answer: the question is declined.
  bool askYesNo(const std::string&, const std::string&) override { return false; }

 private:
  struct Waiting {
    std::string caption;
    bool closed = false;
  };

  std::mutex mu_;
  std::condition_variable closed_;
  std::list<Waiting*> waiting_;
};

}  // namespace

Dialogs& dialogs() {
  // Never destroyed: GTK's thread and waiting callers may outlive static destruction at exit.
  static Dialogs& backend = gtk::available() ? static_cast<Dialogs&>(*new GtkDialogs)
                                             : static_cast<Dialogs&>(*new UnattendedDialogs);
  return backend;
}

}  // namespace platform
