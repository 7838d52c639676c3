// SystemInfo on Windows: the registry, the firmware table, the adapter list and the shell's folders.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/system_info.h"
#include "platform/win/utf16.h"
#include "platform/win/windows_path.h"

namespace platform {

namespace {

// Upper bound of 1 MiB on the firmware table; a larger reported size yields an empty result.
constexpr DWORD maxSMBIOS = 1 << 20;
constexpr DWORD providerRSMB = 0x52534D42;  // 'RSMB'
constexpr std::size_t smbiosHeader = 8;     // calling method, versions, DMI revision, table length

// A FILETIME counts 100-nanosecond ticks from 1601-01-01 UTC.
constexpr std::int64_t ticksPerSecond = 10'000'000;
// Seconds between 1601-01-01 and the Unix epoch: Unix time 0 is (0 + 11644473600) × 10^7 FILETIME
// ticks.
constexpr std::int64_t secondsFrom1601To1970 = 11'644'473'600;

// ULARGE_INTEGER splits the 64-bit tick count into the two 32-bit halves FILETIME stores; ticksOf
// below reverses it.
FILETIME fileTimeFromTicks(std::int64_t ticks) {
  ULARGE_INTEGER v;
  v.QuadPart = static_cast<ULONGLONG>(ticks);
  return {v.LowPart, v.HighPart};
}

std::int64_t ticksOf(const FILETIME& f) {
  ULARGE_INTEGER v;
  v.LowPart = f.dwLowDateTime;
  v.HighPart = f.dwHighDateTime;
  return static_cast<std::int64_t>(v.QuadPart);
}

class WinSystemInfo final : public SystemInfo {
 public:
  std::string hostName() override {
    DWORD n = 0;
    // Probing with no buffer sets n to the length needed, terminator included; the second call
    // sets n to the characters written without it, so the resize drops the terminator.
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
    if (n == 0) return {};
    std::wstring name(n, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &n)) return {};
    name.resize(n);
    return win::narrow(name);
  }

  std::optional<std::string> executablePath() override {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      // When the path does not fit, the call returns the full buffer size, so only n < size proves
      // it complete; the buffer doubles (260, 520, 1040, …) until it fits.
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return std::nullopt;
      if (n < buf.size()) {
        buf.resize(n);
        return win::narrow(buf);
      }
      buf.resize(buf.size() * 2);
    }
  }

  std::string environment(const std::string& name) override {
    std::wstring wname = win::widen(name);
    // The first call gives the size including the terminator; the second gives the length without
    // it. An unset or empty variable yields "".
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return win::narrow(value);
  }

  // Both copies: the process's own block, which started programs inherit, and the C runtime's,
  // which getenv reads.
  void unsetEnvironment(const std::string& name) override {
    std::wstring wname = win::widen(name);
    SetEnvironmentVariableW(wname.c_str(), nullptr);
    _wputenv_s(wname.c_str(), L"");
  }

  // The zone the system is set to, with the daylight-saving rules of `t`'s own year.
  std::chrono::seconds utcOffset(std::chrono::system_clock::time_point t) override {
    auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    // Whole seconds turned into FILETIME ticks: t at the Unix epoch becomes 11644473600 × 10^7.
    FILETIME utcFile = fileTimeFromTicks((secs + secondsFrom1601To1970) * ticksPerSecond), localFile;
    SYSTEMTIME utc, local;
    DYNAMIC_TIME_ZONE_INFORMATION zone;
    // Any failure along the conversion gives an offset of 0, as for UTC.
    if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID || !FileTimeToSystemTime(&utcFile, &utc) ||
        !SystemTimeToTzSpecificLocalTimeEx(&zone, &utc, &local) || !SystemTimeToFileTime(&local, &localFile))
      return std::chrono::seconds{0};
    // Local minus UTC: a zone three hours behind UTC gives −10800 seconds.
    return std::chrono::seconds{(ticksOf(localFile) - ticksOf(utcFile)) / ticksPerSecond};
  }

  std::uint16_t userDefaultUILanguage() override { return GetUserDefaultUILanguage(); }

  std::string userConfigDir() override {
    PWSTR path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path))) out = win::narrow(path);
    CoTaskMemFree(path);
    // The %AppData% variable serves when the shell cannot name the folder.
    return out.empty() ? environment("AppData") : out;
  }

  std::string tempDir() override {
    wchar_t buf[MAX_PATH + 2];
    // GetTempPathW writes at most MAX_PATH + 1 characters plus a terminator; a larger n is the
    // size it would need, and then the fixed folder is used.
    DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    // cleanPath also removes the trailing backslash that GetTempPathW appends.
    return win::cleanPath(win::narrow(std::wstring_view(buf, n)));
  }

  // %USERPROFILE%, or the shell's profile folder when it is unset.
  std::string homeDir() override {
    if (std::string profile = environment("USERPROFILE"); !profile.empty()) return profile;
    PWSTR path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path))) out = win::narrow(path);
    CoTaskMemFree(path);
    return out;
  }

  // Drives A: and B: are left out: on the machines the agent serves they are empty floppy
  // slots at best, and asking about them can stall.
  std::vector<std::string> fileSystemRoots() override {
    std::vector<std::string> roots;
    DWORD present = GetLogicalDrives();
    // Bit 0 of the mask is A:, so C: is bit 2 and Z: is bit 25.
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
      if (!(present & (DWORD{1} << (letter - 'A')))) continue;
      std::string root = std::string(1, letter) + ":\\";
      DWORD attrs = GetFileAttributesW(win::widen(root).c_str());
      // A letter is listed only when its root can be read as a directory; a drive letter whose
      // volume cannot be read is skipped.
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) roots.push_back(root);
    }
    return roots;
  }

  InstallLayout installLayout() override {
    return win::installLayoutFrom(environment("ProgramFiles"), environment("ProgramData"));
  }

  // Cleaned, then compared ignoring letter case the way the file system does.
  bool samePath(const std::string& a, const std::string& b) override {
    std::wstring x = win::widen(win::cleanPath(a)), y = win::widen(win::cleanPath(b));
    // With TRUE the ordinal compare ignores case, so "C:\A\..\b" and "c:/B" are the same path.
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
  }

  std::optional<std::string> installationID() override {
    HKEY key;
    // KEY_WOW64_64KEY reads the 64-bit view of the registry even from a 32-bit build.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS)
      return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::string> out;
    if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
      // size is in bytes; one spare character guarantees a terminator even if the stored value
      // lacks one, and wcsnlen then trims at the first null within the returned size.
      std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
      if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
          ERROR_SUCCESS) {
        value.resize(wcsnlen(value.c_str(), size / sizeof(wchar_t)));
        out = win::narrow(value);
      }
    }
    RegCloseKey(key);
    return out;
  }

  std::vector<std::uint8_t> smbiosStructures() override {
    // Asked with no buffer, the call returns the size the table needs.
    UINT size = GetSystemFirmwareTable(providerRSMB, 0, nullptr, 0);
    if (size == 0 || size > maxSMBIOS) return {};
    std::vector<std::uint8_t> raw(size);
    UINT got = GetSystemFirmwareTable(providerRSMB, 0, raw.data(), size);
    // A result shorter than the 8-byte header carries no structures.
    if (got == 0 || got < smbiosHeader) return {};
    raw.resize(std::min<UINT>(got, size));
    return std::vector<std::uint8_t>(raw.begin() + smbiosHeader, raw.end());
  }

  std::optional<std::vector<Adapter>> adapters() override {
    // Start at 15 KB; on ERROR_BUFFER_OVERFLOW the call updates size to what it needs, and up to
    // four attempts cover adapters that appear between calls.
    ULONG size = 15 * 1024;
    std::vector<std::uint8_t> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buf.resize(size);
      rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_ALL_INTERFACES, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    std::vector<Adapter> out;
    // The adapters form a linked list inside buf, so buf must outlive this loop.
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
      Adapter ad;
      ad.name = a->FriendlyName ? win::narrow(a->FriendlyName) : std::string();
      ad.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      ad.hardwareAddress.assign(a->PhysicalAddress, a->PhysicalAddress + a->PhysicalAddressLength);
      out.push_back(std::move(ad));
    }
    return out;
  }
};

}  // namespace

const char* platformName() { return "windows"; }

// One instance for the process's lifetime, built on first use.
SystemInfo& systemInfo() {
  static WinSystemInfo info;
  return info;
}

}  // namespace platform
