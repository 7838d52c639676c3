/*
 * Tests the machine fingerprint built from the platform install ID, the SMBIOS UUID, system and
 * board serials, and physical MAC addresses. Each value is checked against placeholders, trimmed,
 * upper-cased and hashed into a "kind:hex" entry, and machineFingerprint returns the entries
 * sorted. expectedEntry recomputes an entry on its own with libsodium to check the hashing from
 * outside. Table writes raw SMBIOS structures byte by byte, so parseSMBIOS can be fed well-formed,
 * short and broken tables.
 */
#include "agent/fingerprint.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

#include "platform/fake/fake_system_info.h"
#include "util/bytes.h"

namespace {

using util::Bytes;

// SHA-256 over "brevanta-remote-fp-v1|kind|value", keeping the first 16 bytes as 32 hex
// characters; "mac:" plus 32 gives the 36 checked below.
std::string expectedEntry(const std::string& kind, const std::string& normalised) {
  std::string in = "brevanta-remote-fp-v1|" + kind + "|" + normalised;
  unsigned char d[32];
  util::initCrypto();
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(in.data()), in.size());
  return kind + ":" + util::toHex(std::span(d).first(16));
}

// A small hand-made SMBIOS structure table.
struct Table {
  Bytes data;
  // Pads the formatted area to len and writes type and length into its first two bytes. Each
  // string ends in a NUL and the set ends with one more NUL; a structure without strings gets two
  // NULs.
  Table& structure(std::uint8_t type, std::uint8_t len, std::vector<std::uint8_t> formatted,
                   std::vector<std::string> strings) {
    formatted.resize(len, 0);
    formatted[0] = type;
    formatted[1] = len;
    data.insert(data.end(), formatted.begin(), formatted.end());
    for (const auto& s : strings) {
      data.insert(data.end(), s.begin(), s.end());
      data.push_back(0);
    }
    if (strings.empty()) data.push_back(0);
    data.push_back(0);
    return *this;
  }
  // Type 1 with serial string `serialIndex` and the UUID 00 01 02 … 0f.
  Table& system(std::uint8_t len, std::uint8_t serialIndex, std::vector<std::string> strings) {
    // Byte 7 holds the serial's string number and bytes 8 onward the UUID bytes 0 to 15; a shorter
    // len keeps only the UUID bytes that fit.
    std::vector<std::uint8_t> f(len, 0);
    if (len > 7) f[7] = serialIndex;
    for (std::size_t i = 0; i < 16 && 8 + i < len; ++i) f[8 + i] = static_cast<std::uint8_t>(i);
    return structure(1, len, f, std::move(strings));
  }
};

TEST(Fingerprint, PlaceholderValuesAreRejected) {
  struct Case {
    const char* value;
    bool usable;
  };
  // Three characters are rejected and four accepted, as are values made only of zeros, Fs and
  // separators.
  const Case cases[] = {
      {"To Be Filled By O.E.M.", false}, {"  none ", false}, {"0123456789", false}, {"Not Specified", false},
      {"Default string", false},         {"System Serial Number", false},           {"abc", false},
      {"", false},                       {"00000000-0000-0000-0000-000000000000", false},
      {"ffffffffffffffffffffffffffffffff", false}, {"00:00:00:00:00:00", false},  {"0 F-:", false},
      {"abcd", true},                    {"PF2ABC12", true},                         {"00:1a:2b:3c:4d:5e", true},
  };
  // An empty result from fpPart means the value was rejected.
  for (const Case& c : cases) EXPECT_EQ(!brevanta::fpPart("sistema", c.value).empty(), c.usable) << c.value;
}

TEST(Fingerprint, ValuesAreTrimmedAndUpperCasedBeforeHashing) {
  // Trimming removes tabs as well as spaces.
  EXPECT_EQ(brevanta::fpPart("sistema", "  pf2abc12 \t"), expectedEntry("sistema", "PF2ABC12"));
  EXPECT_EQ(brevanta::fpPart("sistema", "PF2ABC12"), brevanta::fpPart("sistema", "pf2abc12"));
  // The kind enters the hash, so one value under two kinds gives different entries.
  EXPECT_NE(brevanta::fpPart("placa", "PF2ABC12"), brevanta::fpPart("sistema", "PF2ABC12"));
  EXPECT_EQ(brevanta::fpPart("mac", "00:1a:2b:3c:4d:5e").size(), 4u + 32u);
}

TEST(SMBIOS, WalkReadsSystemAndBaseboard) {
  Table t;
  // The type 0 structure is skipped; in the type 2 structure byte 7 is 1, naming its first string,
  // and type 127 marks the end.
  t.structure(0, 0x18, {}, {"BIOS vendor", "1.0"})
      .system(27, 2, {"Maker", "SERIAL-1"})
      .structure(2, 15, {2, 15, 0, 0, 0, 0, 0, 1}, {"BOARD-9"})
      .structure(127, 4, {}, {});
  auto ids = brevanta::parseSMBIOS(t.data);
  // The UUID comes back as lower-case hex in byte order.
  EXPECT_EQ(ids["uuid"], "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(ids["sistema"], "SERIAL-1");
  EXPECT_EQ(ids["placa"], "BOARD-9");
}

TEST(SMBIOS, EdgeCases) {
  {
    Table t;
    // Length 24 still holds the serial's string number, so the serial is read while the UUID is
    // not.
    t.system(24, 1, {"SERIAL"});  // too short for the UUID
    auto ids = brevanta::parseSMBIOS(t.data);
    EXPECT_EQ(ids.count("uuid"), 0u);
    EXPECT_EQ(ids["sistema"], "SERIAL");
  }
  {
    Table t;
    // A length below the header's size stops the walk before anything is read.
    t.structure(3, 3, {}, {}).system(27, 1, {"SERIAL"});  // formatted length 3 ends the walk
    EXPECT_TRUE(brevanta::parseSMBIOS(t.data).empty());
  }
  {
    Table t;
    t.structure(127, 4, {}, {}).system(27, 1, {"SERIAL"});  // nothing after the end-of-table
    EXPECT_TRUE(brevanta::parseSMBIOS(t.data).empty());
  }
  {
    Table t;
    t.system(27, 5, {"only one"});  // a string number beyond the list gives the empty text
    EXPECT_EQ(brevanta::parseSMBIOS(t.data)["sistema"], "");
  }
  {
    Table t;
    t.system(27, 1, {"FIRST"}).system(27, 1, {"SECOND"});  // a later structure replaces the value
    EXPECT_EQ(brevanta::parseSMBIOS(t.data)["sistema"], "SECOND");
  }
  {
    Table t;
    t.system(27, 1, {"SERIAL"});
    // Dropping the final NUL leaves the string set unterminated, so even this only structure gives
    // nothing.
    t.data.pop_back();  // the string area never ends
    EXPECT_TRUE(brevanta::parseSMBIOS(t.data).empty());
    // Length 200 in a table of 4 bytes.
    Bytes overrun = {1, 200, 0, 0};  // a length beyond the data
    EXPECT_TRUE(brevanta::parseSMBIOS(overrun).empty());
    EXPECT_TRUE(brevanta::parseSMBIOS({}).empty());
  }
}

// Fields in the Adapter's own order: name, loopback flag, address bytes.
platform::Adapter adapter(std::string name, Bytes mac, bool loopback = false) {
  return platform::Adapter{std::move(name), loopback, std::move(mac)};
}

TEST(Fingerprint, AdapterFilter) {
  platform::FakeSystemInfo sys;
  sys.adapterList = std::vector<platform::Adapter>{
      adapter("Ethernet", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}),
      adapter("vEthernet (Default Switch)", {0x00, 0x15, 0x5d, 0x01, 0x02, 0x03}),
      adapter("Conexão de Rede Bluetooth", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}),
      adapter("Wi-Fi", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}),  // locally administered
      adapter("Loopback", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, true),
      adapter("FireWire", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
      adapter("eth1", {0xa4, 0xbb, 0x6d, 0x00, 0x00, 0x01}),
      adapter("DOCKER0", {0x00, 0x42, 0x00, 0x00, 0x00, 0x01}),
  };
  // Only these two pass; each other adapter has a virtual or Bluetooth name, the 0x02 bit set in
  // its first byte, the loopback flag, or an 8-byte address. Addresses come out as lower-case hex
  // with colons.
  EXPECT_EQ(brevanta::physicalMACs(sys), (std::vector<std::string>{"00:1a:2b:3c:4d:5e", "a4:bb:6d:00:00:01"}));
  sys.adapterList = std::nullopt;
  EXPECT_TRUE(brevanta::physicalMACs(sys).empty());
}

TEST(Fingerprint, ZeroMacAndAllFUuidGiveNoEntry) {
  platform::FakeSystemInfo sys;
  Table t;
  // Every UUID byte is 0xff and the serial's string number is 0, so no SMBIOS value is usable;
  // with an all-zero MAC the list is empty.
  std::vector<std::uint8_t> f(27, 0xff);
  f[7] = 0;
  t.structure(1, 27, f, {});
  sys.smbios = t.data;
  sys.adapterList = std::vector<platform::Adapter>{adapter("Ethernet", {0, 0, 0, 0, 0, 0})};
  EXPECT_TRUE(brevanta::machineFingerprint(sys).empty());
}

// Four platform entries leave room for eight MACs under the cap of twelve: those ending 01 to 08.
// The duplicate of 01 takes no extra slot.
TEST(Fingerprint, PlatformIdentifiersFirstThenMacsCappedAtTwelveAndSorted) {
  platform::FakeSystemInfo sys;
  sys.installID = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  Table t;
  t.system(27, 1, {"SERIAL-1"}).structure(2, 15, {2, 15, 0, 0, 0, 0, 0, 1}, {"BOARD-9"});
  sys.smbios = t.data;
  std::vector<platform::Adapter> adapters;
  for (std::uint8_t i = 1; i <= 20; ++i) adapters.push_back(adapter("Ethernet " + std::to_string(i), {0, 0x1a, 0, 0, 0, i}));
  adapters.push_back(adapter("Ethernet dup", {0, 0x1a, 0, 0, 0, 1}));
  sys.adapterList = adapters;

  auto fp = brevanta::machineFingerprint(sys);
  ASSERT_EQ(fp.size(), 12u);
  EXPECT_TRUE(std::is_sorted(fp.begin(), fp.end()));
  std::vector<std::string> want = {
      expectedEntry("windows", "6F9619FF-8B86-D011-B42D-00C04FC964FF"),
      expectedEntry("uuid", "000102030405060708090A0B0C0D0E0F"),
      expectedEntry("sistema", "SERIAL-1"),
      expectedEntry("placa", "BOARD-9"),
  };
  for (std::uint8_t i = 1; i <= 8; ++i) want.push_back(expectedEntry("mac", "00:1A:00:00:00:0" + std::to_string(i)));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(fp, want);
  // The same input must give the same list every time, so the fingerprint can be compared later.
  EXPECT_EQ(brevanta::machineFingerprint(sys), fp) << "the same machine gives the same list";
}

TEST(Fingerprint, DuplicateMacsGiveOneEntry) {
  platform::FakeSystemInfo sys;
  sys.adapterList = std::vector<platform::Adapter>{adapter("Ethernet", {0, 0x1a, 1, 2, 3, 4}),
                                                   adapter("Ethernet 2", {0, 0x1a, 1, 2, 3, 4})};
  // With no other identifiers set, two adapters with one address give a single entry.
  EXPECT_EQ(brevanta::machineFingerprint(sys).size(), 1u);
}

}  // namespace
