// Viewer admission: the key exchange over the relay, the lockout after wrong passwords, the
// approval by the person at the computer, and the end of a viewer.
#include "agent/agent.h"
#include "agent/lang.h"
#include "util/bytes.h"

namespace brevanta {

namespace {
constexpr std::size_t clipboardQueue = 4;

wire::Message typed(const char* type) {
  wire::Message m;
  m.Type = type;
  return m;
}
}  // namespace

void agent::beginHandshake() {
  bool locked = false;
  std::string agentID, password;
  {
    std::lock_guard g(mu);
    ++peer.gen;
    peer.channel.reset();
    peer.party.reset();
    peer.acks = false;
    peer.video = {};
    dropFileLocked();
    hooks.selectMonitor(0);
    locked = clock_.now() < peer.lockedTo;
    agentID = id;
    password = code;
  }
  if (locked) {
    wire::Message denied = typed("denied");
    denied.Error = deniedLockout;
    sendJSON(denied);
    sendJSON(typed("kick"));
    return;
  }
  util::Bytes sid = secure::NewSID();
  secure::Party party = secure::NewParty(agentID, password, sid);
  wire::Message pake = typed("pake");
  pake.Sid = util::encodeBase64(sid);
  pake.Pub = util::encodeBase64(party.Y());
  {
    std::lock_guard g(mu);
    peer.party = std::move(party);
    peer.sid = sid;
  }
  sendJSON(pake);
}

void agent::finishHandshake(std::stop_token link, const wire::Message& m) {
  std::optional<secure::Party> party;
  std::uint64_t gen = 0;
  {
    std::lock_guard g(mu);
    party.swap(peer.party);
    gen = peer.gen;
  }
  if (!party) return;  // a repeated "pake", one without "viewer_joined", or one during a lockout

  auto pub = util::decodeBase64(m.Pub);
  auto confirm = util::decodeBase64(m.Confirm);
  std::optional<secure::Keys> keys;
  if (pub && confirm) {
    auto finished = party->Finish(*pub, party->Y(), *pub);
    if (finished && finished->CheckViewer(*confirm)) keys = std::move(*finished);
  }
  if (!keys) {
    {
      std::lock_guard g(mu);
      ++peer.fails;
      peer.lockedTo = clock_.now() + lockWait(peer.fails);
    }
    sendJSON(typed("auth_failed"));
    return;
  }
  {
    std::lock_guard g(mu);
    peer.fails = 0;
    peer.lockedTo = {};
  }
  sendJSON(typed("auth_ok"));
  wire::Message ok = typed("pake_ok");
  ok.Confirm = util::encodeBase64(keys->ConfirmAgent());
  sendJSON(ok);
  auto ch = std::make_shared<secure::Channel>(keys->AgentChannel());
  spawn([this, link, gen, ch]() { awaitApproval(link, gen, ch); });
}

void agent::awaitApproval(std::stop_token link, std::uint64_t gen, std::shared_ptr<secure::Channel> ch) {
  auto decision = std::make_shared<util::Chan<bool>>(1);
  bool unattendedAdmits = false;
  {
    std::lock_guard g(mu);
    if (gen != peer.gen) return;  // the viewer is gone
    peer.decision = decision;
    state = stateRequest;
    unattendedAdmits = unattended && peer.trusted;
  }
  bool approved = unattendedAdmits;
  if (!unattendedAdmits) {
    auto boxGone = askNativeApproval(decision);
    approved = decision->receive(clock_, approvalTimeout, link).value_or(false);
    closeNativeApproval(*boxGone);
  }

  bool current = false;
  {
    std::lock_guard g(mu);
    current = gen == peer.gen && !link.stop_requested();
    peer.decision.reset();
    if (current && approved) {
      peer.channel = ch;
      viewer = true;
      state = stateInSession;
    } else if (current) {
      state = stateReady;
    }
  }
  if (!current) return;  // the state now belongs to stop, start or endViewer
  if (!approved) {
    wire::Message denied = typed("denied");
    denied.Error = deniedRefused;
    sendJSON(denied);
    sendJSON(typed("kick"));
    return;
  }
  auto clip = std::make_shared<util::Chan<std::string>>(clipboardQueue);
  {
    std::lock_guard g(mu);
    peer.clipIn = clip;
  }
  if (clipboard_) spawn([this, link, gen, clip]() { clipboardLoop(link, gen, clip); });
  if (frames_) spawn([this, link, gen]() { stream(link, gen); });
  hooks.startSession(link, gen, clip);
}

util::Error agent::answerApproval(bool allow) {
  std::shared_ptr<util::Chan<bool>> decision;
  {
    std::lock_guard g(mu);
    decision = peer.decision;
  }
  if (!decision) return util::Error("não há pedido de acesso");
  decision->offer(allow);  // the first answer counts; a second one while it waits is dropped
  return {};
}

void agent::endViewer() {
  {
    std::lock_guard g(mu);
    ++peer.gen;
    peer.party.reset();
    peer.channel.reset();
    peer.acks = false;
    peer.video = {};
    peer.clipIn.reset();
    dropFileLocked();
    dropDownloadLocked();
    std::vector<chatMsg>().swap(chat);  // the history ends with the session, storage and all
    if (peer.decision) peer.decision->offer(false);
    viewer = false;
    if (state == stateInSession || state == stateRequest) state = stateReady;
  }
  hooks.releaseAllInput();
}

// The native box runs on a task of its own and answers through the same channel as the panel;
// a second task brings it to the front once it is up. The returned channel tells when the box
// has gone.
std::shared_ptr<util::Chan<bool>> agent::askNativeApproval(const std::shared_ptr<util::Chan<bool>>& answer) {
  auto gone = std::make_shared<util::Chan<bool>>(1);
  std::string caption = approvalCaption_;
  std::string question = text("approve", sys_);
  spawn([this, caption]() { dialogs_.raiseApproval(caption); });
  spawn([this, answer, gone, caption, question]() {
    answer->offer(dialogs_.askApproval(question, caption, approvalTimeout));
    gone->offer(true);
  });
  return gone;
}

// A box is found by its caption only once it is on screen, so the close is repeated until the
// box's task has ended.
void agent::closeNativeApproval(util::Chan<bool>& gone) {
  constexpr std::chrono::milliseconds retry{100};
  do dialogs_.closeApproval(approvalCaption_);
  while (!gone.receive(util::realClock(), retry, {}));
}

}  // namespace brevanta
