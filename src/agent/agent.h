#pragma once
// The one agent of a process: the composition of the relay link, admission, the current viewer
// session and the chat, and what the panel shows of them. It holds no feature's rules; it maps the
// link's events onto admission and the session, and keeps the state words the panel reads.
// Locks: `sessionMu_` orders the starts and ends of viewer sessions; `mu_` guards the shown state
// and is held only for short reads and writes, never across a call into the link or a session.
// Order: sessionMu_ → mu_.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/admission.h"
#include "agent/chat.h"
#include "agent/identity.h"
#include "agent/panel_api.h"
#include "agent/panel_launch.h"
#include "agent/relay_link.h"
#include "agent/tray.h"
#include "agent/viewer_session.h"
#include "platform/dialogs.h"
#include "platform/system_info.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/once_signal.h"
#include "util/task_group.h"
#include "wire/message.h"

namespace brevanta {

// State words, shown by the panel and the tray in their own words.
inline constexpr const char* stateStopped = "parado";
inline constexpr const char* stateConnecting = "conectando";
inline constexpr const char* stateReady = "pronto";
inline constexpr const char* stateRequest = "pedido";
inline constexpr const char* stateInSession = "em sessão";
inline constexpr const char* stateDisconnected = "desconectado";

struct AgentSettings {
  std::string appVersion;
  std::string defaultRelay;
  std::string defaultAccessKey;
  // How long the relay has to answer "register"; tests shorten it, since the deadline runs on the
  // connection's own timer rather than the agent's clock.
  std::chrono::milliseconds registerTimeout{15000};
  bool embedded = false;  // run by a parent application: never opens a window of its own
};

class Agent final : public PanelController, public TrayHost, private LinkEvents, private SessionHost {
 public:
  Agent(const Identity& id, bool unattended, std::string panelToken, AgentSettings settings,
        util::Clock& clock = util::realClock(), platform::Dialogs& dialogs = platform::dialogs(),
        platform::SystemInfo& sys = platform::systemInfo());
  ~Agent() override;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // This computer's screen, input and clipboard for every admitted viewer; set before start.
  void setDesktop(const Desktop& desktop);

  // The relay link: start ends any previous link first.
  util::Error start(std::string relay, std::string accessKey) override;
  void stop() override;
  util::Error newPassword() override;

  // The person's answer to the pending request.
  util::Error answerApproval(bool allow) override;
  // Ends the current viewer, if any: its session is closed and the chat emptied.
  void endViewer();
  // The panel's "end session": the relay is told to drop the viewer, then the viewer ends.
  void endSession() override;

  util::Error chatFromLocal(std::string_view text) override;
  std::vector<ChatLine> chatHistory() override;

  // The local panel: the status snapshot and the moment a panel last asked.
  wire::Message status() override;
  void panelPolled() override;
  util::Clock::time_point panelLastSeen();
  // The panel's address ("http://" + listen address + "/"), known once the listener is open.
  void setPanelURL(std::string url);
  // The panel's address with a fresh launch code for its page to trade for the token; the address
  // a browser is started with.
  std::string panelLaunchURL(const std::string& address) { return address + "#c=" + launch_.issue(); }
  // Starts a browser on the panel with a fresh launch code; nothing until the address is known.
  void openPanel() override;
  bool redeemLaunchCode(std::string_view code) override { return launch_.redeem(code); }
  util::Error setUnattended(bool enabled) override;  // saves the identity first; the flag follows on success
  bool runningInstalled() override;
  util::Error install() override { return requestInstall(); }
  // The local HTTP API the panel uses: loopback Host names only, the token on every /api/ route.
  net::HttpHandler routes() { return panelRoutes(*this, panelToken_); }
  // Closes `quit` after `delay` on the agent's clock.
  void quitAfter(std::chrono::milliseconds delay) override;
  void quitNow() override { quit.close(); }

  // Snapshots for the panel and tests.
  std::string stateWord();
  std::string failureText();
  std::string password();
  std::string relayAddress();
  bool viewerAdmitted();
  AdmissionPhase admissionPhase() { return admission_.phase(); }

  // Hands this copy over to the per-machine installer; on success the program quits shortly after.
  std::function<util::Error()> requestInstall = [] { return util::Error("a instalação não foi concluída"); };
  // The folder received files go to; tests point it elsewhere.
  std::function<util::Result<std::string>()> receiveDir;
  // Starts a browser on the panel's launch address: from openPanel, and when the technician writes
  // and no panel is showing.
  std::function<void(const std::string& url)> openBrowser = [](const std::string&) {};

  // The program's quit signal: the panel's exit, a finished install, the tray, the end of standard
  // input in embedded mode and signals close it; the first close counts.
  util::OnceSignal quit;
  util::OnceSignal& quitSignal() override { return quit; }

 private:
  // LinkEvents.
  void linkStarting() override;
  void linkStopped() override;
  std::pair<std::string, std::string> registrationIdentity() override;
  void relayUnreachable() override;
  void registered() override;
  void refused(const std::string& error) override;
  void gaveUp() override;
  void relayMessage(const wire::Message& m, std::stop_token link) override;
  void relayFrame(std::span<const std::uint8_t> frame) override;
  void connectionEnded(bool stopping) override;
  // SessionHost.
  void captureFailed(const std::string& text) override;
  void captureWorked() override;
  void screenAnnounced(int width, int height) override;
  void fileReceived(const std::string& name) override;
  void chatFromTechnician(std::string_view text) override;

  void beginHandshake(bool trusted);
  void finishHandshake(const wire::Message& m, std::stop_token link);
  void decide(const std::shared_ptr<ApprovalRequest>& request, bool unattendedAdmits, std::stop_token link);
  void closeSessionLocked();  // with sessionMu_

  util::Clock& clock_;
  platform::SystemInfo& sys_;
  const AgentSettings settings_;
  const std::string panelToken_;
  PanelLaunch launch_;
  Desktop desktop_;
  ChatLog chat_;
  Admission admission_;

  std::mutex sessionMu_;
  std::mutex mu_;
  std::string id_;
  std::string password_;
  std::string ownerSecret_;
  bool unattended_ = false;
  std::string state_ = stateStopped;
  std::string failure_;
  bool viewerAdmitted_ = false;
  std::shared_ptr<ViewerSession> session_;
  std::int64_t width_ = 0;  // of the last screen announced
  std::int64_t height_ = 0;
  std::string captureError_;
  bool captureFailing_ = false;
  std::string received_;  // base name of the last file received

  util::TaskGroup tasks_;  // approval waits and the delayed quit
  RelayLink link_;         // last: its loop reports into everything above
};

}  // namespace brevanta
