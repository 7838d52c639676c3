#pragma once
// What a per-machine installation asks of the operating system: administrator rights, the service
// that keeps the program running, the entry in the list of installed programs, the access rules of
// its folders, a file move that replaces its target, deletions left for the next restart, and the
// short boxes that end each flow. Windows answers with the shell, the service control manager, the
// registry and security descriptors; Linux with pkexec, systemd, a desktop entry, owners and ACLs.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace platform {

// A service as the control manager reports it. `absent` when it is not defined (or cannot be
// opened); `pending` while it starts, stops, pauses or continues.
enum class ServiceState { absent, stopped, running, pending };

// What installing sets of the service; everything else an existing service carries (its account,
// its dependencies) stays as it is.
struct ServiceDefinition {
  std::string name;
  std::string displayName;
  std::string description;
  std::string executable;  // the installed program
  std::string argument;    // the single argument it runs with
};

// The entry in the system's list of installed programs: text values, then numbers.
struct UninstallEntry {
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::pair<std::string, std::uint32_t>> numbers;
};

// A user the machine data folder is opened to: the account's SID text on Windows, its user id on
// Linux. Only one at a time.
struct FolderUser {
  std::string sid;
  std::uint32_t uid = 0;
  bool operator==(const FolderUser&) const = default;
};

class Installation {
 public:
  virtual ~Installation() = default;

  // Whether this process runs with administrator rights.
  virtual bool elevated() = 0;
  // Runs `exe` with the argument text `args` with administrator rights, asking the person when the
  // system does, and waits for it: its exit code, or the error when it could not be started that way
  // (the person declined included).
  virtual util::Result<std::uint32_t> runElevated(const std::string& exe, const std::string& args) = 0;

  // The service manager, for the service calls below; its error as is.
  virtual util::Error connectServices() = 0;
  virtual ServiceState serviceState(const std::string& name) = 0;
  virtual void sendStop(const std::string& name) = 0;
  // Rewrites display name, description, automatic start and the command line of an existing service.
  virtual util::Error updateService(const ServiceDefinition& d) = 0;
  // Defines the service: its own process, automatic start, normal error control, the default account.
  virtual util::Error createService(const ServiceDefinition& d) = 0;
  // Restart after 5, 10 and 30 s, the failure count reset after a day.
  virtual util::Error setRecoveryActions(const std::string& name) = 0;
  // The recovery actions also after a stop with a non-zero exit code.
  virtual util::Error setNonCrashFailureActions(const std::string& name) = 0;
  virtual util::Error startService(const std::string& name) = 0;
  virtual util::Error deleteService(const std::string& name) = 0;

  virtual util::Error writeUninstallEntry(const UninstallEntry& e) = 0;
  virtual util::Error deleteUninstallEntry() = 0;

  // Makes the machine data folder the system's, open to administrators and, when given, `user`:
  // each call replaces what the previous one allowed.
  virtual util::Error restrictDataFolder(const std::string& path, const std::optional<FolderUser>& user) = 0;
  // Makes the update folder the system's, open to administrators only.
  virtual util::Error restrictUpdateFolder(const std::string& path) = 0;
  // Gives `path` back the access rules of its folder (a program just moved in).
  virtual util::Error inheritFromParent(const std::string& path) = 0;

  // Starts `exe` with the single argument `argument`, detached from this process (no window, outside
  // the service it may have to stop), without waiting for it.
  virtual util::Error startDetached(const std::string& exe, const std::string& argument) = 0;

  // Moves `from` onto `to`, replacing it.
  virtual util::Error replaceFile(const std::string& from, const std::string& to) = 0;
  // Deletes `path` at the next restart of the system.
  virtual util::Error removeAtRestart(const std::string& path) = 0;

  // A message box with the program's name as caption: an error or an information.
  virtual void notify(const std::string& text, bool isError) = 0;
  // A Yes/No question with the program's name as caption; true for Yes.
  virtual bool askYesNo(const std::string& text) = 0;
};

// The backend of this build.
Installation& installation();

}  // namespace platform
