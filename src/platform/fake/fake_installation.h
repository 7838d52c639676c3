#pragma once
// A scripted Installation for tests: every call is recorded as a line of text, every answer is a
// public field. The service is kept as the control manager would keep it, so that a flow's
// effects can be read back.
#include <deque>
#include <filesystem>
#include <map>
#include <set>

#include "platform/installation.h"

namespace platform {

class FakeInstallation final : public Installation {
 public:
  std::vector<std::string> calls;

  bool isElevated = true;
  // An elevated run's outcome: the child's exit code, or the error that kept it from starting.
  struct ElevatedRun {
    std::uint32_t code = 0;
    util::Error error;
  };
  // runElevated's answers in turn; once used up, exit code 0.
  std::deque<ElevatedRun> elevatedRuns;
  util::Error connectFailure;
  std::optional<ServiceDefinition> service;  // the defined service, if any
  std::string serviceAccount = "LocalSystem";  // carried by the service, never set by installing
  ServiceState state = ServiceState::absent;
  int pollsUntilStopped = 1;  // how many state queries after a stop still see it running
  util::Error createFailure, updateFailure, startFailure, entryFailure, dataFolderFailure;
  std::optional<UninstallEntry> entry;
  std::map<std::string, std::optional<FolderUser>> dataFolders;  // path → the user it is open to
  int replaceFailures = 0;  // how many replaceFile calls fail before one succeeds
  std::set<int> failingReplaces;  // the replaceFile calls (counted from 1) that fail
  util::Error inheritFailure, detachedFailure;
  int restrictedUpdateFolders = 0;
  std::vector<std::string> removedAtRestart;
  std::vector<std::pair<std::string, bool>> boxes;  // text, isError
  bool answerYes = false;

  bool elevated() override { return isElevated; }
  util::Result<std::uint32_t> runElevated(const std::string& exe, const std::string& args) override {
    calls.push_back("runElevated " + exe + " " + args);
    ElevatedRun r;
    if (!elevatedRuns.empty()) {
      r = elevatedRuns.front();
      elevatedRuns.pop_front();
    }
    if (r.error) return r.error;
    return r.code;
  }

  util::Error connectServices() override {
    calls.push_back("connectServices");
    return connectFailure;
  }
  ServiceState serviceState(const std::string&) override {
    if (state == ServiceState::running && stopRequested_ && --pollsUntilStopped <= 0) state = ServiceState::stopped;
    return state;
  }
  void sendStop(const std::string& name) override {
    calls.push_back("sendStop " + name);
    stopRequested_ = true;
  }
  util::Error updateService(const ServiceDefinition& d) override {
    calls.push_back("updateService " + d.name);
    if (updateFailure) return updateFailure;
    service = d;
    return {};
  }
  util::Error createService(const ServiceDefinition& d) override {
    calls.push_back("createService " + d.name);
    if (createFailure) return createFailure;
    service = d;
    state = ServiceState::stopped;
    return {};
  }
  util::Error setRecoveryActions(const std::string& name) override {
    calls.push_back("setRecoveryActions " + name);
    return {};
  }
  util::Error setNonCrashFailureActions(const std::string& name) override {
    calls.push_back("setNonCrashFailureActions " + name);
    return {};
  }
  util::Error startService(const std::string& name) override {
    calls.push_back("startService " + name);
    if (startFailure) return startFailure;
    state = ServiceState::running;
    stopRequested_ = false;
    return {};
  }
  util::Error deleteService(const std::string& name) override {
    calls.push_back("deleteService " + name);
    service.reset();
    state = ServiceState::absent;
    return {};
  }

  util::Error writeUninstallEntry(const UninstallEntry& e) override {
    calls.push_back("writeUninstallEntry");
    if (entryFailure) return entryFailure;
    entry = e;
    return {};
  }
  util::Error deleteUninstallEntry() override {
    calls.push_back("deleteUninstallEntry");
    entry.reset();
    return {};
  }

  util::Error restrictDataFolder(const std::string& path, const std::optional<FolderUser>& user) override {
    calls.push_back("restrictDataFolder " + path + (user ? " " + user->sid : ""));
    if (dataFolderFailure) return dataFolderFailure;
    dataFolders[path] = user;
    return {};
  }
  util::Error restrictUpdateFolder(const std::string& path) override {
    calls.push_back("restrictUpdateFolder " + path);
    ++restrictedUpdateFolders;
    return {};
  }
  util::Error inheritFromParent(const std::string& path) override {
    calls.push_back("inheritFromParent " + path);
    return inheritFailure;
  }
  util::Error startDetached(const std::string& exe, const std::string& argument) override {
    calls.push_back("startDetached " + exe + " " + argument);
    return detachedFailure;
  }

  // A real move once the scripted failures are used up.
  util::Error replaceFile(const std::string& from, const std::string& to) override {
    calls.push_back("replaceFile " + from + " " + to);
    if (failingReplaces.count(++replaceCalls_)) return util::Error("arquivo em uso");
    if (replaceFailures > 0) {
      --replaceFailures;
      return util::Error("arquivo em uso");
    }
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec ? util::Error(ec.message()) : util::Error();
  }
  util::Error removeAtRestart(const std::string& path) override {
    calls.push_back("removeAtRestart " + path);
    removedAtRestart.push_back(path);
    return {};
  }

  void notify(const std::string& text, bool isError) override { boxes.emplace_back(text, isError); }
  bool askYesNo(const std::string& text) override {
    calls.push_back("askYesNo " + text);
    return answerYes;
  }

 private:
  bool stopRequested_ = false;
  int replaceCalls_ = 0;
};

}  // namespace platform
