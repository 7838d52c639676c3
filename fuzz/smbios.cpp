// The SMBIOS structure table comes from the firmware, through the operating system, and its
// strings reach the relay as the machine fingerprint. Whatever the bytes, the walk stays inside
// the table, takes strings only from a structure's string area, and the fingerprint keeps its shape.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "agent/fingerprint.h"
#include "platform/fake/fake_system_info.h"
#include "support/check.h"

namespace {

bool lowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One of the table's strings: the bytes before a zero somewhere in it.
bool stringOfTable(std::string_view table, const std::string& value) {
  if (value.empty()) return true;  // a structure that names no string
  return value.find('\0') == std::string::npos && table.find(value + '\0') != std::string_view::npos;
}

// "kind:" and 32 lowercase hexadecimal characters.
bool fingerprintEntry(std::string_view entry) {
  auto colon = entry.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view kind = entry.substr(0, colon), hash = entry.substr(colon + 1);
  return (kind == "uuid" || kind == "sistema" || kind == "placa") && hash.size() == 32 && lowerHex(hash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> table(data, size);
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto ids = brevanta::parseSMBIOS(table);
  for (const auto& [kind, value] : ids) {
    if (kind == "uuid") {
      FUZZ_CHECK(value.size() == 32 && lowerHex(value));
    } else {
      FUZZ_CHECK(kind == "sistema" || kind == "placa");
      FUZZ_CHECK(stringOfTable(bytes, value));
    }
  }

  platform::FakeSystemInfo sys;
  sys.smbios.assign(table.begin(), table.end());
  auto fingerprint = brevanta::machineFingerprint(sys);
  FUZZ_CHECK(fingerprint.size() <= ids.size() && fingerprint.size() <= brevanta::maxFingerprint);
  FUZZ_CHECK(std::is_sorted(fingerprint.begin(), fingerprint.end()));
  FUZZ_CHECK(std::adjacent_find(fingerprint.begin(), fingerprint.end()) == fingerprint.end());
  FUZZ_CHECK(std::all_of(fingerprint.begin(), fingerprint.end(), fingerprintEntry));
  return 0;
}
