#pragma once
// The local HTTP API, the control panel's only channel to the agent, over what the panel may ask
// of the agent.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "agent/chat.h"
#include "net/http_server.h"
#include "util/error.h"
#include "wire/message.h"

namespace brevanta {

class PanelController {
 public:
  virtual ~PanelController() = default;
  virtual wire::Message status() = 0;
  // A panel asked for the status now.
  virtual void panelPolled() = 0;
  // Spends a code the panel was opened with; true when it was live and unused.
  virtual bool redeemLaunchCode(std::string_view code) = 0;
  virtual std::vector<ChatLine> chatHistory() = 0;
  virtual util::Error chatFromLocal(std::string_view text) = 0;
  virtual util::Error start(std::string relay, std::string accessKey) = 0;
  virtual void stop() = 0;
  virtual util::Error newPassword() = 0;
  virtual util::Error answerApproval(bool allow) = 0;
  virtual bool runningInstalled() = 0;
  // Hands this copy over to the per-machine installer.
  virtual util::Error install() = 0;
  virtual util::Error setUnattended(bool enabled) = 0;
  // Tells the relay to drop the viewer, then ends it.
  virtual void endSession() = 0;
  virtual void quitAfter(std::chrono::milliseconds delay) = 0;
  virtual void quitNow() = 0;
};

// Answers only requests addressed to a loopback name, and every /api/ route only with `token`;
// "POST /launch" trades a launch code for the token.
net::HttpHandler panelRoutes(PanelController& panel, std::string token);

}  // namespace brevanta
