#pragma once
// The one agent of a process: the relay link, the current viewer and everything the panel shows.
// Lock rules: `mu` guards every field that changes after start-up and is held only for short
// reads and writes; `writeMu` serialises writes on the relay connection together with sealing;
// lock order writeMu → mu.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "agent/chat.h"
#include "agent/clipboard.h"
#include "agent/file.h"
#include "agent/frame_feedback.h"
#include "agent/identity.h"
#include "agent/fs.h"
#include "agent/stream.h"
#include "net/http_server.h"
#include "net/ws_client.h"
#include "platform/dialogs.h"
#include "platform/system_info.h"
#include "secure/channel.h"
#include "secure/cpace.h"
#include "util/chan.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/once_signal.h"
#include "wire/message.h"

namespace brevanta {

// State words, shown by the panel and the tray in their own words.
inline constexpr const char* stateStopped = "parado";
inline constexpr const char* stateConnecting = "conectando";
inline constexpr const char* stateReady = "pronto";
inline constexpr const char* stateRequest = "pedido";
inline constexpr const char* stateInSession = "em sessão";
inline constexpr const char* stateDisconnected = "desconectado";

inline constexpr const char* failureRelayDown = "Servidor indisponível. Tentando de novo…";
inline constexpr const char* deniedLockout = "Muitas tentativas com senha errada. Aguarde alguns minutos.";
inline constexpr const char* deniedRefused = "O acesso foi recusado no computador remoto.";

inline constexpr std::chrono::milliseconds approvalTimeout{30000};
inline constexpr std::chrono::milliseconds writeTimeout{8000};
inline constexpr std::size_t maxClipboard = 262144;
// Largest message read from the relay: a 256 KiB file piece sealed, with ample room for control text.
inline constexpr std::size_t maxRelayMessage = 4 << 20;

// Wait after `fails` consecutive failed key exchanges before another may start.
std::chrono::seconds lockWait(int fails);

// What a viewer session does with this computer's desktop (screen, input). Admission and dispatch
// call these at the moments they decide; without a desktop attached they do nothing.
struct SessionHooks {
  std::function<void()> releaseAllInput = [] {};
  std::function<void(int)> selectMonitor = [](int) {};
  std::function<int()> monitorCount = [] { return 1; };
  // An approved viewer: start the stream and the clipboard loop for generation `gen`.
  std::function<void(std::stop_token, std::uint64_t, std::shared_ptr<util::Chan<std::string>>)> startSession =
      [](std::stop_token, std::uint64_t, std::shared_ptr<util::Chan<std::string>>) {};
  std::function<void(util::Clock::time_point)> frameAcked = [](util::Clock::time_point) {};  // with mu held, after pacing
  std::function<void(const wire::Message&, std::int64_t, std::int64_t)> input =
      [](const wire::Message&, std::int64_t, std::int64_t) {};
};

struct peerState {
  std::uint64_t gen = 0;
  std::optional<secure::Party> party;
  util::Bytes sid;
  std::shared_ptr<secure::Channel> channel;
  std::shared_ptr<util::Chan<bool>> decision;
  int fails = 0;
  util::Clock::time_point lockedTo{};
  bool acks = false;
  frameFeedback video;
  std::shared_ptr<util::Chan<std::string>> clipIn;
  bool trusted = false;
  bool newMonitor = false;
  std::shared_ptr<incomingFile> file;  // the file the viewer is sending, if any
  std::shared_ptr<outgoing> out;       // the download running for the viewer, if any
};

struct AgentSettings {
  std::string appVersion;
  std::string defaultRelay;
  std::string defaultAccessKey;
  // How long the relay has to answer "register"; tests shorten it, since the deadline runs on the
  // connection's own timer rather than the agent's clock.
  std::chrono::milliseconds registerTimeout{15000};
  bool embedded = false;  // run by a parent application: never opens a window of its own
};

class agent {
 public:
  agent(const identity& id, bool unattended, std::string csrf, AgentSettings settings,
        util::Clock& clock = util::realClock(), platform::Dialogs& dialogs = platform::dialogs(),
        platform::SystemInfo& sys = platform::systemInfo());
  ~agent();
  agent(const agent&) = delete;
  agent& operator=(const agent&) = delete;

  // Relay link.
  util::Error start(std::string relay, std::string accessKey);
  void stop();
  util::Error send(int kind, std::string_view data);  // 1 text, 2 binary
  util::Error sendJSON(const wire::Message& m);
  util::Error newPassword();

  // Viewer admission.
  void beginHandshake();
  void finishHandshake(std::stop_token link, const wire::Message& m);
  util::Error answerApproval(bool allow);
  void endViewer();

  // Sealed frames.
  void handleSealed(const std::string& raw);
  util::Error sendSealed(std::uint8_t kind, std::span<const std::uint8_t> payload);

  // Snapshots for the panel and tests.
  std::string stateWord();
  std::string failureText();
  std::string password();
  std::string relayAddress();
  bool viewerAdmitted();
  std::uint64_t viewerGeneration();

  // The screen of this computer: the stream runs for every admitted viewer, and the viewer's
  // monitor choice goes there. Without it (tests of the link alone) no stream starts.
  void attachScreen(FrameSource& frames);
  // The local clipboard, mirrored with every admitted viewer. Without it no clipboard loop starts.
  void attachClipboard(platform::Clipboard& clip);

  // Files from the viewer.
  void fileControl(const wire::Message& m);
  void fileChunk(std::span<const std::uint8_t> data);
  // Browsing and downloads.
  void fsControl(const wire::Message& m);
  // Chat.
  void chatFromTech(std::string_view text);
  util::Error chatFromLocal(std::string_view text);

  // The local panel: the status snapshot, the chat history, and the moment a panel last asked.
  wire::Message status();
  std::vector<chatMsg> chatHistory();
  void panelPolled();
  util::Clock::time_point panelLastSeen();
  // The panel's address with its token ("http://" + listen address + "/#k=" + token), known once
  // the listener is open.
  void setPanelURL(std::string url);
  util::Error setUnattended(bool enabled);  // saves the identity first; the flag follows on success
  // The local HTTP API the panel uses (routes.cpp): loopback Host names only, the token on every
  // /api/ route.
  net::HttpHandler routes();
  // Hands this copy over to the per-machine installer; on success the program quits shortly after.
  std::function<util::Error()> requestInstall = [] { return util::Error("a instalação não foi concluída"); };

  // The program's quit signal: the panel's exit, a finished install, the tray, the end of standard
  // input in embedded mode and signals close it; the first close counts.
  util::OnceSignal quit;

  SessionHooks hooks;  // set before start
  // The folder received files go to; tests point it elsewhere.
  std::function<util::Result<std::string>()> receiveDir;
  // Opens the panel window when the technician writes and no panel is showing.
  std::function<void(const std::string& url)> openBrowser = [](const std::string&) {};

 private:
  void connect(std::stop_token stop, std::string relay);
  bool session(std::stop_token stop, const std::string& relay);  // true: refused for good
  void readLoop(std::stop_token stop, const std::shared_ptr<net::WsConnection>& conn);
  void cleanUpConnection(std::stop_token stop, const std::shared_ptr<net::WsConnection>& conn);
  void awaitApproval(std::stop_token link, std::uint64_t gen, std::shared_ptr<secure::Channel> ch);
  std::shared_ptr<util::Chan<bool>> askNativeApproval(const std::shared_ptr<util::Chan<bool>>& answer);
  void closeNativeApproval(util::Chan<bool>& gone);
  void route(const std::shared_ptr<secure::Channel>& opened, const wire::Message& m, std::int64_t width,
             std::int64_t height);
  // Runs `task` on a thread of its own; threads that have finished are joined on the way.
  void spawn(std::function<void()> task);
  void stream(std::stop_token link, std::uint64_t gen);
  void clipboardLoop(std::stop_token link, std::uint64_t gen, std::shared_ptr<util::Chan<std::string>> in);
  void clearCaptureFailure();
  void fileReply(wire::Message m);
  void fileBegin(const wire::Message& m);
  void fileEnd();
  void dropFileLocked();
  void fsReply(const std::string& json);
  void fsListReply(const std::string& path);
  void downloadGet(const std::string& path);
  void sendDownload(std::shared_ptr<outgoing> o, std::string path);
  void dropDownloadLocked();

  util::Clock& clock_;
  platform::Dialogs& dialogs_;
  platform::SystemInfo& sys_;
  const AgentSettings settings_;
  const std::string approvalCaption_;

  std::mutex mu;
  std::shared_ptr<net::WsConnection> conn;
  std::mutex writeMu;
  std::optional<std::stop_source> cancel;
  std::string id;
  std::string code;
  std::string owner;
  peerState peer;
  std::string relay;
  std::string accessKey;
  std::string failure;
  std::string state = stateStopped;
  bool viewer = false;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string captureError;
  bool captureFailed = false;
  FrameSource* frames_ = nullptr;
  platform::Clipboard* clipboard_ = nullptr;
  const std::string csrf;
  bool unattended = false;
  std::string received;  // base name of the last file received
  std::vector<chatMsg> chat;
  util::Clock::time_point panelSeen{};
  std::string panelURL;

  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  std::mutex tasksMu_;
  std::vector<Task> tasks_;  // the agent's running tasks; joined when they end or the agent goes
};

}  // namespace brevanta
