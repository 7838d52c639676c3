// The installation on Windows: elevation through the shell, the service control manager, the
// uninstall key of the registry, and security descriptors on the installation's folders.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <memory>
#include <mutex>

#include "platform/installation.h"
#include "platform/win/sddl.h"
#include "platform/win/system_error.h"
#include "platform/win/utf16.h"

namespace platform {

namespace {

using win::lastSystemError;
using win::systemError;
using win::widen;

const wchar_t* const uninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrevantaRemote";
const wchar_t* const caption = L"Brevanta Remote";

struct ServiceHandleCloser {
  void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// The command line the service manager starts the program with.
std::wstring serviceCommand(const ServiceDefinition& d) {
  return L"\"" + widen(d.executable) + L"\" " + widen(d.argument);
}

util::Error setDescription(SC_HANDLE service, const std::string& description) {
  std::wstring text = widen(description);
  SERVICE_DESCRIPTIONW info{text.data()};
  return ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &info) ? util::Error() : lastSystemError();
}

// Applies the access list of `sddl` to `path`: protected (nothing from the parent) or, for the
// empty list, unprotected (only what the parent passes on).
util::Error applyDACL(const std::string& path, const char* sddl, bool isProtected) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(widen(sddl).c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return lastSystemError();
  std::unique_ptr<void, LocalFreer> owned(descriptor);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return lastSystemError();
  if (!present) return systemError(ERROR_OBJECT_NOT_FOUND);
  std::wstring target = widen(path);
  SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  DWORD rc = SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  return rc == ERROR_SUCCESS ? util::Error() : systemError(rc);
}

// LocalSystem made the owner of each direct entry of `dir`, then of `dir` itself; failures skipped.
void systemOwns(const std::string& dir) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &size)) return;
  auto own = [&](std::wstring path) {
    SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr, nullptr);
  };
  std::wstring base = widen(dir);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((base + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") own(base + L"\\" + name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  own(base);
}

class WinInstallation final : public Installation {
 public:
  bool elevated() override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    bool yes = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
    CloseHandle(token);
    return yes;
  }

  util::Result<std::uint32_t> runElevated(const std::string& exe, const std::string& args) override {
    std::wstring file = widen(exe), parameters = widen(args);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return lastSystemError();
    if (!info.hProcess) return std::uint32_t{0};  // handed to a running process: nothing to wait for
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return std::uint32_t{code};
  }

  util::Error connectServices() override {
    std::lock_guard g(mu_);
    if (manager_) return {};
    manager_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    return manager_ ? util::Error() : lastSystemError();
  }

  ServiceState serviceState(const std::string& name) override {
    ServiceHandle service = open(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (!service || !QueryServiceStatus(service.get(), &status)) return ServiceState::absent;
    switch (status.dwCurrentState) {
      case SERVICE_STOPPED:
        return ServiceState::stopped;
      case SERVICE_RUNNING:
        return ServiceState::running;
      default:
        return ServiceState::pending;
    }
  }

  void sendStop(const std::string& name) override {
    ServiceHandle service = open(name, SERVICE_STOP);
    SERVICE_STATUS status{};
    if (service) ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  }

  // Only what installing sets is changed; every other field stays as the service has it.
  util::Error updateService(const ServiceDefinition& d) override {
    ServiceHandle service = open(d.name, SERVICE_CHANGE_CONFIG);
    if (!service) return lastSystemError();
    std::wstring command = serviceCommand(d), display = widen(d.displayName);
    if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, command.c_str(),
                              nullptr, nullptr, nullptr, nullptr, nullptr, display.c_str()))
      return lastSystemError();
    return setDescription(service.get(), d.description);
  }

  util::Error createService(const ServiceDefinition& d) override {
    std::lock_guard g(mu_);
    if (!manager_) return systemError(ERROR_INVALID_HANDLE);
    std::wstring name = widen(d.name), display = widen(d.displayName), command = serviceCommand(d);
    ServiceHandle service(CreateServiceW(manager_.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                         command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) return lastSystemError();
    return setDescription(service.get(), d.description);
  }

  util::Error setRecoveryActions(const std::string& name) override {
    ServiceHandle service = open(name, SERVICE_CHANGE_CONFIG | SERVICE_START);
    if (!service) return lastSystemError();
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 30000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 86400;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    return ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure) ? util::Error()
                                                                                          : lastSystemError();
  }

  util::Error setNonCrashFailureActions(const std::string& name) override {
    ServiceHandle service = open(name, SERVICE_CHANGE_CONFIG);
    if (!service) return lastSystemError();
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    return ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag) ? util::Error()
                                                                                           : lastSystemError();
  }

  util::Error startService(const std::string& name) override {
    ServiceHandle service = open(name, SERVICE_START);
    if (!service) return lastSystemError();
    return StartServiceW(service.get(), 0, nullptr) ? util::Error() : lastSystemError();
  }

  util::Error deleteService(const std::string& name) override {
    ServiceHandle service = open(name, DELETE);
    if (!service) return lastSystemError();
    return DeleteService(service.get()) ? util::Error() : lastSystemError();
  }

  util::Error writeUninstallEntry(const UninstallEntry& e) override {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, uninstallKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                 nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return systemError(static_cast<DWORD>(rc));
    for (const auto& [name, value] : e.texts) {
      std::wstring n = widen(name), v = widen(value);
      rc = RegSetValueExW(key, n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
      if (rc != ERROR_SUCCESS) {
        RegCloseKey(key);
        return systemError(static_cast<DWORD>(rc));
      }
    }
    for (const auto& [name, value] : e.numbers) {
      DWORD number = value;
      RegSetValueExW(key, widen(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    RegCloseKey(key);
    return {};
  }

  util::Error deleteUninstallEntry() override {
    LSTATUS rc = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, uninstallKey, KEY_WOW64_64KEY, 0);
    return rc == ERROR_SUCCESS ? util::Error() : systemError(static_cast<DWORD>(rc));
  }

  util::Error restrictDataFolder(const std::string& path, const std::optional<FolderUser>& user) override {
    systemOwns(path);
    std::string rules = win::dataDirSDDL(user ? user->sid : std::string());
    return applyDACL(path, rules.c_str(), true);
  }

  util::Error restrictUpdateFolder(const std::string& path) override {
    if (util::Error e = applyDACL(path, win::systemOnlySDDL, true)) return e;
    systemOwns(path);
    return {};
  }

  util::Error inheritFromParent(const std::string& path) override { return applyDACL(path, win::inheritOnlySDDL, false); }

  util::Error startDetached(const std::string& exe, const std::string& argument) override {
    std::wstring application = widen(exe);
    std::wstring command = L"\"" + application + L"\" " + widen(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &started))
      return lastSystemError();
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return {};
  }

  util::Error replaceFile(const std::string& from, const std::string& to) override {
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? util::Error()
                                                                                          : lastSystemError();
  }

  util::Error removeAtRestart(const std::string& path) override {
    return MoveFileExW(widen(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) ? util::Error() : lastSystemError();
  }

  void notify(const std::string& text, bool isError) override {
    MessageBoxW(nullptr, widen(text).c_str(), caption,
                (isError ? MB_ICONERROR : MB_ICONINFORMATION) | MB_SETFOREGROUND);
  }

  bool askYesNo(const std::string& text) override {
    return MessageBoxW(nullptr, widen(text).c_str(), caption, MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
  }

 private:
  ServiceHandle open(const std::string& name, DWORD access) {
    std::lock_guard g(mu_);
    if (!manager_) return nullptr;
    return ServiceHandle(OpenServiceW(manager_.get(), widen(name).c_str(), access));
  }

  std::mutex mu_;
  ServiceHandle manager_;
};

}  // namespace

Installation& installation() {
  static WinInstallation backend;
  return backend;
}

}  // namespace platform
