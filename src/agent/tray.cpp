#include "agent/tray.h"

#include <array>
#include <thread>

#include "agent/agent.h"
#include "agent/lang.h"
#include "agent/tray_icon.h"

namespace brevanta {

namespace {

struct StateText {
  std::string_view state;
  std::string_view text;
};

constexpr std::array<StateText, 4> stateTexts{{
    {stateRequest, "pedido de acesso"},
    {stateReady, "pronto para conexão"},
    {stateConnecting, "conectando…"},
    {stateInSession, "sendo controlado agora"},
}};
// Stopped, disconnected, or anything this build does not know.
constexpr std::string_view otherStateText = "acesso desligado";

}  // namespace

std::string trayTooltip(std::string_view state) {
  std::string_view text = otherStateText;
  for (const StateText& row : stateTexts)
    if (row.state == state) text = row.text;
  return std::string(trayName) + ": " + std::string(text);
}

void runUI(TrayHost& host, platform::Tray& tray, util::Clock& clock) {
  util::OnceSignal& quit = host.quitSignal();
  // The installed copy is the computer's own: it stays running, so its menu has no Close.
  bool canClose = !host.runningInstalled();
  platform::TraySetup setup{
      .ico = trayIconFile(),
      .tooltip = trayName,
      .menu = {{nativeText("trayOpen"), true, [&host] { host.openPanel(); }},
               {"", true, {}},
               {nativeText("trayClose"), canClose, [&quit] { quit.close(); }}},
  };
  std::jthread ticker([&](std::stop_token stop) {
    while (clock.sleepFor(trayRefresh, stop)) tray.setTooltip(trayTooltip(host.status().Action));
  });
  // Whoever closes the signal, the loop ends.
  std::jthread quitWatch([&] {
    quit.wait();
    tray.stop();
  });
  tray.run(setup);
}

}  // namespace brevanta
