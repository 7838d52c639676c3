// Sessions on Linux: logind on the system bus says who sits at the machine; the helper is started
// as that user with the environment of their graphical session.
#include <fcntl.h>
#include <gio/gio.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "platform/sessions.h"

namespace platform {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A helper that ignores the request to end is killed after this long.
constexpr auto terminateGrace = 3s;

// Deleter for std::unique_ptr holding a GObject such as the bus connection; drops the one
// reference it owns.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
// Deleter for the GVariant results of D-Bus calls and of g_variant_get_child_value, which both
// hand the caller a reference.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// What logind tells of a session.
struct SessionFacts {
  // logind's text name of the session; numberOf turns it into the SessionId the service uses.
  std::string id;
  std::uint32_t uid = 0;
  bool active = false, remote = false;
  // Left empty when logind's properties could not be read. display is an X11 display name such as
  // ":0", used by sessionVariables to find a process of the session.
  std::string type, sessionClass, seat, display;
};

// Turns a GError into util::Error and frees it; a null error gives the text "D-Bus".
util::Error gerror(GError* e) {
  util::Error out(e ? e->message : "D-Bus");
  if (e) g_error_free(e);
  return out;
}

// Null when the system bus cannot be reached; GLib's error is dropped and the callers give their
// own text.
std::unique_ptr<GDBusConnection, Unref> systemBus() {
  return std::unique_ptr<GDBusConnection, Unref>(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
}

// Every session logind knows, with its facts.
util::Result<std::vector<SessionFacts>> listSessions() {
  auto bus = systemBus();
  if (!bus) return util::Error("sem acesso ao barramento do sistema");
  GError* error = nullptr;
  // One entry per session: id, uid, user name, seat and object path; 5000 ms timeout.
  Variant list(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "ListSessions", nullptr,
                                           G_VARIANT_TYPE("(a(susso))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
  if (!list) return gerror(error);
  std::vector<SessionFacts> out;
  GVariantIter* iter = nullptr;
  // iter is allocated here and must be freed after the loop.
  g_variant_get(list.get(), "(a(susso))", &iter);
  const char *id, *user, *seat, *path;
  guint32 uid;
  // The &s and &o formats borrow strings inside list, so they are copied into s before the next
  // entry.
  while (g_variant_iter_next(iter, "(&su&s&s&o)", &id, &uid, &user, &seat, &path)) {
    SessionFacts s;
    s.id = id;
    s.uid = uid;
    s.seat = seat;
    // Failure is not an error: the session is kept with only id, uid and seat, and so never passes
    // interactive().
    Variant all(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.login1", path,
                                            "org.freedesktop.DBus.Properties", "GetAll",
                                            g_variant_new("(s)", "org.freedesktop.login1.Session"),
                                            G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    if (all) {
      Variant props(g_variant_get_child_value(all.get(), 0));
      gboolean active = FALSE, remote = FALSE;  // GLib's booleans are ints
      // A missing key leaves FALSE.
      g_variant_lookup(props.get(), "Active", "b", &active);
      g_variant_lookup(props.get(), "Remote", "b", &remote);
      s.active = active;
      s.remote = remote;
      const char* text = nullptr;
      // text points into props, so it is copied into the std::string before props is released.
      if (g_variant_lookup(props.get(), "Type", "&s", &text)) s.type = text;
      if (g_variant_lookup(props.get(), "Class", "&s", &text)) s.sessionClass = text;
      if (g_variant_lookup(props.get(), "Display", "&s", &text)) s.display = text;
    }
    out.push_back(std::move(s));
  }
  g_variant_iter_free(iter);
  return out;
}

// A graphical session of a person, active, at the machine itself.
bool interactive(const SessionFacts& s) {
  // Example: an active local session of class "user" and type "wayland" passes; the same session
  // with Remote true, or of class "greeter", does not.
  return s.active && !s.remote && s.sessionClass == "user" && (s.type == "x11" || s.type == "wayland");
}

// The variables of the user's graphical session that a program needs to reach it, read from a
// process of theirs that has them.
std::map<std::string, std::string> sessionVariables(std::uint32_t uid, const std::string& display) {
  static const char* const wanted[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"};
  std::error_code ec;
  // Each /proc entry owned by uid is tried in turn; an unreadable environ gives an empty map,
  // which never matches.
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    struct stat st {};
    if (::stat(proc.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    std::ifstream in(proc.path() / "environ", std::ios::binary);
    std::map<std::string, std::string> found;
    for (std::string entry; std::getline(in, entry, '\0');) {
      auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      std::string name = entry.substr(0, eq);
      for (const char* w : wanted)
        if (name == w) found[name] = entry.substr(eq + 1);
    }
    // With a display, the process must carry the same DISPLAY: for ":1", a process with
    // DISPLAY=":0" is skipped. With none, the first process that has WAYLAND_DISPLAY is taken.
    bool sameDisplay = display.empty() ? found.count("WAYLAND_DISPLAY") > 0 : found["DISPLAY"] == display;
    if (sameDisplay) return found;
  }
  // No process matched: only logind's DISPLAY is known, and without it the helper gets none of
  // these variables.
  return display.empty() ? std::map<std::string, std::string>{} : std::map<std::string, std::string>{{"DISPLAY", display}};
}

// Owns one forked helper's pid; pid_ is set to -1 once the child is reaped, so later calls neither
// wait for nor signal that pid again.
class LinuxHelper final : public HelperProcess {
 public:
  explicit LinuxHelper(pid_t pid) : pid_(pid) {}
  // Destroying the handle ends a helper still running, which can block for up to terminateGrace.
  ~LinuxHelper() override {
    if (pid_ > 0) terminate();
  }
  bool alive() override {
    if (pid_ <= 0) return false;
    // 0 means still running; the pid or -1 both count as ended.
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;  // ended, and reaped
    return false;
  }
  // Asked to end in order first, as at a log-out; killed when it does not.
  void terminate() override {
    if (!alive()) return;
    ::kill(pid_, SIGTERM);
    // Polled every 20 ms, so a helper that obeys SIGTERM is noticed shortly after it exits instead
    // of after the full 3 s.
    for (auto end = std::chrono::steady_clock::now() + terminateGrace; std::chrono::steady_clock::now() < end;) {
      if (!alive()) return;
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Reaped by the blocking waitpid above, so the pid is dropped.
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// A session must first be picked by userSession, which records its facts; sessionUser and
// startHelper accept only such ids. mu_ guards both maps.
class LinuxSessions final : public Sessions {
 public:
  std::optional<SessionId> userSession() override {
    auto sessions = listSessions();
    if (!sessions) return std::nullopt;
    const SessionFacts* chosen = nullptr;
    for (const SessionFacts& s : *sessions)  // the machine's own seat first
      if (interactive(s) && (!chosen || (s.seat == "seat0" && chosen->seat != "seat0"))) chosen = &s;
    if (!chosen) return std::nullopt;
    std::lock_guard g(mu_);
    // Facts are stored again on each call, so startHelper uses logind's latest display and type.
    facts_[numberOf(chosen->id)] = *chosen;
    return numberOf(chosen->id);
  }

  util::Result<FolderUser> sessionUser(SessionId session) override {
    std::lock_guard g(mu_);
    auto it = facts_.find(session);
    if (it == facts_.end()) return util::Error("sessão desconhecida");
    // Only the uid is filled; the name stays empty.
    return FolderUser{"", it->second.uid};
  }

  util::Result<std::unique_ptr<HelperProcess>> startHelper(SessionId session, const std::string& exe,
                                                           const std::string& argument,
                                                           const std::string& dir) override {
    SessionFacts facts;
    {
      std::lock_guard g(mu_);
      auto it = facts_.find(session);
      if (it == facts_.end()) return util::Error("sessão desconhecida");
      facts = it->second;
    }
    passwd* pw = ::getpwuid(facts.uid);
    if (!pw) return util::Error(fmt::format("usuário {} desconhecido", facts.uid));
    const std::string name = pw->pw_name, home = pw->pw_dir, shell = pw->pw_shell;
    const gid_t gid = pw->pw_gid;
    // The session's own variables first; the fixed ones below overwrite any of the same name.
    std::map<std::string, std::string> variables = sessionVariables(facts.uid, facts.display);
    variables["HOME"] = home;
    variables["USER"] = variables["LOGNAME"] = name;
    variables["SHELL"] = shell;
    variables["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    variables["XDG_RUNTIME_DIR"] = fmt::format("/run/user/{}", facts.uid);
    variables["XDG_SESSION_ID"] = facts.id;
    variables["XDG_SESSION_TYPE"] = facts.type;
    // envStore owns the texts; envp points into its strings, so envStore is filled completely
    // before envp is built.
    std::vector<std::string> envStore;
    for (const auto& [k, v] : variables) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Looked up before the fork: the child may only make system calls.
    int groupCount = 64;
    // 64 is a first guess: when the user has more groups getgrouplist returns -1 and sets
    // groupCount to the number needed, so the list is resized and read again.
    std::vector<gid_t> groups(static_cast<std::size_t>(groupCount));
    if (::getgrouplist(name.c_str(), gid, groups.data(), &groupCount) < 0) {
      groups.resize(static_cast<std::size_t>(groupCount));
      ::getgrouplist(name.c_str(), gid, groups.data(), &groupCount);
    }
    // Trimmed to the count actually filled.
    groups.resize(static_cast<std::size_t>(std::max(groupCount, 0)));
    // Copies, because execve takes non-const char pointers.
    std::string program = exe, arg = argument;
    char* argv[] = {program.data(), arg.data(), nullptr};

    // Close-on-exec pipe: a successful execve closes the child's write end without a byte, so the
    // parent reads 0; a failed step writes its number and errno.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return util::Error(std::strerror(errno));
    pid_t pid = ::fork();
    if (pid < 0) return util::Error(std::strerror(errno));
    if (pid == 0) {
      // The child: only async-signal-safe calls from here on.
      ::close(report[0]);
      // The service keeps its stop signals blocked for a thread of its own; the helper must not
      // inherit that, or it could not be asked to end.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      int step = 0;
      // setgroups and setgid come before setuid, because once the uid is the user's the process
      // may no longer change its groups.
      if (::setsid() < 0) step = 1;
      else if (::setgroups(groups.size(), groups.data()) != 0) step = 2;
      else if (::setgid(gid) != 0) step = 3;
      else if (::setuid(facts.uid) != 0) step = 4;
      else if (::chdir(dir.c_str()) != 0) step = 5;
      else ::execve(argv[0], argv, envp.data()), step = 6;
      // Read before the writes below can change errno; step is 6 only when execve returned.
      int code = errno;
      (void)!::write(report[1], &step, sizeof step);
      (void)!::write(report[1], &code, sizeof code);
      ::_exit(127);
    }
    ::close(report[1]);
    int failed[2] = {0, 0};
    ssize_t got = ::read(report[0], failed, sizeof failed);  // nothing once the program runs
    ::close(report[0]);
    // The child failed and _exit(127)s, so it is reaped here. Example: failed = {4, EPERM} gives
    // "setuid: " with EPERM's text.
    if (got > 0) {
      ::waitpid(pid, nullptr, 0);
      static const char* const steps[] = {"", "setsid", "setgroups", "setgid", "setuid", "chdir", "execve"};
      return util::Error(fmt::format("{}: {}", steps[failed[0] % 7], std::strerror(failed[1])));
    }
    return std::unique_ptr<HelperProcess>(std::make_unique<LinuxHelper>(pid));
  }

 private:
  // logind names sessions by text ("2", "c1"); the service counts them.
  SessionId numberOf(const std::string& id) {
    // emplace keeps the number of an id already seen. Example: "2" → 1, then "c1" → 2, then "2"
    // again → 1.
    auto [it, added] = numbers_.emplace(id, static_cast<SessionId>(numbers_.size() + 1));
    return it->second;
  }

  std::mutex mu_;
  // Text id to number; entries are never removed, so numbers are never reused.
  std::map<std::string, SessionId> numbers_;
  // Facts by number, as last recorded by userSession.
  std::map<SessionId, SessionFacts> facts_;
};

}  // namespace

// One backend for the process, built on first call.
Sessions& sessions() {
  static LinuxSessions backend;
  return backend;
}

}  // namespace platform
