// The installation on Linux: pkexec for administrator rights, a systemd unit with drop-ins for the
// recovery policy, a desktop entry for the list of installed programs, root as owner with POSIX
// ACLs on the data folder, and systemd-tmpfiles for what must go at the next boot.
#include <spawn.h>
#include <sys/acl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/core.h>

#include "platform/installation.h"
#include "platform/linux/command.h"
#include "platform/linux/gtk_loop.h"
#include "platform/linux/system_root.h"
#include "platform/system_info.h"
#include "util/log.h"

#include <gtk/gtk.h>

extern char** environ;

namespace platform {

namespace {

namespace fs = std::filesystem;
using linux_host::runCommand;
using linux_host::systemPath;

// pkexec's codes for a person who dismissed the authentication, or who may not authenticate.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;

util::Error errnoError(const std::string& what) { return util::Error(what + ": " + std::strerror(errno)); }

// "BrevantaRemote" → "brevanta-remote": the unit's name.
std::string unitName(const std::string& service) {
  std::string out;
  for (char c : service) {
    if (std::isupper(static_cast<unsigned char>(c)) && !out.empty()) out += '-';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string unitFile(const std::string& service) {
  return systemPath("/etc/systemd/system/" + unitName(service) + ".service");
}
std::string dropInDir(const std::string& service) { return unitFile(service) + ".d"; }
std::string desktopEntryFile() { return systemPath("/usr/share/applications/brevanta-remote-uninstall.desktop"); }
std::string leftoversFile() { return systemPath("/etc/tmpfiles.d/brevanta-remote-leftovers.conf"); }

// The words of an argument text as the Windows command line would read them: blanks separate,
// double quotes group.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

// A command that must end with code 0.
util::Error mustSucceed(const std::vector<std::string>& argv) {
  auto r = runCommand(argv);
  if (!r) return r.error();
  if (r->exitCode != 0) return util::Error(fmt::format("{} {}: código {}", argv[0], argv[1], r->exitCode));
  return {};
}

util::Error systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), "systemctl");
  return mustSucceed(args);
}

util::Error writeFile(const std::string& path, const std::string& content, mode_t mode) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return util::Error(fmt::format("mkdir {}: {}", fs::path(path).parent_path().string(), ec.message()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) return util::Error(fmt::format("write {}: falha de escrita", path));
  if (::chmod(path.c_str(), mode) != 0) return errnoError("chmod " + path);
  return {};
}

// Quoted for systemd's and the desktop entry's command lines.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string unitText(const ServiceDefinition& d) {
  return fmt::format(
      "# {}\n"
      "[Unit]\n"
      "Description={}\n"
      "After=network-online.target systemd-logind.service\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart={} {}\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      d.description, d.displayName, quoted(d.executable), d.argument);
}

// Access lists: the owner (root) and, when given, one user; none for anyone else.
util::Error applyACL(const std::string& path, acl_type_t type, const std::string& text) {
  acl_t acl = acl_from_text(text.c_str());
  if (!acl) return errnoError("acl " + text);
  int rc = acl_set_file(path.c_str(), type, acl);
  acl_free(acl);
  return rc == 0 ? util::Error() : errnoError("acl " + path);
}

util::Error restrict(const std::string& path, const std::optional<FolderUser>& user) {
  const bool folder = fs::is_directory(path);
  const char* rights = folder ? "rwx" : "rw-";
  std::string access = fmt::format("u::{},g::---,o::---", rights);
  if (user && user->uid != 0) access += fmt::format(",u:{}:{},m::{}", user->uid, rights, rights);
  if (util::Error e = applyACL(path, ACL_TYPE_ACCESS, access)) return e;
  if (!folder) return {};
  if (user && user->uid != 0) return applyACL(path, ACL_TYPE_DEFAULT, access);
  return acl_delete_def_file(path.c_str()) == 0 ? util::Error() : errnoError("acl " + path);
}

// Root made the owner of each direct entry of `dir`, then of `dir` itself; failures skipped.
void rootOwns(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) (void)::lchown(entry.path().c_str(), 0, 0);
  (void)::lchown(dir.c_str(), 0, 0);
}

class LinuxInstallation final : public Installation {
 public:
  bool elevated() override { return ::geteuid() == 0; }

  // pkexec asks the person at the desktop; without a desktop there is nobody to ask.
  util::Result<std::uint32_t> runElevated(const std::string& exe, const std::string& args) override {
    if (systemInfo().environment("DISPLAY").empty() && systemInfo().environment("WAYLAND_DISPLAY").empty()) {
      util::Error e(fmt::format("sem área de trabalho para pedir a senha: execute sudo {} {}", exe, args));
      util::logf("{}", e.text());  // the flows that asked may end without a word
      return e;
    }
    std::vector<std::string> argv{"pkexec", exe};
    for (std::string& w : words(args)) argv.push_back(std::move(w));
    auto r = runCommand(argv);
    if (!r) return r.error();
    if (r->exitCode == pkexecDismissed || r->exitCode == pkexecNotAuthorized)
      return util::Error("autenticação recusada");
    return static_cast<std::uint32_t>(r->exitCode);
  }

  util::Error connectServices() override {
    if (!fs::is_directory(systemPath("/run/systemd/system"))) return util::Error("systemd não está em execução");
    return {};
  }

  ServiceState serviceState(const std::string& name) override {
    if (!fs::exists(unitFile(name))) return ServiceState::absent;
    auto r = runCommand({"systemctl", "is-active", unitName(name) + ".service"});
    if (!r) return ServiceState::absent;
    std::string state = r->output.substr(0, r->output.find('\n'));
    if (state == "active" || state == "reloading") return ServiceState::running;
    if (state == "activating" || state == "deactivating") return ServiceState::pending;
    return ServiceState::stopped;
  }

  void sendStop(const std::string& name) override { (void)systemctl({"stop", "--no-block", unitName(name) + ".service"}); }

  // Only our unit file is rewritten: an administrator's own settings live in drop-ins beside it.
  util::Error updateService(const ServiceDefinition& d) override { return createService(d); }

  util::Error createService(const ServiceDefinition& d) override {
    if (util::Error e = writeFile(unitFile(d.name), unitText(d), 0644)) return e;
    if (util::Error e = systemctl({"daemon-reload"})) return e;
    return systemctl({"enable", unitName(d.name) + ".service"});
  }

  // Restarted 5 s after a crash, never given up on. systemd before 254 has no growing delay.
  util::Error setRecoveryActions(const std::string& name) override {
    return writeDropIn(name, "10-recovery.conf",
                       "[Unit]\nStartLimitIntervalSec=0\n\n[Service]\nRestart=on-abnormal\nRestartSec=5\n");
  }

  // Also restarted after an exit with a non-zero code (an installed update exits with 3).
  util::Error setNonCrashFailureActions(const std::string& name) override {
    return writeDropIn(name, "20-non-crash-failures.conf", "[Service]\nRestart=on-failure\n");
  }

  util::Error startService(const std::string& name) override { return systemctl({"start", unitName(name) + ".service"}); }

  util::Error deleteService(const std::string& name) override {
    (void)systemctl({"disable", unitName(name) + ".service"});
    std::error_code ec;
    fs::remove_all(dropInDir(name), ec);
    if (!fs::remove(unitFile(name), ec) && ec) return util::Error(fmt::format("remove {}: {}", unitFile(name), ec.message()));
    return systemctl({"daemon-reload"});
  }

  // The entry in the desktop's list of programs is the way to remove the installation.
  util::Error writeUninstallEntry(const UninstallEntry& e) override {
    std::string name, uninstall, extra;
    for (const auto& [key, value] : e.texts) {
      if (key == "DisplayName") name = value;
      else if (key == "UninstallString") uninstall = value;
      else extra += fmt::format("X-Brevanta-{}={}\n", key, value);
    }
    for (const auto& [key, value] : e.numbers) extra += fmt::format("X-Brevanta-{}={}\n", key, value);
    return writeFile(desktopEntryFile(),
                     fmt::format("[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name={0} — remover\n"
                                 "Comment=Remove {0} from this computer\n"
                                 "Comment[pt]=Remover o {0} deste computador\n"
                                 "Comment[es]=Quitar {0} de este equipo\n"
                                 "Exec={1}\n"
                                 "Icon=system-software-install\n"
                                 "Terminal=false\n"
                                 "Categories=Settings;System;\n"
                                 "{2}",
                                 name, uninstall, extra),
                     0644);
  }

  util::Error deleteUninstallEntry() override {
    std::error_code ec;
    fs::remove(desktopEntryFile(), ec);
    return ec ? util::Error(ec.message()) : util::Error();
  }

  // Root's, mode 0700, with one user's modify rights in its access lists (and on what it holds).
  util::Error restrictDataFolder(const std::string& path, const std::optional<FolderUser>& user) override {
    rootOwns(path);
    if (::chmod(path.c_str(), 0700) != 0) return errnoError("chmod " + path);
    if (util::Error e = restrict(path, user)) return e;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(path, ec))
      if (!entry.is_symlink())
        if (util::Error e = restrict(entry.path().string(), user)) return e;
    return {};
  }

  util::Error restrictUpdateFolder(const std::string& path) override {
    if (util::Error e = restrict(path, std::nullopt)) return e;
    if (::chmod(path.c_str(), 0700) != 0) return errnoError("chmod " + path);
    rootOwns(path);
    return {};
  }

  // What the installation folder gives a program: root's, readable and runnable by everyone.
  util::Error inheritFromParent(const std::string& path) override {
    if (::lchown(path.c_str(), 0, 0) != 0 || ::chmod(path.c_str(), 0755) != 0) return errnoError(path);
    return applyACL(path, ACL_TYPE_ACCESS, "u::rwx,g::r-x,o::r-x");
  }

  // Under systemd in a unit of its own, so that stopping the service does not end it too; without
  // systemd in a session of its own.
  util::Error startDetached(const std::string& exe, const std::string& argument) override {
    if (fs::is_directory(systemPath("/run/systemd/system")))
      return mustSucceed({"systemd-run", "--quiet", "--collect", "--unit=brevanta-remote-watchdog", exe, argument});
    std::string program = exe, arg = argument;
    char* argv[] = {program.data(), arg.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return util::Error(exe + ": " + std::strerror(rc));
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();  // never left a zombie
    return {};
  }

  util::Error replaceFile(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? util::Error() : errnoError("rename " + to);
  }

  // systemd-tmpfiles removes it at the next boot.
  util::Error removeAtRestart(const std::string& path) override {
    std::string lines;
    if (std::ifstream in(leftoversFile()); in) lines.assign(std::istreambuf_iterator<char>(in), {});
    lines += "R! " + path + "\n";
    return writeFile(leftoversFile(), lines, 0644);
  }

  void notify(const std::string& text, bool isError) override {
    if (!gtk::available()) {
      std::fprintf(stderr, "%s\n", text.c_str());
      return;
    }
    gtk::call([&] { run(text, isError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, GTK_BUTTONS_OK); });
  }

  bool askYesNo(const std::string& text) override {
    if (!gtk::available()) return false;  // nobody to answer: the question is declined
    int answer = GTK_RESPONSE_NO;
    gtk::call([&] { answer = run(text, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO); });
    return answer == GTK_RESPONSE_YES;
  }

 private:
  util::Error writeDropIn(const std::string& name, const char* file, const std::string& content) {
    if (util::Error e = writeFile(dropInDir(name) + "/" + file, content, 0644)) return e;
    return systemctl({"daemon-reload"});
  }

  // GTK's thread: a modal box with the program's name as caption; its response.
  static int run(const std::string& text, GtkMessageType type, GtkButtonsType buttons) {
    return gtk::runMessageBox(text, "Brevanta Remote", type, buttons);
  }
};

}  // namespace

Installation& installation() {
  static LinuxInstallation backend;
  return backend;
}

}  // namespace platform
