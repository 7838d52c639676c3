/*
 * Maps what the relay link reports onto admission, the viewer session and the state words the
 * panel reads. A "viewer_joined" ends any current session and starts a key exchange. The viewer's
 * "pake" finishes it and, once the password is proved, a task waits for the person's answer in
 * decide, the only place a ViewerSession is made. Sealed frames from the relay go to that session.
 * endViewer takes all of it back under sessionMu_: admission is reset, the session closed, the
 * chat emptied and the state returned to ready.
 */
#include "agent/agent.h"

#include "agent/file.h"
#include "agent/lang.h"
#include "net/url.h"

namespace brevanta {

namespace {

// "wss://" to any relay; plain "ws://" only to this computer, by a loopback name with a port. The
// address is parsed, not only matched by its start: "ws://127.0.0.1:1@relay.example" names
// relay.example. No address may carry user information: nothing reads it, it only hides the host.
bool allowedScheme(const std::string& relay) {
  auto url = net::parseUrl(relay);
  if (!url || !url->userinfo.empty()) return false;
  if (relay.starts_with("wss://")) return true;
  bool loopbackPrefix = relay.starts_with("ws://127.0.0.1:") || relay.starts_with("ws://localhost:");
  return loopbackPrefix && (url->host == "127.0.0.1" || url->host == "localhost");
}

wire::Message typed(const char* type) {
  wire::Message m;
  m.Type = type;
  return m;
}

}  // namespace

Agent::Agent(const Identity& ident, bool unattended, std::string panelToken, AgentSettings settings,
             util::Clock& clock, platform::Dialogs& dialogs, platform::SystemInfo& sys)
    : clock_(clock),
      sys_(sys),
      settings_(std::move(settings)),
      panelToken_(std::move(panelToken)),
      launch_(clock),
      chat_(clock, settings_.embedded),
      admission_(clock, dialogs, nativeText("approveTitle", sys), nativeText("approve", sys)),
      id_(ident.id),
      password_(ident.password),
      ownerSecret_(ident.ownerSecret),
      unattended_(unattended),
      link_(*this, clock, sys, LinkSettings{settings_.appVersion, settings_.defaultRelay, settings_.registerTimeout}) {
  // The lambda reads openBrowser when the technician writes, so a browser starter assigned after
  // construction is the one used, each time with a fresh launch code.
  chat_.setOpenPanel([this](const std::string& address) { openBrowser(panelLaunchURL(address)); });
}

Agent::~Agent() {
  stop();  // ends the link, and with it the viewer and any pending request
  // The decide tasks touch admission_ and session_, so they are joined before the last viewer is
  // ended and the members go.
  tasks_.closeAndJoin();
  endViewer();
}

void Agent::setDesktop(const Desktop& desktop) { desktop_ = desktop; }

// The relay link.

util::Error Agent::start(std::string relay, std::string accessKey) {
  // Empty arguments fall back to the settings, and the scheme check runs on the resolved address,
  // so a default relay is checked too.
  if (relay.empty()) relay = settings_.defaultRelay;
  if (accessKey.empty()) accessKey = settings_.defaultAccessKey;
  if (!allowedScheme(relay)) return util::Error("use wss:// para conexão pela internet");
  link_.start(std::move(relay), std::move(accessKey));
  return {};
}

void Agent::stop() { link_.stop(); }

util::Error Agent::newPassword() {
  Identity next;
  {
    std::lock_guard g(mu_);
    next = Identity{id_, randomDigits(8), ownerSecret_, unattended_};
  }
  // The password changes in memory only after the save succeeds, so a failed save leaves the old
  // password in use.
  if (saveIdentity(next, sys_)) return util::Error("não foi possível gravar a nova senha");
  {
    std::lock_guard g(mu_);
    password_ = next.password;
  }
  if (link_.running()) link_.start(link_.relay(), link_.accessKey());  // the relay learns nothing; viewers must use the new one
  return {};
}

void Agent::linkStarting() {
  std::lock_guard g(mu_);
  failure_.clear();
  state_ = stateConnecting;
}

void Agent::linkStopped() {
  std::lock_guard g(mu_);
  viewerAdmitted_ = false;
  state_ = stateStopped;
}

std::pair<std::string, std::string> Agent::registrationIdentity() {
  std::lock_guard g(mu_);
  return {id_, ownerSecret_};
}

void Agent::relayUnreachable() {
  std::lock_guard g(mu_);
  state_ = stateConnecting;
  failure_ = failureRelayDown;
}

void Agent::registered() {
  std::lock_guard g(mu_);
  state_ = stateReady;
  failure_.clear();
}

// An empty error keeps whatever failure text was already shown.
void Agent::refused(const std::string& error) {
  std::lock_guard g(mu_);
  if (!error.empty()) failure_ = error;
}

void Agent::gaveUp() {
  std::lock_guard g(mu_);
  state_ = stateDisconnected;
}

void Agent::connectionEnded(bool stopping) {
  // Called before taking mu_ because endViewer locks sessionMu_ and then mu_; taking mu_ first
  // would invert that order. When stopping, linkStopped sets the state instead.
  endViewer();
  std::lock_guard g(mu_);
  viewerAdmitted_ = false;
  if (!stopping) state_ = stateConnecting;
}

void Agent::relayMessage(const wire::Message& m, std::stop_token link) {
  // Any other message type is ignored.
  if (m.Type == "viewer_left") endViewer();
  else if (m.Type == "viewer_joined") beginHandshake(m.Trusted);
  else if (m.Type == "pake") finishHandshake(m, link);
}

void Agent::relayFrame(std::span<const std::uint8_t> frame) {
  std::shared_ptr<ViewerSession> session;
  {
    std::lock_guard g(mu_);
    session = session_;
  }
  if (!session) return;  // dropped unopened: no counter moves
  // True when the frame opened and was handled by the session.
  if (session->onSealed(frame)) return;
  link_.send(typed("kick"));  // a frame that does not open ends the viewer
  endViewer();
}

// Admission and the viewer's session.

void Agent::beginHandshake(bool trusted) {
  {
    // A viewer that joins over another ends the other's work; the shown state stays as it was.
    std::lock_guard life(sessionMu_);
    closeSessionLocked();
  }
  std::string id, password;
  {
    std::lock_guard g(mu_);
    id = id_;
    password = password_;
  }
  // Either the key exchange messages or the lockout's refusal, sent in the order admission gives
  // them.
  for (const wire::Message& m : admission_.begin(id, password, trusted)) link_.send(m);
}

void Agent::finishHandshake(const wire::Message& m, std::stop_token link) {
  Admission::Proof proof = admission_.finish(m);
  for (const wire::Message& reply : proof.replies) link_.send(reply);
  // A request exists only when the password was proved; a wrong one ends here after the replies.
  if (!proof.request) return;
  bool unattendedAdmits = false;
  {
    std::lock_guard g(mu_);
    state_ = stateRequest;
    // Unattended access admits without asking only when the relay also vouches for the technician.
    unattendedAdmits = unattended_ && proof.request->trusted;
  }
  tasks_.spawn([this, request = proof.request, unattendedAdmits, link] { decide(request, unattendedAdmits, link); });
}

void Agent::decide(const std::shared_ptr<ApprovalRequest>& request, bool unattendedAdmits, std::stop_token link) {
  // The answer is awaited before sessionMu_ is taken, so a native box that stays up for the whole
  // time-out never blocks endViewer or a new viewer.
  bool approved = unattendedAdmits || admission_.awaitDecision(request, link);
  std::lock_guard life(sessionMu_);
  // A request that is no longer the pending one belongs to whatever ended it.
  if (link.stop_requested() || !admission_.settle(request)) return;
  // A link without an outbox cannot carry a session, so it is treated like a refusal.
  auto outbox = link_.outbox();
  if (!approved || !outbox) {
    {
      std::lock_guard g(mu_);
      state_ = stateReady;
    }
    wire::Message denied = typed("denied");
    denied.Error = deniedRefused;
    link_.send(denied);
    link_.send(typed("kick"));
    return;
  }
  // Without a test override the default folder is looked up anew at each lookup, not once here.
  FileReceiver::FolderLookup folder = receiveDir ? receiveDir : [this] { return defaultReceiveDir(sys_); };
  auto session = std::make_shared<ViewerSession>(request->channel, std::move(outbox), desktop_,
                                                 SessionContext{clock_, sys_, *this, std::move(folder)});
  // sessionMu_ is still held, so endViewer cannot run between the session being made and its being
  // stored.
  std::lock_guard g(mu_);
  session_ = std::move(session);
  viewerAdmitted_ = true;
  state_ = stateInSession;
}

void Agent::closeSessionLocked() {
  std::shared_ptr<ViewerSession> session;
  {
    std::lock_guard g(mu_);
    // The session is taken out under mu_ but closed outside it, because its tasks report back
    // through methods that lock mu_ and close waits for them.
    session.swap(session_);
  }
  if (session) session->close();  // joins its tasks: the next session starts after
}

util::Error Agent::answerApproval(bool allow) { return admission_.answer(allow); }

void Agent::endViewer() {
  std::lock_guard life(sessionMu_);
  // Resetting first makes a decide task still waiting find its request no longer pending, so it
  // admits nobody.
  admission_.reset();
  closeSessionLocked();
  chat_.clear();
  std::lock_guard g(mu_);
  viewerAdmitted_ = false;
  // Only the viewer's own states go back to ready; stopped, connecting and disconnected are left
  // alone.
  if (state_ == stateInSession || state_ == stateRequest) state_ = stateReady;
}

void Agent::endSession() {
  link_.send(typed("kick"));  // without a relay link there is nobody to tell
  endViewer();
}

// What the session reports.

void Agent::captureFailed(const std::string& text) {
  std::lock_guard g(mu_);
  failure_ = text;
  captureError_ = text;
  captureFailing_ = true;
}

void Agent::captureWorked() {
  std::lock_guard g(mu_);
  // Only the capture's own text is cleared: a different failure reported since stays shown.
  if (captureFailing_ && failure_ == captureError_) failure_.clear();
  captureFailing_ = false;
}

void Agent::screenAnnounced(int width, int height) {
  std::lock_guard g(mu_);
  width_ = width;
  height_ = height;
  // A screen announced means capture works again, so any failure text is dropped.
  failure_.clear();
}

void Agent::fileReceived(const std::string& name) {
  std::lock_guard g(mu_);
  received_ = name;
}

void Agent::chatFromTechnician(std::string_view text) { chat_.fromTechnician(text); }

// Chat from the panel.

util::Error Agent::chatFromLocal(std::string_view text) {
  auto line = chat_.fromLocal(text);
  // A blank line is neither kept nor sent and is no error.
  if (!line) return {};
  std::shared_ptr<ViewerSession> session;
  {
    std::lock_guard g(mu_);
    session = session_;
  }
  // The line stays in the history even though no viewer receives it.
  if (!session) return util::Error("sem sessão");
  wire::Message m;
  m.Type = "chat";
  m.Text = std::move(*line);
  return session->sender().sendMessage(m);
}

std::vector<ChatLine> Agent::chatHistory() { return chat_.history(); }

// Snapshots.

std::string Agent::stateWord() {
  std::lock_guard g(mu_);
  return state_;
}

std::string Agent::failureText() {
  std::lock_guard g(mu_);
  return failure_;
}

std::string Agent::password() {
  std::lock_guard g(mu_);
  return password_;
}

std::string Agent::relayAddress() { return link_.relay(); }

bool Agent::viewerAdmitted() {
  std::lock_guard g(mu_);
  return viewerAdmitted_;
}

void Agent::quitAfter(std::chrono::milliseconds delay) {
  // Runs on tasks_, so the destructor waits for it.
  tasks_.spawn([this, delay] {
    clock_.sleepFor(delay);
    quit.close();
  });
}

}  // namespace brevanta
