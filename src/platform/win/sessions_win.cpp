// Sessions on Windows: Remote Desktop Services' session calls, the user's token and environment,
// and the helper started as that user on the interactive desktop.
#include <windows.h>
#include <sddl.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <memory>

#include "platform/sessions.h"
#include "platform/win/system_error.h"
#include "platform/win/utf16.h"

namespace platform {

namespace {

using win::lastSystemError;
using win::widen;

// The value WTSGetActiveConsoleSessionId returns when no session is attached to the physical
// console.
constexpr DWORD noConsoleSession = 0xFFFFFFFF;

// Deleter that lets unique_ptr close a HANDLE; OwnedHandle holds the HANDLE as void*.
struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// WTSQueryUserToken succeeds only for a session with a logged-on user, so callers also use this as
// a probe for "someone is logged on here"; on failure the thread's last error becomes the result.
util::Result<OwnedHandle> userToken(SessionId session) {
  HANDLE token = nullptr;
  if (!WTSQueryUserToken(session, &token)) return lastSystemError();
  return OwnedHandle(token);
}

class WinHelper final : public HelperProcess {
 public:
  explicit WinHelper(HANDLE process) : process_(process) {}
  // A zero timeout only polls: WAIT_TIMEOUT means the process object is not yet signalled, that
  // is, still running; after terminate() the handle is gone, so this returns false.
  bool alive() override { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  void terminate() override {
    if (!process_) return;
    TerminateProcess(process_.get(), 0);
    process_.reset();
  }

 private:
  OwnedHandle process_;
};

class WinSessions final : public Sessions {
 public:
  // The console session wins if it has a user; otherwise the first active session other than 0
  // (the services' session) that has a token; nullopt when enumeration fails or nothing qualifies.
  std::optional<SessionId> userSession() override {
    DWORD console = WTSGetActiveConsoleSessionId();
    if (console != noConsoleSession && userToken(console)) return console;
    WTS_SESSION_INFOW* list = nullptr;
    DWORD count = 0;
    // The reserved argument must be 0 and the version 1; the list is allocated by the call.
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) return std::nullopt;
    std::optional<SessionId> found;
    for (DWORD i = 0; i < count && !found; ++i)
      if (list[i].State == WTSActive && list[i].SessionId != 0 && userToken(list[i].SessionId))
        found = list[i].SessionId;
    // Freed whether or not a session was found.
    WTSFreeMemory(list);
    return found;
  }

  util::Result<FolderUser> sessionUser(SessionId session) override {
    auto token = userToken(session);
    if (!token) return token.error();
    DWORD size = 0;
    // The first call with no buffer fails but reports the size needed; a size of 0 means it could
    // not even do that.
    GetTokenInformation(token->get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token->get(), TokenUser, buffer.data(), size, &size))
      return lastSystemError();
    wchar_t* text = nullptr;
    // The SID is returned as its standard "S-1-..." text in a buffer that must be released with
    // LocalFree.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
      return lastSystemError();
    FolderUser user{win::narrow(text)};
    LocalFree(text);
    return user;
  }

  util::Result<std::unique_ptr<HelperProcess>> startHelper(SessionId session, const std::string& exe,
                                                           const std::string& argument,
                                                           const std::string& dir) override {
    auto token = userToken(session);
    if (!token) return token.error();
    // The user's own environment, not the service's; without one the helper inherits the service's.
    void* environment = nullptr;
    if (!CreateEnvironmentBlock(&environment, token->get(), FALSE)) environment = nullptr;
    std::wstring application = widen(exe), folder = widen(dir);
    // The program path is quoted so that blanks in it do not split it; the argument follows
    // unquoted, as given.
    std::wstring command = L"\"" + application + L"\" " + widen(argument);
    // A copy in a local array, so lpDesktop points at writable memory; "winsta0\default" is the
    // interactive user's desktop.
    wchar_t desktop[] = L"winsta0\\default";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION started{};
    BOOL ok = CreateProcessAsUserW(token->get(), application.c_str(), command.data(), nullptr, nullptr, FALSE,
                                   CREATE_UNICODE_ENVIRONMENT, environment, folder.c_str(), &startup, &started);
    // Taken at once, before DestroyEnvironmentBlock can overwrite the thread's last error.
    util::Error failure = ok ? util::Error() : lastSystemError();
    if (environment) DestroyEnvironmentBlock(environment);
    if (!ok) return failure;
    // Only the process handle is kept; its ownership passes to WinHelper.
    CloseHandle(started.hThread);
    return std::unique_ptr<HelperProcess>(std::make_unique<WinHelper>(started.hProcess));
  }
};

}  // namespace

// One backend for the process's lifetime, built on first use.
Sessions& sessions() {
  static WinSessions backend;
  return backend;
}

}  // namespace platform
