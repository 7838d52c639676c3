/*
 * Lets a test script the machine by assigning public fields before the code under test asks. Each
 * override returns its field unchanged. The two with logic are environment, which looks names up
 * in env, and unsetEnvironment, which erases from env so that a later lookup of the same name
 * comes back empty.
 */
#pragma once
// A scripted SystemInfo for tests: every answer is a public field.
#include <map>

#include "platform/system_info.h"

namespace platform {

class FakeSystemInfo final : public SystemInfo {
 public:
  std::string host = "test-host";
  std::optional<std::string> exe = "/opt/brevanta-remote/brevanta-remote";
  std::map<std::string, std::string> env;
  std::chrono::seconds zoneOffset{0};  // utcOffset at every instant
  std::uint16_t langID = 0x0416;  // Portuguese (Brazil)
  std::string configDir = "/home/test/.config";
  std::string temp = "/tmp";
  std::string home = "/home/test";
  std::vector<std::string> roots{"/"};
  InstallLayout layout{"/opt/brevanta-remote", "/opt/brevanta-remote/brevanta-remote", "/var/lib/brevanta-remote"};
  std::optional<std::string> installID;
  std::vector<std::uint8_t> smbios;
  // Starts as an empty list rather than nullopt, so adapters() reports a machine with no adapters,
  // not a failed query, until a test assigns nullopt.
  std::optional<std::vector<Adapter>> adapterList = std::vector<Adapter>{};

  std::string hostName() override { return host; }
  std::optional<std::string> executablePath() override { return exe; }
  std::string environment(const std::string& name) override {
    auto it = env.find(name);
    // An unset name gives the empty string, the same answer as a name set to empty.
    return it == env.end() ? std::string() : it->second;
  }
  void unsetEnvironment(const std::string& name) override { env.erase(name); }
  std::chrono::seconds utcOffset(std::chrono::system_clock::time_point) override { return zoneOffset; }
  std::uint16_t userDefaultUILanguage() override { return langID; }
  std::string userConfigDir() override { return configDir; }
  std::string tempDir() override { return temp; }
  std::string homeDir() override { return home; }
  std::vector<std::string> fileSystemRoots() override { return roots; }
  InstallLayout installLayout() override { return layout; }
  // Compares exact text: "/tmp" and "/tmp/" count as different paths.
  bool samePath(const std::string& a, const std::string& b) override { return a == b; }
  std::optional<std::string> installationID() override { return installID; }
  std::vector<std::uint8_t> smbiosStructures() override { return smbios; }
  std::optional<std::vector<Adapter>> adapters() override { return adapterList; }
};

}  // namespace platform
