/*
 * Builds the machine fingerprint from an installation ID, the SMBIOS serials and UUID, and the MAC
 * addresses of physical adapters. Each value is trimmed and uppercased, rejected if it looks like
 * a placeholder, and replaced by a truncated SHA-256 hash tagged with its kind. machineFingerprint
 * drops duplicates and caps the list at maxFingerprint, taking platform IDs before MACs. It then
 * sorts the list, so the result does not depend on the order in which values were found.
 */
#include "agent/fingerprint.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "util/bytes.h"

namespace brevanta {

namespace {

// Values reported when no real serial is set. They are compared after normalise, so they are
// written in upper case.
constexpr std::array<std::string_view, 6> placeholders{
    "NONE", "0123456789", "NOT SPECIFIED", "DEFAULT STRING", "SYSTEM SERIAL NUMBER", "TO BE FILLED BY O.E.M.",
};

// Adapters whose lowercased name contains any of these words are skipped.
constexpr std::array<std::string_view, 16> virtualAdapterWords{
    "virtual", "vmware", "vethernet", "hyper-v", "bluetooth", "tap", "tun",      "vbox",
    "docker",  "utun",   "awdl",      "llw",     "bridge",    "zerotier", "tailscale", "wsl",
};

std::string normalise(const std::string& v) {
  constexpr std::string_view space = " \t\r\n\v\f";
  auto b = v.find_first_not_of(space);
  if (b == std::string::npos) return {};
  std::string out = v.substr(b, v.find_last_not_of(space) - b + 1);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

bool usableID(const std::string& v) {
  if (v.size() <= 3) return false;
  if (std::find(placeholders.begin(), placeholders.end(), v) != placeholders.end()) return false;
  // Rejects values made only of '0', 'F', '-', ':' and spaces, such as "FFFF-FFFF" or "00:00:00".
  return v.find_first_not_of("0F-: ") != std::string::npos;
}

std::string fpPart(const std::string& kind, const std::string& value) {
  std::string v = normalise(value);
  if (!usableID(v)) return {};
  util::initCrypto();
  // The kind is part of the hashed input, so one value under two kinds gives two unrelated
  // entries. Only the first 16 of the 32 digest bytes are kept.
  std::string input = "brevanta-remote-fp-v1|" + kind + "|" + v;
  std::array<std::uint8_t, 32> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(input.data()), input.size());
  return kind + ":" + util::toHex(std::span(digest).first(16));
}

std::map<std::string, std::string> parseSMBIOS(std::span<const std::uint8_t> d) {
  std::map<std::string, std::string> out;
  std::size_t p = 0;
  while (p + 4 <= d.size()) {
    std::uint8_t type = d[p];
    std::size_t len = d[p + 1];
    // A header shorter than 4 bytes, or one running past the data, stops the parse; entries
    // already found are kept.
    if (len < 4 || p + len > d.size()) break;

    // The string area: zero-terminated strings, ended by an empty one (a double zero).
    std::vector<std::string> strings;
    std::size_t q = p + len, start = q;
    std::size_t next = 0;
    for (; q < d.size(); ++q) {
      if (d[q] != 0) continue;
      if (q > start) strings.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(start), d.begin() + static_cast<std::ptrdiff_t>(q));
      if (q + 1 < d.size() && d[q + 1] == 0) {
        next = q + 2;
        break;
      }
      start = q + 1;
    }
    if (next == 0) break;  // the data end before the double zero

    auto stringAt = [&](std::size_t index) {
      return index >= 1 && index <= strings.size() ? strings[index - 1] : std::string();
    };
    // In a type 1 structure the 16-byte UUID sits at offset 8, so it needs a formatted length of
    // at least 25. Offset 7 holds the serial number's 1-based string index; stringAt gives empty
    // for 0 or an index out of range.
    if (type == 1 && len >= 25) out["uuid"] = util::toHex(d.subspan(p + 8, 16));
    if (type == 1 && len >= 8) out["sistema"] = stringAt(d[p + 7]);
    if (type == 2 && len >= 8) out["placa"] = stringAt(d[p + 7]);
    // Type 127 marks the end of the table.
    if (type == 127) break;
    if (next <= p) break;
    p = next;
  }
  return out;
}

std::map<std::string, std::string> platformIDs(platform::SystemInfo& sys) {
  std::map<std::string, std::string> ids;
  if (auto id = sys.installationID()) ids["windows"] = *id;
  for (auto& [kind, value] : parseSMBIOS(sys.smbiosStructures())) ids[kind] = value;
  return ids;
}

std::vector<std::string> physicalMACs(platform::SystemInfo& sys) {
  std::vector<std::string> macs;
  auto adapters = sys.adapters();
  if (!adapters) return macs;
  for (const platform::Adapter& a : *adapters) {
    // Skips addresses that are not 6 bytes long, loopback adapters, and addresses with the locally
    // administered bit (0x02 of the first byte) set.
    if (a.hardwareAddress.size() != 6 || a.loopback || (a.hardwareAddress[0] & 0x02) != 0) continue;
    std::string name = lowerASCII(a.name);
    if (std::any_of(virtualAdapterWords.begin(), virtualAdapterWords.end(),
                    [&](std::string_view w) { return name.find(w) != std::string::npos; }))
      continue;
    std::string mac;
    for (std::uint8_t b : a.hardwareAddress) {
      if (!mac.empty()) mac += ':';
      mac += util::toHex(std::span(&b, 1));
    }
    macs.push_back(std::move(mac));
  }
  return macs;
}

std::vector<std::string> machineFingerprint(platform::SystemInfo& sys) {
  std::vector<std::string> list;
  std::set<std::string> taken;
  auto add = [&](const std::string& kind, const std::string& value) {
    std::string e = fpPart(kind, value);
    if (!e.empty() && list.size() < maxFingerprint && taken.insert(e).second) list.push_back(std::move(e));
  };
  for (const auto& [kind, value] : platformIDs(sys)) add(kind, value);
  for (const std::string& mac : physicalMACs(sys)) add("mac", mac);
  std::sort(list.begin(), list.end());
  return list;
}

}  // namespace brevanta
