// Program entry: the flags, the choice of role, and the agent's start-up and shutdown.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <thread>
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio.hpp>

#include "agent/agent.h"
#include "agent/capture.h"
#include "agent/input.h"
#include "agent/monitors.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/input.h"
#include "platform/installation.h"
#include "platform/listener.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/service_control.h"
#include "platform/sessions.h"
#include "platform/shell.h"
#include "platform/system_info.h"
#include "agent/identity.h"
#include "agent/install.h"
#include "agent/self_update.h"
#include "agent/service.h"
#include "agent/lang.h"
#include "agent/locations.h"
#include "agent/tray.h"
#include "app/flags.h"
#include "build_settings.h"
#include "net/http_fetch.h"
#include "net/http_server.h"
#include "update/manifest.h"
#include "update/offer.h"
#include "util/log.h"
#include "util/scaled_clock.h"

namespace {

using namespace brevanta;

// Lock-free, so the handler may set it and another thread may read it.
std::atomic<bool> signalled = false;
static_assert(std::atomic<bool>::is_always_lock_free);
void onSignal(int) { signalled = true; }
// Set by the reader of standard input in embedded mode, which may outlive the agent.
std::atomic<bool> inputEnded = false;

// Requests the local panel may still have in progress when the program quits.
constexpr std::chrono::seconds panelGrace{3};
// How often the program looks for a signal or the end of standard input.
constexpr std::chrono::milliseconds quitPoll{100};
// The panel opens a moment after the tray, once the program is up.
constexpr std::chrono::milliseconds panelDelay{350};

// The installed program's schedules run on real time; their end-to-end tests speed them up with
// BREVANTA_TEST_CLOCK ("SCALE@ORIGIN", util/scaled_clock.h), which the service hands on to the
// watchdog it starts.
util::Clock& scheduleClock() {
  static std::optional<util::ScaledClock> scaled =
      util::scaledClockFrom(platform::systemInfo().environment("BREVANTA_TEST_CLOCK"));
  return scaled ? static_cast<util::Clock&>(*scaled) : util::realClock();
}

// The installed program's updates: over the built-in relay's update folder, signed by the publisher.
Updater updaterFor(Installer& installer) {
  return Updater({platform::systemInfo(), platform::installation(), platform::sessions(), installer, scheduleClock(),
                  net::httpFetch(), appVersion, defaultRelay, update::PublicKey(updatePublicKey), [](std::int64_t n) {
                    static std::mt19937_64 random{std::random_device{}()};
                    return std::uniform_int_distribution<std::int64_t>(0, n - 1)(random);
                  }});
}

// The installed program's service role, until the service manager stops it.
int runAsService(Installer& installer) {
  Updater updater = updaterFor(installer);
  ServiceHost host({platform::systemInfo(), platform::sessions(), installer, scheduleClock(),
                    [&](ServiceEvents& events, std::stop_token stop) { updater.updateLoop(events, stop); },
                    [&](const std::function<bool()>& healthy) { return updater.confirmUpdate(healthy); }});
  ServiceEvents events;
  auto ended = platform::runService(
      serviceName, [&](const auto& report) { return host.execute(events, report); },
      [&](platform::ServiceControl c) { events.control(c); });
  if (!ended) {
    util::logf("serviço: {}", ended.error().text());
    return 1;
  }
  return static_cast<int>(ended->code);
}

// `address` passed parseFlags.
boost::asio::ip::tcp::endpoint parseListen(const std::string& address) {
  auto listen = parseListenAddress(address).value_or(ListenAddress{"127.0.0.1", 0});
  return {boost::asio::ip::make_address(listen.host), listen.port};
}

}  // namespace

int main(int argc, char** argv) {
  platform::attachStandardStreams();
  auto flags = parseFlags(platform::programArguments(argc, argv));
  if (!flags) {
    std::cerr << flagHelp(argv[0]);
    return 2;
  }
  Installer installer(platform::systemInfo(), platform::installation(), util::realClock(), appVersion);
  if (flags->updateWatchdog) {
    updaterFor(installer).runWatchdog();
    return 0;
  }
  if (auto code = installer.handleInstallFlags(flags->install, flags->uninstall, flags->from)) return *code;
  if (flags->service) return runAsService(installer);
  if (std::string(installerBuild) == "1" && !runningInstalled() && !flags->session && !flags->embedded) {
    installer.runInstaller();
    return 0;
  }
  if (!flags->session && !flags->embedded && isInstalled()) {
    installer.alreadyInstalledNotice();
    return 0;
  }

  platform::screen().setupDPI();  // every coordinate from here on is a physical pixel
  std::signal(SIGINT, onSignal);  // from here on a signal ends the program in order
  std::signal(SIGTERM, onSignal);
  // A copy started by hand offers a newer release from the download page; the person may take it
  // and end this one.
  if (!flags->session && !flags->embedded && !flags->noBrowser &&
      update::OfferDownload({net::httpFetch(), platform::dialogs(), platform::openDefaultHandler, downloadBase,
                             update::PublicKey(updatePublicKey), platform::platformName()},
                            "Brevanta-Remote", appVersion))
    return 0;
  Identity id = loadIdentity();
  bool unattended = id.unattended && runningInstalled();
  std::string panelToken = randomSecret();
  std::string listen = flags->listen;
  if (flags->embedded) {
    const char* token = std::getenv("TOVARELINK_CONTROL_TOKEN");
    if (!token || std::string(token).size() < 32) util::fatalf("TOVARELINK_CONTROL_TOKEN ausente ou curto");
    panelToken = token;
    platform::systemInfo().unsetEnvironment("TOVARELINK_CONTROL_TOKEN");
    listen = "127.0.0.1:0";
    std::thread([] {
      std::string discard;
      while (std::getline(std::cin, discard)) {
      }
      inputEnded = true;
    }).detach();
  }
  // This computer's screen, input and clipboard, for every admitted viewer; made before the agent,
  // whose tasks use them until it is gone.
  Monitors monitors(platform::screen(), util::realClock());
  Capturer capturer(monitors, platform::screen());
  InputInjector injector(monitors, platform::input());
  Agent a(id, unattended, panelToken,
          AgentSettings{.appVersion = appVersion,
                        .defaultRelay = defaultRelay,
                        .defaultAccessKey = defaultAccessKey,
                        .embedded = flags->embedded});
  a.setDesktop(Desktop{&capturer, &injector, &platform::clipboard()});
  a.openBrowser = platform::openBrowser;
  a.requestInstall = [&] { return installer.requestInstall(); };

  if (!flags->relay.empty()) {
    if (util::Error e = a.start(flags->relay, "")) util::fatalf("{}", e.text());
  } else if (*defaultRelay && *defaultAccessKey && !flags->embedded) {
    if (util::Error e = a.start("", "")) util::logf("compartilhamento automático: {}", e.text());
  }

  net::HttpServer panel(a.routes());
  boost::asio::ip::tcp::acceptor listener(panel.executor());
  auto open = [&](const std::string& address) {
    boost::system::error_code ec;
    auto endpoint = parseListen(address);
    listener.open(endpoint.protocol(), ec);
    if (!ec && !platform::setListenerOptions(static_cast<std::uintptr_t>(listener.native_handle())))
      ec = boost::asio::error::access_denied;
    if (!ec) listener.bind(endpoint, ec);
    if (!ec) listener.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec && listener.is_open()) listener.close();
    return ec;
  };
  if (auto ec = open(listen); ec) {
    if (flags->embedded) util::fatalf("listen tcp {}: {}", listen, ec.message());
    if (auto again = open("127.0.0.1:0"); again) util::fatalf("listen tcp 127.0.0.1:0: {}", again.message());
  }
  auto local = listener.local_endpoint();
  std::string addr = local.address().to_string() + ":" + std::to_string(local.port());
  if (flags->embedded) std::cout << "TOVARELINK_LISTEN " << addr << "\n" << std::flush;
  util::logf("Tovarelink agente em http://{}", addr);
  a.setPanelURL("http://" + addr + "/");

  std::thread serving([&] {
    if (util::Error e = panel.serve(std::move(listener))) {
      util::logf("interface local: {}", e.text());
      a.quit.close();
    }
  });

  // A signal handler may only set a flag, and the reader of standard input may outlive the agent:
  // this thread turns both into the quit signal.
  std::thread quitWatch([&] {
    while (!a.quit.waitFor(quitPoll))
      if (signalled || inputEnded) a.quit.close();
  });
  // A parent application shows the panel itself; the installed copy's helper in a user's session
  // opens it only when the installation asked for it.
  bool noBrowser = flags->embedded || (flags->session ? !showPanelOnce() : flags->noBrowser);
  std::thread opening;
  if (!noBrowser)
    opening = std::thread([&] {
      if (!a.quit.waitFor(panelDelay)) a.openPanel();
    });

  // The tray holds the main thread until the program is told to quit.
  runUI(a);
  if (opening.joinable()) opening.join();
  quitWatch.join();
  a.stop();
  panel.shutdown(panelGrace);
  serving.join();
  return 0;
}
