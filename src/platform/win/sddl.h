#pragma once
// The access rules of the installation's folders on Windows, as security descriptor texts (SDDL).
// Pure text: checked on every platform.
#include <string>

namespace platform::win {

// LocalSystem and the Administrators, full access, inherited by everything inside; nothing taken
// from the parent folder.
inline constexpr const char* systemOnlySDDL = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// An empty access list: what the parent folder passes on, nothing of its own.
inline constexpr const char* inheritOnlySDDL = "D:";

// Whether `sid` names a local, domain or cloud directory account, in a form that can be pasted
// into an SDDL text and nothing else.
bool validUserSID(const std::string& sid);

// The machine data folder's rules: the system's, plus modify rights for the user `sid` when it is
// a valid user SID.
std::string dataDirSDDL(const std::string& sid);

}  // namespace platform::win
