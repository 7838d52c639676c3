// The program's tray icon on the real X server, as a desktop panel sees it: on a private session
// bus, a StatusNotifierWatcher of our own records the items that register with it, and the test
// reads the program's item and its menu over D-Bus and clicks the menu as a panel would. The
// approval boxes share GTK with the tray.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/tray_icon.h"
#include "platform/dialogs.h"
#include "platform/tray.h"
#include "support/child_process.h"
#include "support/turn.h"
#include "support/eventually.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"
#include "util/ico.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::eventually;
using testing_support::Variant;

constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* watcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// The desktop's side: owns org.kde.StatusNotifierWatcher and records every item registered, as
// (bus name of the caller, object path it gave). Its calls are answered on a thread of its own.
class Watcher {
 public:
  struct Item {
    std::string service;
    std::string path;
  };

  explicit Watcher(const std::string& address) : server_(address) {
    static const GDBusInterfaceVTable vtable{onCall, onGetProperty, nullptr, {}};
    server_.serve("/StatusNotifierWatcher", watcherXml, &vtable, this);
    EXPECT_TRUE(server_.own("org.kde.StatusNotifierWatcher")) << "the watcher's name is not ours";
    server_.start();
  }

  std::vector<Item> items() {
    std::lock_guard lock(mu_);
    return items_;
  }

  // A method of `path` at `service`, called and answered synchronously; null when it failed.
  Variant call(const Item& at, const std::string& path, const char* interface, const char* method, GVariant* args,
               const char* replyType) {
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(server_.connection(), at.service.c_str(), path.c_str(), interface, method, args,
                                              G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                              &error));
    if (error) {
      ADD_FAILURE() << interface << "." << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  // A property of the item, unwrapped; null when it cannot be read.
  Variant property(const Item& item, const char* name) {
    Variant reply = call(item, item.path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", itemInterface, name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return Variant(value);
  }
  std::string text(const Item& item, const char* name) {
    Variant v = property(item, name);
    return v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(v.get(), nullptr) : "";
  }

 private:
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* path = nullptr;
      g_variant_get(args, "(&s)", &path);
      std::lock_guard lock(self->mu_);
      self->items_.push_back({sender, path});
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    std::string property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mu_);
    for (const Item& item : self->items_) g_variant_builder_add(&list, "s", (item.service + item.path).c_str());
    return g_variant_builder_end(&list);
  }

  testing_support::BusServer server_;
  std::mutex mu_;
  std::vector<Item> items_;
};

struct MenuEntry {
  int id = 0;
  std::string label;
  std::string type = "standard";
  bool visible = true;
};

// The top level of a dbusmenu layout, (u(ia{sv}av)).
std::vector<MenuEntry> menuEntries(GVariant* layout) {
  std::vector<MenuEntry> out;
  Variant root(g_variant_get_child_value(layout, 1));
  Variant children(g_variant_get_child_value(root.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    Variant boxed(g_variant_get_child_value(children.get(), i));
    Variant child(g_variant_get_variant(boxed.get()));
    MenuEntry entry;
    GVariant* props = nullptr;
    g_variant_get(child.get(), "(i@a{sv}@av)", &entry.id, &props, nullptr);
    Variant owned(props);
    const gchar* s = nullptr;
    if (g_variant_lookup(props, "label", "&s", &s)) entry.label = s;
    if (g_variant_lookup(props, "type", "&s", &s)) entry.type = s;
    gboolean visible = TRUE;
    if (g_variant_lookup(props, "visible", "b", &visible)) entry.visible = visible;
    out.push_back(entry);
  }
  return out;
}

// The agent program with its tray on this desktop, seen through a private bus and our watcher.
struct ShownTray {
  testing_support::PrivateBus bus;
  std::optional<Watcher> watcher;
  testing_support::TempDir home;
  std::string runtimeDir = home / "run";
  std::unique_ptr<ChildProcess> program;
  Watcher::Item item;

  ShownTray() {
    if (bus.address().empty()) {
      ADD_FAILURE() << "dbus-daemon did not start";
      return;
    }
    watcher.emplace(bus.address());
    std::filesystem::create_directory(runtimeDir);
    std::filesystem::permissions(runtimeDir, std::filesystem::perms::owner_all);
    program = std::make_unique<ChildProcess>(
        BREVANTA_AGENT_EXE, std::vector<std::string>{"-no-browser", "-listen", "127.0.0.1:0"},
        std::vector<std::string>{"TOVARELINK_IDENTITY_FILE=" + (home / "identity.json"),
                                 "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "XDG_RUNTIME_DIR=" + runtimeDir,
                                 "LANGUAGE=pt_BR", "NO_AT_BRIDGE=1"},
        false);
    EXPECT_TRUE(program->started());
    if (eventually([&] { return !watcher->items().empty(); }, 10s)) item = watcher->items().front();
  }
  bool shown() const { return !item.service.empty(); }

  std::string menuPath() {
    Variant path = watcher->property(item, "Menu");
    return path ? g_variant_get_string(path.get(), nullptr) : "";
  }
  std::vector<MenuEntry> menu() {
    Variant layout = watcher->call(item, menuPath(), "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    return layout ? menuEntries(layout.get()) : std::vector<MenuEntry>{};
  }
  // What a panel sends when the person clicks the entry.
  void click(const MenuEntry& entry) {
    watcher->call(item, menuPath(), "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), "()");
  }
};

class TrayOnDesktop : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is unset; run under scripts/with-xvfb";
  }
};

TEST_F(TrayOnDesktop, TheIconShowsTheAgentsStateAndItsMenu) {
  ShownTray t;
  ASSERT_TRUE(t.shown()) << "the icon never registered";
  EXPECT_EQ(t.watcher->items().size(), 1u);
  EXPECT_EQ(t.item.path, "/org/ayatana/NotificationItem/brevanta_remote");
  EXPECT_EQ(t.watcher->text(t.item, "Id"), "brevanta-remote");
  EXPECT_EQ(t.watcher->text(t.item, "Status"), "Active");
  // The tooltip, which AppIndicator carries as the item's title: the name, then within a refresh
  // the agent's state (no relay: access is off).
  EXPECT_TRUE(t.watcher->text(t.item, "Title").starts_with("Brevanta Remote")) << t.watcher->text(t.item, "Title");
  EXPECT_TRUE(eventually([&] { return t.watcher->text(t.item, "Title") == "Brevanta Remote: acesso desligado"; }, 6s))
      << t.watcher->text(t.item, "Title");

  // The icon is the artwork's 64-pixel PNG, in a folder of the runtime folder only we may enter.
  std::filesystem::path icon = t.watcher->text(t.item, "IconName");
  EXPECT_EQ(icon, std::filesystem::path(t.runtimeDir) / "brevanta-remote/tray.png");
  EXPECT_EQ(testing_support::folderContents(icon.parent_path()), std::vector<std::string>{"tray.png"})
      << "nothing else is left there";
  auto png = util::icoPng(brevanta::trayIconFile(), 64);
  ASSERT_TRUE(png);
  EXPECT_EQ(testing_support::readAll(icon.string()), std::string(png->begin(), png->end()));
  struct stat st {};
  ASSERT_EQ(::stat(icon.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto entries = t.menu();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "Abrir Brevanta Remote");
  EXPECT_EQ(entries[1].type, "separator");
  EXPECT_EQ(entries[2].label, "Fechar");
  for (const MenuEntry& e : entries) EXPECT_TRUE(e.visible) << e.label;
}

TEST_F(TrayOnDesktop, CloseOrASignalEndsTheProgram) {
  struct Case {
    const char* name;
    void (*end)(ShownTray&);
  };
  const Case cases[] = {
      {"Close clicked", [](ShownTray& t) {
         auto entries = t.menu();
         ASSERT_EQ(entries.size(), 3u);
         t.click(entries[2]);
       }},
      {"SIGTERM", [](ShownTray& t) { t.program->signal(SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownTray t;
    ASSERT_TRUE(t.shown()) << "the icon never registered";
    c.end(t);
    EXPECT_EQ(t.program->wait(5s), 0) << "the program did not end";
  }
}

// Approval boxes are served while the tray holds GTK's loop on another thread, and again once it
// has handed the loop back; what went wrong, or nothing.
std::optional<std::string> boxesAroundTheTray() {
  testing_support::DisplayTurn turn(std::getenv("DISPLAY"));
  testing_support::PrivateBus bus;
  if (bus.address().empty()) return "dbus-daemon did not start";
  Watcher watcher(bus.address());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);  // GTK's accessibility bus would start processes of its own
  auto box = [](const char* when) {
    std::string caption = std::string("Brevanta tray test ") + when + " " + std::to_string(::getpid());
    // Unanswered: shown, then taken away at the time-out, both by whichever thread runs the loop.
    return platform::dialogs().askApproval("Permitir?", caption, 200ms);
  };
  if (box("before")) return "answered OK before the tray";
  std::thread ui([] { platform::tray().run({brevanta::trayIconFile(), "Brevanta Remote", {{"Fechar", true, [] {}}}}); });
  // The icon registers once the tray's thread has the loop.
  bool shown = eventually([&] { return !watcher.items().empty(); }, 10s);
  bool answeredDuring = shown && box("during");
  platform::tray().stop();
  ui.join();
  if (!shown) return "the tray never showed";
  if (answeredDuring) return "answered OK while the tray ran";
  if (box("after")) return "answered OK after the tray";
  return std::nullopt;
}

// In a process of its own, as the tray runs once per process; it exits 0 when all went well.
[[noreturn]] void inOwnProcess(std::optional<std::string> (*test)()) {
  ::alarm(30);  // a loop nobody serves leaves a box waiting forever: fail instead
  auto failure = test();
  if (failure) std::fprintf(stderr, "%s\n", failure->c_str());
  std::fflush(stderr);
  std::_Exit(failure ? 1 : 0);
}

TEST_F(TrayOnDesktop, ApprovalBoxesShareGtkWithTheTray) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(inOwnProcess(boxesAroundTheTray), testing::ExitedWithCode(0), "");
}

}  // namespace
