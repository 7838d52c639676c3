#pragma once
// Viewer admission: the key exchange over the relay, the lockout after wrong passwords, and the
// approval by the person at the computer (the native box and the panel answer the same request).
// Each request is its own object, so an old request that ends never touches a newer one.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"
#include "secure/channel.h"
#include "secure/cpace.h"
#include "util/chan.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/task_group.h"
#include "wire/message.h"

namespace brevanta {

inline constexpr const char* deniedLockout = "Muitas tentativas com senha errada. Aguarde alguns minutos.";
inline constexpr const char* deniedRefused = "O acesso foi recusado no computador remoto.";
inline constexpr std::chrono::milliseconds approvalTimeout{30000};

// Wait after `fails` consecutive failed key exchanges before another may start.
std::chrono::seconds lockWait(int fails);

enum class AdmissionPhase { idle, keyExchange, awaitingApproval };

// A viewer that proved the password and waits for the person's answer.
struct ApprovalRequest {
  std::shared_ptr<secure::Channel> channel;
  bool trusted = false;  // the relay vouches for the technician
  util::Chan<bool> decision{1};
};

class Admission {
 public:
  Admission(util::Clock& clock, platform::Dialogs& dialogs, std::string caption, std::string question);
  ~Admission();
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // A viewer joined: the messages for the relay, "pake" or the lockout's refusal. A request still
  // waiting for an answer is refused.
  std::vector<wire::Message> begin(std::string_view id, std::string_view password, bool trusted);

  struct Proof {
    std::vector<wire::Message> replies;        // for the relay, in order
    std::shared_ptr<ApprovalRequest> request;  // set when the password was proved
  };
  // The viewer's "pake". Nothing happens without a key exchange under way.
  Proof finish(const wire::Message& m);

  // Waits for the person's answer (native box or panel), the time-out or `link` ending; runs on a
  // task of its own. Only one native box is up at a time.
  bool awaitDecision(const std::shared_ptr<ApprovalRequest>& request, std::stop_token link);
  // The request's wait is over: true when it was still the pending one, which it then no longer is.
  bool settle(const std::shared_ptr<ApprovalRequest>& request);
  // The panel's answer; the first answer counts.
  util::Error answer(bool allow);
  // The viewer or the link has gone: the key exchange is dropped and a pending request refused.
  void reset();
  AdmissionPhase phase();

 private:
  void refusePendingLocked();

  util::Clock& clock_;
  platform::Dialogs& dialogs_;
  const std::string caption_;
  const std::string question_;

  std::mutex mu_;
  AdmissionPhase phase_ = AdmissionPhase::idle;
  std::optional<secure::Party> party_;
  bool trusted_ = false;
  std::shared_ptr<ApprovalRequest> pending_;
  int fails_ = 0;
  util::Clock::time_point lockedTo_{};

  std::mutex boxMu_;        // held while a native box is up or being closed
  util::TaskGroup boxTasks_;  // last: joined before the rest goes
};

}  // namespace brevanta
