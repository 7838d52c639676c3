/*
 * Runs the agent's side of admitting a viewer: a password key exchange, then the local user's
 * approval. begin starts an exchange and answers "pake", or "denied" and "kick" during a lockout;
 * finish uses that exchange once, counting a failure toward the lockout or making a pending
 * ApprovalRequest that holds the agent's channel. awaitDecision shows the approval box and waits;
 * answer supplies a decision, and settle clears the request. mu_ guards the exchange, phase,
 * pending request and failure count; boxMu_ lets only one box show at a time.
 */
#include "agent/admission.h"

#include "util/bytes.h"

namespace brevanta {

namespace {
wire::Message typed(const char* type) {
  wire::Message m;
  m.Type = type;
  return m;
}
}  // namespace

// The first four failures cost nothing; from the fifth the wait doubles from 30 s up to a 300 s
// cap: 5 fails give 30 s, 7 give 120 s, and 9 or more give 480 s, which is cut to 300 s.
std::chrono::seconds lockWait(int fails) {
  if (fails < 5) return std::chrono::seconds{0};
  return std::min(std::chrono::seconds{30} * (1 << std::min(fails - 5, 4)), std::chrono::seconds{300});
}

Admission::Admission(util::Clock& clock, platform::Dialogs& dialogs, std::string caption, std::string question)
    : clock_(clock), dialogs_(dialogs), caption_(std::move(caption)), question_(std::move(question)) {}

Admission::~Admission() {
  // reset comes first so a waiting request receives false; closeAndJoin then waits for box tasks
  // that still use this object.
  reset();
  boxTasks_.closeAndJoin();
}

void Admission::refusePendingLocked() {
  if (pending_) pending_->decision.offer(false);
  pending_.reset();
}

std::vector<wire::Message> Admission::begin(std::string_view id, std::string_view password, bool trusted) {
  std::lock_guard g(mu_);
  // A new join replaces any exchange or request in progress, and the older request is answered
  // false.
  refusePendingLocked();
  party_.reset();
  phase_ = AdmissionPhase::idle;
  if (clock_.now() < lockedTo_) {
    wire::Message denied = typed("denied");
    denied.Error = deniedLockout;
    return {denied, typed("kick")};
  }
  util::Bytes sid = secure::NewSID();
  party_ = secure::NewParty(id, password, sid);
  trusted_ = trusted;
  phase_ = AdmissionPhase::keyExchange;
  wire::Message pake = typed("pake");
  pake.Sid = util::encodeBase64(sid);
  pake.Pub = util::encodeBase64(party_->Y());
  return {pake};
}

Admission::Proof Admission::finish(const wire::Message& m) {
  std::lock_guard g(mu_);
  if (!party_) return {};  // a repeated "pake", one without "viewer_joined", or one during a lockout
  // The exchange is taken out before it is checked, so a second finish finds nothing and every
  // outcome needs a fresh begin.
  secure::Party party = std::move(*party_);
  party_.reset();
  phase_ = AdmissionPhase::idle;

  auto pub = util::decodeBase64(m.Pub);
  auto confirm = util::decodeBase64(m.Confirm);
  std::optional<secure::Keys> keys;
  if (pub && confirm) {
    auto finished = party.Finish(*pub, party.Y(), *pub);
    if (finished && finished->CheckViewer(*confirm)) keys = std::move(*finished);
  }
  if (!keys) {
    ++fails_;
    lockedTo_ = clock_.now() + lockWait(fails_);
    return {{typed("auth_failed")}, nullptr};
  }
  // A success clears both the failure count and any lockout.
  fails_ = 0;
  lockedTo_ = {};
  wire::Message ok = typed("pake_ok");
  ok.Confirm = util::encodeBase64(keys->ConfirmAgent());
  auto request = std::make_shared<ApprovalRequest>();
  request->channel = std::make_shared<secure::Channel>(keys->AgentChannel());
  request->trusted = trusted_;
  pending_ = request;
  phase_ = AdmissionPhase::awaitingApproval;
  return {{typed("auth_ok"), ok}, request};
}

bool Admission::awaitDecision(const std::shared_ptr<ApprovalRequest>& request, std::stop_token link) {
  // The box of an older request is closed before this one shows: both carry the same caption.
  std::lock_guard box(boxMu_);
  auto gone = std::make_shared<util::Chan<bool>>(1);
  if (!boxTasks_.spawn([this, request, gone] {
        request->decision.offer(dialogs_.askApproval(question_, caption_, approvalTimeout));
        gone->offer(true);
      }))
    return false;  // the agent is closing
  boxTasks_.spawn([this] { dialogs_.raiseApproval(caption_); });
  // No decision before approvalTimeout, or a stop on link, counts as a refusal.
  bool approved = request->decision.receive(clock_, approvalTimeout, link).value_or(false);
  // A box is found by its caption only once it is on screen, so the close is repeated until the
  // box's task has ended.
  constexpr std::chrono::milliseconds retry{100};
  do dialogs_.closeApproval(caption_);
  while (!gone->receive(util::realClock(), retry, {}));
  return approved;
}

bool Admission::settle(const std::shared_ptr<ApprovalRequest>& request) {
  std::lock_guard g(mu_);
  // A request that a later begin or reset replaced cannot end the current one.
  if (pending_ != request) return false;
  pending_.reset();
  phase_ = AdmissionPhase::idle;
  return true;
}

util::Error Admission::answer(bool allow) {
  std::lock_guard g(mu_);
  if (!pending_) return util::Error("não há pedido de acesso");
  pending_->decision.offer(allow);  // the first answer counts; a second one while it waits is dropped
  return {};
}

void Admission::reset() {
  std::lock_guard g(mu_);
  refusePendingLocked();
  party_.reset();
  phase_ = AdmissionPhase::idle;
}

AdmissionPhase Admission::phase() {
  std::lock_guard g(mu_);
  return phase_;
}

}  // namespace brevanta
