#pragma once
// What the agent asks of the operating system about the machine, the user and itself.
// The Windows backend answers with the Win32 calls the agent was designed around; the Linux
// backend answers the same questions from the kernel and the user's environment.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Adapter {
  std::string name;  // the name the system shows for it (friendly name on Windows)
  bool loopback = false;
  std::vector<std::uint8_t> hardwareAddress;
};

// The fixed places of a per-machine installation.
struct InstallLayout {
  std::string installDir;
  std::string installedExe;
  std::string machineDataDir;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  virtual std::string hostName() = 0;                       // empty when the system gives none
  virtual std::optional<std::string> executablePath() = 0;  // the running program's own file
  virtual std::string environment(const std::string& name) = 0;  // empty when unset
  // Removes `name` from this process's environment, so that neither it nor the programs it starts
  // can read it.
  virtual void unsetEnvironment(const std::string& name) = 0;
  // How far the local zone's wall clock is ahead of UTC at `t`, daylight saving included; zero
  // where the system cannot tell.
  virtual std::chrono::seconds utcOffset(std::chrono::system_clock::time_point t) = 0;
  // The user's display language as a Windows language identifier (primary language in the low 10 bits).
  virtual std::uint16_t userDefaultUILanguage() = 0;
  virtual std::string userConfigDir() = 0;  // empty when the system reports none
  virtual std::string tempDir() = 0;
  virtual std::string homeDir() = 0;  // the current user's home folder; empty when unknown
  // The folders the machine's file systems start at: the drives C:\ to Z:\ that are present on
  // Windows, "/" on Linux.
  virtual std::vector<std::string> fileSystemRoots() = 0;

  virtual InstallLayout installLayout() = 0;  // computed on every call
  // Whether two paths name the same file once cleaned, with the system's letter-case rule.
  virtual bool samePath(const std::string& a, const std::string& b) = 0;

  // Fingerprint sources; each is optional.
  virtual std::optional<std::string> installationID() = 0;  // MachineGuid, /etc/machine-id
  virtual std::vector<std::uint8_t> smbiosStructures() = 0;  // the raw SMBIOS structure table, ≤ 1 MiB
  virtual std::optional<std::vector<Adapter>> adapters() = 0;  // every adapter, in the system's order
};

// The backend of this build.
SystemInfo& systemInfo();

// "windows" or "linux": the platform the agent reports to the relay and the viewer.
const char* platformName();

}  // namespace platform
