#include "agent/identity.h"

#include <array>
#include <system_error>

#include "agent/locations.h"
#include "platform/files.h"
#include "util/bytes.h"
#include "util/json.h"
#include "util/log.h"
#include "util/paths.h"

namespace brevanta {

namespace fs = std::filesystem;

namespace {

using F = util::json::Field<Identity>;
const std::array<F, 4> fields{{
    {"id", &Identity::id, false},
    {"password", &Identity::password, false},
    {"owner", &Identity::ownerSecret},
    {"unattended", &Identity::unattended},
}};

constexpr int readRetries = 10;
constexpr std::chrono::milliseconds readRetryGap{500};
constexpr std::size_t ownerLength = 32;

bool allDigits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

Identity freshIdentity() {
  return Identity{randomDigits(12), randomDigits(8), randomSecret().substr(0, ownerLength), false};
}

}  // namespace

bool validIdentity(const Identity& i) {
  return i.id.size() == 12 && i.password.size() == 8 && allDigits(i.id) && allDigits(i.password);
}

namespace {
// No configuration folder: the identity falls back to the temporary folder, which other users share.
bool inSharedFolder(platform::SystemInfo& sys) {
  return sys.environment("TOVARELINK_IDENTITY_FILE").empty() && !runningInstalled(sys) && sys.userConfigDir().empty();
}

// The identity's folder, made when missing; in the shared fallback only one of ours alone will do.
util::Error makeIdentityFolder(const std::string& path, platform::SystemInfo& sys) {
  std::string dir = util::pathText(util::fsPath(path).parent_path());
  if (dir.empty()) return {};
  return inSharedFolder(sys) ? platform::makeOwnPrivateDir(dir) : platform::makePrivateDirs(dir);
}
}  // namespace

std::string identityPath(platform::SystemInfo& sys) {
  if (auto p = sys.environment("TOVARELINK_IDENTITY_FILE"); !p.empty()) return p;
  if (runningInstalled(sys)) return util::pathText(util::fsPath(machineDataDir(sys)) / "identity.json");
  std::string base = sys.userConfigDir();
  if (base.empty()) base = sys.tempDir();
  return util::pathText(util::fsPath(base) / "Tovarelink" / "identity.json");
}

Identity loadIdentity(platform::SystemInfo& sys, util::Clock& clock) {
  if (inSharedFolder(sys))
    if (util::Error e = makeIdentityFolder(identityPath(sys), sys)) {
      // Another user could have chosen what lies there: this run gets an identity of its own.
      util::logf("identidade: {}", e.text());
      return freshIdentity();
    }
  auto data = platform::readFile(identityPath(sys));
  for (int attempt = 0; !data && !data.error().is(platform::ErrNotExist) && attempt < readRetries; ++attempt) {
    clock.sleepFor(readRetryGap);
    data = platform::readFile(identityPath(sys));  // the path may have changed meanwhile
  }
  if (!data && !data.error().is(platform::ErrNotExist))
    util::fatalf("identidade da máquina inacessível: {}", data.error().text());

  Identity id;
  if (!data || !util::json::decode(*data, id, fields) || !validIdentity(id)) {
    id = freshIdentity();
    saveIdentity(id, sys);  // a failed save only means a new identity at the next start
  } else if (id.ownerSecret.size() != ownerLength) {
    id.ownerSecret = randomSecret().substr(0, ownerLength);
    saveIdentity(id, sys);
  }
  return id;
}

util::Error saveIdentity(const Identity& i, platform::SystemInfo& sys) {
  std::string p = identityPath(sys);
  if (util::Error e = makeIdentityFolder(p, sys)) return e;
  std::string tmp = p + ".tmp";
  if (util::Error e = platform::writePrivateFile(tmp, util::json::encode(i, fields))) return e;
  std::error_code ec;
  fs::rename(util::fsPath(tmp), util::fsPath(p), ec);
  if (ec) return util::Error(fmt::format("rename {} {}: {}", tmp, p, ec.message()));
  return {};
}

std::string digitsFromBytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes)
    if (b < 250) out.push_back(static_cast<char>('0' + b % 10));
  return out;
}

std::string randomDigits(int n) {
  std::string out;
  std::array<std::uint8_t, 32> pool;
  while (std::ssize(out) < n) {
    util::randomBytes(pool);
    out += digitsFromBytes(pool);
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string randomSecret() { return util::toHex(util::randomBytes(24)); }

}  // namespace brevanta
