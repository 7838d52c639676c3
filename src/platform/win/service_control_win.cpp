// The program as a Windows service: the control dispatcher, the handler of the manager's requests
// and the status reports.
#include <windows.h>

#include <mutex>

#include "platform/service_control.h"
#include "platform/win/system_error.h"
#include "platform/win/utf16.h"

namespace platform {

namespace {

// The dispatcher calls the service's entry point without a context of ours: what it needs waits
// here for the one service this process runs.
struct Running {
  std::wstring name;
  const ServiceBody* body = nullptr;
  const std::function<void(ServiceControl)>* onControl = nullptr;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  ServiceExit exit;
  std::mutex mu;  // SetServiceStatus from the body's thread and the handler's
};
Running running;

void setStatus(DWORD state, DWORD accepted, const ServiceExit& exit = {}) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = accepted;
  if (exit.serviceSpecific) {
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exit.code;
  } else {
    status.dwWin32ExitCode = exit.code;
  }
  std::lock_guard g(running.mu);
  SetServiceStatus(running.statusHandle, &status);
}

void report(ServiceStatus s) {
  switch (s) {
    case ServiceStatus::startPending:
      setStatus(SERVICE_START_PENDING, 0);
      break;
    case ServiceStatus::running:
      setStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
      break;
    case ServiceStatus::stopPending:
      setStatus(SERVICE_STOP_PENDING, 0);
      break;
  }
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      (*running.onControl)(ServiceControl::stop);
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      (*running.onControl)(ServiceControl::shutdown);
      break;
    case SERVICE_CONTROL_INTERROGATE:
      (*running.onControl)(ServiceControl::interrogate);
      break;
    default:
      (*running.onControl)(ServiceControl::other);
      break;
  }
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  running.statusHandle = RegisterServiceCtrlHandlerExW(running.name.c_str(), handler, nullptr);
  if (!running.statusHandle) return;
  running.exit = (*running.body)(report);
  setStatus(SERVICE_STOPPED, 0, running.exit);
}

}  // namespace

util::Result<ServiceExit> runService(const std::string& name, const ServiceBody& body,
                                     const std::function<void(ServiceControl)>& onControl) {
  running.name = win::widen(name);
  running.body = &body;
  running.onControl = &onControl;
  SERVICE_TABLE_ENTRYW table[] = {{running.name.data(), serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return win::lastSystemError();
  return running.exit;
}

}  // namespace platform
