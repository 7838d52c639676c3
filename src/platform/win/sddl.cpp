#include "platform/win/sddl.h"

namespace platform::win {

namespace {

constexpr std::size_t maxSIDText = 184;

}  // namespace

bool validUserSID(const std::string& sid) {
  if (sid.size() > maxSIDText) return false;
  if (!sid.starts_with("S-1-5-21-") && !sid.starts_with("S-1-12-1-")) return false;
  for (std::size_t i = 4; i < sid.size(); ++i)
    if (!((sid[i] >= '0' && sid[i] <= '9') || sid[i] == '-')) return false;
  return sid.back() != '-' && sid.find("--") == std::string::npos;
}

std::string dataDirSDDL(const std::string& sid) {
  if (!validUserSID(sid)) return systemOnlySDDL;
  // 0x1301bf: read, write, execute, attributes and delete; not the rules nor the owner.
  return std::string(systemOnlySDDL) + "(A;OICI;0x1301bf;;;" + sid + ")";
}

}  // namespace platform::win
