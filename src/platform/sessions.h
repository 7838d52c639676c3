#pragma once
// What the installed service asks of the operating system about people at the machine: the
// session of the interactive user, that user, and a helper program started in that session as
// that user, with the user's own environment.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/installation.h"
#include "util/error.h"

namespace platform {

using SessionId = std::uint32_t;

// A helper started in a user's session.
class HelperProcess {
 public:
  virtual ~HelperProcess() = default;
  // Still running.
  virtual bool alive() = 0;
  // Ends it at once (exit code 0).
  virtual void terminate() = 0;
};

class Sessions {
 public:
  virtual ~Sessions() = default;
  // The session of the person using the machine: the console's when someone is logged on there,
  // else the first active one with a user; nothing when nobody is.
  virtual std::optional<SessionId> userSession() = 0;
  // The user logged on in `session`.
  virtual util::Result<FolderUser> sessionUser(SessionId session) = 0;
  // Starts `exe` with the single argument `argument` in `session` as its user, in the folder
  // `dir`, with that user's environment.
  virtual util::Result<std::unique_ptr<HelperProcess>> startHelper(SessionId session, const std::string& exe,
                                                                   const std::string& argument,
                                                                   const std::string& dir) = 0;
};

// The backend of this build.
Sessions& sessions();

}  // namespace platform
