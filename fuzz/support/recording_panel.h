#pragma once
// A PanelController for the panel API's fuzzer: it answers like an agent would, keeps the chat
// lines the panel sends so a later request reads them back, and counts every call, so that the
// fuzzer can tell which requests reached the agent. One launch code is live, for one use.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "agent/panel_api.h"

namespace fuzz {

class RecordingPanel final : public brevanta::PanelController {
 public:
  static constexpr std::string_view launchCode = "c0d1f2e3a4b5968778695a4b3c2d1e0f";

  int calls = 0;     // every call but the launch code's, which needs no token
  int launches = 0;  // launch codes redeemed
  bool quit = false;

  wire::Message status() override {
    ++calls;
    wire::Message m;
    m.Type = "status";
    m.ID = "123456789012";
    m.Code = "48213";
    m.Connected = true;
    m.Relay = "wss://relay.example.net/remote";
    m.Version = "0.8.10";
    return m;
  }
  void panelPolled() override { ++calls; }
  bool redeemLaunchCode(std::string_view code) override {
    if (code != launchCode || launchSpent_) return false;
    launchSpent_ = true;
    ++launches;
    return true;
  }
  std::vector<brevanta::ChatLine> chatHistory() override {
    ++calls;
    return chat_;
  }
  util::Error chatFromLocal(std::string_view text) override {
    ++calls;
    if (text.empty()) return util::Error("nothing to send");
    chat_.push_back({brevanta::chatFromLocalUser, std::string(text), std::chrono::system_clock::time_point{}});
    return {};
  }
  util::Error start(std::string relay, std::string accessKey) override {
    ++calls;
    // The agent's refusals quote what it was given.
    if (!relay.starts_with("wss://")) return util::Error("Endereço do servidor inválido: " + relay);
    if (accessKey.size() != 64) return util::Error("Chave de acesso inválida: " + accessKey);
    return {};
  }
  void stop() override { ++calls; }
  util::Error newPassword() override {
    ++calls;
    return {};
  }
  util::Error answerApproval(bool allow) override {
    ++calls;
    return allow ? util::Error() : util::Error("Nenhum pedido pendente");
  }
  // Alternates, so the routes that ask meet both answers.
  bool runningInstalled() override { return ++calls % 2 == 0; }
  util::Error install() override {
    ++calls;
    return {};
  }
  util::Error setUnattended(bool enabled) override {
    ++calls;
    return enabled ? util::Error() : util::Error("config");
  }
  void endSession() override { ++calls; }
  void quitAfter(std::chrono::milliseconds) override { ++calls; }
  void quitNow() override {
    ++calls;
    quit = true;
  }

 private:
  std::vector<brevanta::ChatLine> chat_;
  bool launchSpent_ = false;
};

}  // namespace fuzz
