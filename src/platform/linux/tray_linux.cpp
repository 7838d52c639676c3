// The tray on Linux: an AppIndicator, which the desktop's panel finds on the session bus as a
// StatusNotifierItem with its menu exported over com.canonical.dbusmenu. GTK's loop runs it on
// the calling thread. The panels read the icon from a file, so the PNG of the size they draw is
// written into a folder only this user may enter.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "platform/files.h"
#include "platform/linux/gtk_loop.h"
#include "platform/system_info.h"
#include "platform/tray.h"
#include "util/ico.h"
#include "util/log.h"

namespace platform {

namespace {

constexpr const char* indicatorId = "brevanta-remote";
// Panels draw the icon at 16 to 32 pixels, twice that on dense screens, scaling what they get.
constexpr int iconSize = 64;
// Any icon theme has this one, for an icon file that could not be written.
constexpr const char* missingIcon = "image-missing";

// The runtime folder is the user's own; the temporary folder, its stand-in, is everyone's.
std::string iconFolder() {
  if (std::string runtime = systemInfo().environment("XDG_RUNTIME_DIR"); !runtime.empty())
    return runtime + "/brevanta-remote";
  return systemInfo().tempDir() + "/brevanta-remote-" + std::to_string(::getuid());
}

// The icon's PNG in our folder; its path. Every copy of the program writes it under the same name,
// through a file of its own renamed over it, so that a reader never sees half of it and no file is
// left behind by a copy that ends without cleaning up.
util::Result<std::string> writeIcon(std::span<const std::uint8_t> ico) {
  auto png = util::icoPng(ico, iconSize);
  if (!png) return util::Error("o ícone não tem imagem PNG");
  std::string dir = iconFolder();
  if (util::Error e = makeOwnPrivateDir(dir)) return e;
  std::string path = dir + "/tray.png";
  std::string part = path + "." + std::to_string(::getpid());
  std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  if (util::Error e = writePrivateFile(part, bytes)) return e;
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    util::Error e(fmt::format("rename {}: {}", path, std::strerror(errno)));
    ::unlink(part.c_str());
    return e;
  }
  return path;
}

class LinuxTray final : public Tray {
 public:
  void run(const TraySetup& setup) override {
    {
      std::lock_guard lock(mu_);
      tooltip_ = setup.tooltip;
    }
    if (!gtk::available()) {
      util::logf("bandeja: sem área de trabalho, o ícone não aparece");
      std::unique_lock lock(mu_);
      stopChanged_.wait(lock, [&] { return stopped_; });
      return;
    }
    auto icon = writeIcon(setup.ico);
    if (!icon) util::logf("bandeja: {}", icon.error().text());
    gtk::runHere([&](GMainLoop* loop) { show(setup.menu, icon ? *icon : missingIcon, loop); });
  }

  void setTooltip(const std::string& text) override {
    {
      std::lock_guard lock(mu_);
      tooltip_ = text;
      if (!loop_) return;
    }
    g_idle_add(applyTooltip, this);
  }

  void stop() override {
    std::lock_guard lock(mu_);
    if (std::exchange(stopped_, true)) return;
    stopChanged_.notify_all();
    if (loop_) g_idle_add(takeDown, this);
  }

 private:
  // GTK's thread, before its loop runs.
  void show(const std::vector<TrayItem>& menu, const std::string& icon, GMainLoop* loop) {
    items_ = menu;
    // A reference of ours: the indicator drops its own when it goes.
    menu_ = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    for (TrayItem& item : items_) {
      GtkWidget* entry = item.title.empty() ? gtk_separator_menu_item_new()
                                            : gtk_menu_item_new_with_label(item.title.c_str());
      if (item.clicked) g_signal_connect(entry, "activate", G_CALLBACK(onActivate), &item);
      gtk_widget_set_visible(entry, item.visible);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    indicator_ = app_indicator_new(indicatorId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    std::lock_guard lock(mu_);
    // AppIndicator has no tooltip of its own: panels show its title there.
    app_indicator_set_title(indicator_, tooltip_.c_str());
    loop_ = loop;
    if (stopped_) g_idle_add(takeDown, this);
  }

  static void onActivate(GtkMenuItem*, gpointer data) { static_cast<TrayItem*>(data)->clicked(); }

  // GTK's thread. Also after the loop has gone back to our own thread, when there is nothing to set.
  static gboolean applyTooltip(gpointer data) {
    auto* self = static_cast<LinuxTray*>(data);
    std::string text;
    {
      std::lock_guard lock(self->mu_);
      text = self->tooltip_;
    }
    if (self->indicator_) app_indicator_set_title(self->indicator_, text.c_str());
    return G_SOURCE_REMOVE;
  }

  // GTK's thread: the icon leaves the bus, then the loop ends.
  static gboolean takeDown(gpointer data) {
    auto* self = static_cast<LinuxTray*>(data);
    app_indicator_set_status(self->indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_clear_object(&self->indicator_);
    gtk_widget_destroy(self->menu_);
    g_clear_object(&self->menu_);
    GMainLoop* loop;
    {
      std::lock_guard lock(self->mu_);
      loop = std::exchange(self->loop_, nullptr);
    }
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }

  std::mutex mu_;
  std::condition_variable stopChanged_;
  bool stopped_ = false;      // guarded by mu_
  std::string tooltip_;       // guarded by mu_
  GMainLoop* loop_ = nullptr;  // guarded by mu_; set while the icon shows
  // GTK's thread only.
  std::vector<TrayItem> items_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

Tray& tray() {
  // Never destroyed: callbacks queued on GTK's loop may run after static destruction has begun.
  static Tray& backend = *new LinuxTray;
  return backend;
}

}  // namespace platform
