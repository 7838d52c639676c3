// SystemInfo on Linux: the kernel's files and the user's environment.
#include <limits.h>
#include <net/if.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/system_info.h"
#include "platform/linux/system_root.h"

namespace platform {

namespace {

// Cap on the firmware table: smbiosStructures asks for one byte more than this, so that a table
// longer than 1 MiB shows up as a full read and is refused.
constexpr std::size_t maxSMBIOS = 1 << 20;

// Windows language identifiers of the three languages the agent speaks.
constexpr std::uint16_t langEnglish = 0x09, langSpanish = 0x0A, langPortuguese = 0x16;

// Unset and set-to-empty both give "", so callers cannot tell them apart and treat both as absent.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Whitespace-only or empty input gives ""; e.g. " ab\n": b = 1, last = 2, so substr(1, 2) = "ab".
std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A missing or unreadable file reads as an empty line, which callers take as "no value".
std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return trim(line);
}

// Expects two-digit hex groups joined by colons, e.g. "aa:bb:cc" is read at i = 0, 3, 6. Empty
// text gives an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> parseMAC(const std::string& text) {
  std::vector<std::uint8_t> mac;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    // Rejects a lone trailing digit or a trailing colon ("aa:" fails at i = 3) and any separator
    // other than ':'. The last group, ending exactly at the text's end, needs no colon.
    if (i + 2 > text.size() || (i + 2 < text.size() && text[i + 2] != ':')) return std::nullopt;
    char* end = nullptr;
    std::string pair = text.substr(i, 2);
    long v = std::strtol(pair.c_str(), &end, 16);
    // A pair that is not wholly hex, such as "zz" or "a-", stops strtol early and rejects the
    // address.
    if (*end != '\0') return std::nullopt;
    mac.push_back(static_cast<std::uint8_t>(v));
  }
  return mac;
}

class LinuxSystemInfo final : public SystemInfo {
 public:
  std::string hostName() override {
    // One byte spare because gethostname need not terminate a truncated name, which the next lines
    // force.
    char name[HOST_NAME_MAX + 1] = "";
    if (::gethostname(name, sizeof name) != 0) return {};
    name[HOST_NAME_MAX] = '\0';
    return name;
  }

  std::optional<std::string> executablePath() override {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p.string();
  }

  std::string environment(const std::string& name) override { return env(name.c_str()); }

  void unsetEnvironment(const std::string& name) override { ::unsetenv(name.c_str()); }

  // The C library's zone: TZ, else /etc/localtime (a changed TZ counts from the next tzset()).
  std::chrono::seconds utcOffset(std::chrono::system_clock::time_point t) override {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    if (!::localtime_r(&secs, &local)) return std::chrono::seconds{0};
    // Seconds east of UTC, e.g. a zone at UTC-3 gives -10800.
    return std::chrono::seconds{local.tm_gmtoff};
  }

  // The locale environment in the order the C library consults it for messages; the language
  // part of the first one set ("pt_BR.UTF-8" → "pt") chooses.
  std::uint16_t userDefaultUILanguage() override {
    std::string locale;
    // The first non-empty variable wins. When all four are unset, locale stays "" and the language
    // falls back to English.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      locale = env(name);
      if (!locale.empty()) break;
    }
    // "pt_BR:en" becomes "pt_BR"; without ':' find gives npos and the whole string is kept.
    locale = locale.substr(0, locale.find(':'));  // LANGUAGE may list several
    // "pt_BR.UTF-8" gives "pt"; "C" or "POSIX" match neither branch and give English.
    std::string lang = locale.substr(0, locale.find_first_of("_.@-"));
    if (lang == "pt") return langPortuguese;
    if (lang == "es") return langSpanish;
    return langEnglish;
  }

  std::string userConfigDir() override {
    // A relative XDG_CONFIG_HOME is ignored and the HOME-based folder is used instead.
    if (std::string xdg = env("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') return xdg;
    if (std::string home = env("HOME"); !home.empty()) return home + "/.config";
    return {};
  }

  std::string tempDir() override {
    std::string t = env("TMPDIR");
    // An empty TMPDIR counts as unset.
    return t.empty() ? "/tmp" : t;
  }

  // $HOME, or the user's entry in the password database when it is unset.
  std::string homeDir() override {
    if (std::string home = env("HOME"); !home.empty()) return home;
    // sysconf gives -1 when there is no fixed limit, so 16 KiB is used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 with found left null when the uid has no entry, hence the separate
    // check.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return {};
    return pw.pw_dir;
  }

  std::vector<std::string> fileSystemRoots() override { return {"/"}; }

  InstallLayout installLayout() override {
    // systemPath reads BREVANTA_TEST_ROOT on every call, so these paths follow a change to it.
    return {linux_host::systemPath("/opt/brevanta-remote"), linux_host::systemPath("/opt/brevanta-remote/brevanta-remote"),
            linux_host::systemPath("/var/lib/brevanta-remote")};
  }

  bool samePath(const std::string& a, const std::string& b) override {
    // lexically_normal keeps a trailing slash ("/a/b/" stays so), so it is dropped here except for
    // "/" itself. The comparison is case-sensitive and does not resolve symlinks.
    auto clean = [](const std::string& p) {
      std::string s = std::filesystem::path(p).lexically_normal().string();
      if (s.size() > 1 && s.back() == '/') s.pop_back();
      return s;
    };
    return clean(a) == clean(b);
  }

  std::optional<std::string> installationID() override {
    // The first file with a non-empty first line wins.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
      if (std::string id = firstLine(path); !id.empty()) return id;
    return std::nullopt;
  }

  std::vector<std::uint8_t> smbiosStructures() override {
    std::ifstream in("/sys/firmware/dmi/tables/DMI", std::ios::binary);
    if (!in) return {};
    // Reading maxSMBIOS + 1 bytes tells a table of exactly 1 MiB (accepted) from a longer one
    // (refused whole rather than truncated).
    std::vector<std::uint8_t> data(maxSMBIOS + 1);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    auto got = static_cast<std::size_t>(in.gcount());
    if (got > maxSMBIOS) return {};
    data.resize(got);
    return data;
  }

  std::optional<std::vector<Adapter>> adapters() override {
    struct if_nameindex* list = ::if_nameindex();
    if (!list) return std::nullopt;
    std::vector<Adapter> out;
    // The list ends with an entry whose index is 0.
    for (auto* i = list; i->if_index != 0 && i->if_name; ++i) {
      std::string dir = std::string("/sys/class/net/") + i->if_name;
      Adapter a;
      a.name = i->if_name;
      // The flags file holds hex such as "0x1003", which base-16 strtoul accepts with its prefix.
      // A missing file parses as 0, so the adapter counts as not loopback.
      a.loopback = (std::strtoul(firstLine(dir + "/flags").c_str(), nullptr, 16) & IFF_LOOPBACK) != 0;
      // An unparsable address leaves hardwareAddress empty, and the adapter is still listed.
      if (auto mac = parseMAC(firstLine(dir + "/address"))) a.hardwareAddress = *mac;
      out.push_back(std::move(a));
    }
    ::if_freenameindex(list);
    return out;
  }
};

}  // namespace

const char* platformName() { return "linux"; }

SystemInfo& systemInfo() {
  // Built on first call and shared by every caller for the rest of the process.
  static LinuxSystemInfo info;
  return info;
}

}  // namespace platform
