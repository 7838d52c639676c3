// The tray as the person at the computer meets it, on a scripted tray whose clock moves only when
// the test says.
#include "agent/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/agent.h"
#include "agent/tray_icon.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_system_info.h"
#include "platform/fake/fake_tray.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "util/ico.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// One row of the table: a state word and the tooltip trayTooltip must give for it.
struct StateText {
  const char* state;
  const char* tooltip;
};
// Portuguese in every display language.
const StateText stateTexts[] = {
    {"pedido", "Brevanta Remote: pedido de acesso"},
    {"pronto", "Brevanta Remote: pronto para conexão"},
    {"conectando", "Brevanta Remote: conectando…"},
    {"em sessão", "Brevanta Remote: sendo controlado agora"},
    {"parado", "Brevanta Remote: acesso desligado"},
    {"desconectado", "Brevanta Remote: acesso desligado"},
    {"algo novo", "Brevanta Remote: acesso desligado"},
    {"", "Brevanta Remote: acesso desligado"},
};

// The table's last rows include an unknown word and the empty word, and both expect the same text
// as the stopped state.
TEST(TrayTooltip, EveryStateWordHasItsText) {
  for (const StateText& s : stateTexts) EXPECT_EQ(brevanta::trayTooltip(s.state), s.tooltip) << s.state;
}

// A host whose state word the test sets, counting the panels it is asked to open.
struct FakeHost final : brevanta::TrayHost {
  // Built under mu because setState runs on the test thread while runUI's ticker asks for the
  // status on its own.
  wire::Message status() override {
    std::lock_guard lock(mu);
    wire::Message m;
    m.Type = "status";
    m.Action = state;
    return m;
  }
  // Decides whether Close is shown in the menu.
  bool runningInstalled() override { return installed; }
  // Called from the tray's click handling, so opened is atomic for the test thread's checks.
  void openPanel() override { ++opened; }
  util::OnceSignal& quitSignal() override { return quit; }

  void setState(std::string word) {
    std::lock_guard lock(mu);
    state = std::move(word);
  }

  std::mutex mu;
  // Starts at the stopped state until a test calls setState.
  std::string state = brevanta::stateStopped;
  bool installed = false;
  std::atomic<int> opened = 0;
  util::OnceSignal quit;
};

// runUI on a thread of its own, as the main thread runs it; the quit signal ends it at the latest
// when the test does.
class RunningTray {
 public:
  // With autoAdvance off, the ticker's waits end only when the test moves the clock, so each
  // refresh happens exactly when nextRefresh says; the constructor returns only once the tray
  // runs.
  explicit RunningTray(brevanta::TrayHost& host) : host_(host) {
    clock.autoAdvance = false;
    ui_ = std::thread([this] {
      brevanta::runUI(host_, tray, clock);
      // Set after runUI returns; atomic because tests read it from their own thread through
      // returned().
      returned_ = true;
    });
    EXPECT_TRUE(eventually([&] { return tray.running(); })) << "the tray never ran";
  }
  // Closing the quit signal first lets runUI return; joining without it would wait on a loop that
  // never ends.
  ~RunningTray() {
    host_.quitSignal().close();
    ui_.join();
  }

  // Moves the clock to the next refresh once the ticker has begun to wait for it.
  void nextRefresh() {
    // refreshes_ counts the waits seen so far, so each call waits for the ticker's next wait
    // before advancing, and the advance cannot land before the ticker waits.
    ASSERT_TRUE(clock.awaitWaits(++refreshes_)) << "the ticker is not waiting";
    clock.advance(brevanta::trayRefresh);
  }
  bool returned() const { return returned_; }
  // The menu's item `i` as run() got it.
  const platform::TrayItem& item(std::size_t i) {
    // The setup is fetched once and cached for later items.
    if (!setup_) setup_ = tray.setup();
    // at() throws out_of_range on an index past the menu's end.
    return setup_.value().menu.at(i);
  }

  platform::FakeTray tray;
  testing_support::FakeClock clock;

 private:
  brevanta::TrayHost& host_;
  std::optional<platform::TraySetup> setup_;
  std::size_t refreshes_ = 0;
  std::atomic<bool> returned_ = false;
  std::thread ui_;
};

// The display language, from LANGUAGE, for one test.
class DisplayLanguage {
 public:
  // Any earlier LANGUAGE is kept so the destructor can put it back, or unset it when there was
  // none, leaving later tests the original environment.
  explicit DisplayLanguage(const char* language) {
    if (const char* old = std::getenv("LANGUAGE")) saved_ = old;
    ::setenv("LANGUAGE", language, 1);
  }
  ~DisplayLanguage() {
    if (saved_) ::setenv("LANGUAGE", saved_->c_str(), 1);
    else ::unsetenv("LANGUAGE");
  }

 private:
  std::optional<std::string> saved_;
};

// The same data pointer and size show the setup holds trayIconFile's own buffer; the only tooltip
// so far is the bare name.
TEST(Tray, AtReadyShowsTheIconAndTheNameUntilTheFirstRefresh) {
  FakeHost host;
  RunningTray t(host);
  auto setup = t.tray.setup();
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->ico.data(), brevanta::trayIconFile().data());
  EXPECT_EQ(setup->ico.size(), brevanta::trayIconFile().size());
  EXPECT_EQ(setup->tooltip, "Brevanta Remote");
  EXPECT_EQ(t.tray.tooltips(), std::vector<std::string>{"Brevanta Remote"});
}

// The icon must hold seven square sizes, from 16 to 256, each stored as a PNG.
TEST(Tray, TheEmbeddedIconHoldsEverySizeAsPng) {
  auto images = util::readIco(brevanta::trayIconFile());
  ASSERT_TRUE(images);
  std::vector<int> sizes;
  for (const util::IcoImage& image : *images) {
    EXPECT_TRUE(image.png) << image.width;
    EXPECT_EQ(image.width, image.height);
    sizes.push_back(image.width);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
  // The PNG's own header (IHDR) agrees with the directory.
  auto png = util::icoPng(brevanta::trayIconFile(), 64);
  // A size above 24 bytes keeps the width bytes 16 to 19 read below in range.
  ASSERT_TRUE(png && png->size() > 24);
  // In a PNG the 8-byte signature, the 4-byte chunk length and the 4-byte IHDR type come first, so
  // bytes 16 to 19 hold the width as a big-endian 32-bit number, here 64.
  EXPECT_EQ((*png)[16] << 24 | (*png)[17] << 16 | (*png)[18] << 8 | (*png)[19], 64);
}

// de_DE is expected to get the English texts, while es_MX keeps the first item's text and changes
// only Close.
TEST(Tray, MenuOpensThenSeparatorThenCloseInTheDisplayLanguage) {
  struct Case {
    const char* language;
    const char* open;
    const char* close;
  };
  const Case cases[] = {
      {"pt_BR", "Abrir Brevanta Remote", "Fechar"},
      {"es_MX", "Abrir Brevanta Remote", "Cerrar"},
      {"de_DE", "Open Brevanta Remote", "Close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Declared before t, so it is destroyed after t: the tray has ended before LANGUAGE is
    // restored.
    DisplayLanguage language(c.language);
    FakeHost host;
    RunningTray t(host);
    auto setup = t.tray.setup();
    ASSERT_TRUE(setup);
    ASSERT_EQ(setup->menu.size(), 3u);
    EXPECT_EQ(setup->menu[0].title, c.open);
    EXPECT_EQ(setup->menu[1].title, "") << "a separator";
    EXPECT_EQ(setup->menu[2].title, c.close);
    for (const auto& item : setup->menu) EXPECT_TRUE(item.visible) << item.title;
  }
}

// Each pass sets a state, moves one refresh and expects exactly one more tooltip; shown starts
// with the bare name from before the first refresh.
TEST(Tray, TooltipTellsTheStateEveryTwoSecondsAndFollowsItsChanges) {
  FakeHost host;
  RunningTray t(host);
  std::vector<std::string> shown{"Brevanta Remote"};
  for (const StateText& s : stateTexts) {
    SCOPED_TRACE(s.state);
    host.setState(s.state);
    t.nextRefresh();
    shown.push_back(s.tooltip);
    // The count is awaited rather than the text, since the last rows repeat the same tooltip and a
    // text check would pass before their refresh happened.
    ASSERT_TRUE(eventually([&] { return t.tray.tooltips().size() == shown.size(); })) << "no refresh";
    EXPECT_EQ(t.tray.tooltip(), s.tooltip);
  }
  EXPECT_EQ(t.tray.tooltips(), shown) << "one tooltip for each refresh";
  // Every wait the ticker made on the clock must have been 2000 ms.
  for (auto wait : t.clock.waits()) EXPECT_EQ(wait, 2000ms);
}

TEST(Tray, CloseIsHiddenOnTheInstalledCopy) {
  for (bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "installed" : "standalone");
    FakeHost host;
    host.installed = installed;
    RunningTray t(host);
    EXPECT_TRUE(t.item(0).visible) << "Open";
    EXPECT_TRUE(t.item(1).visible) << "separator";
    // Close is visible only on the standalone copy, while Open and the separator are always shown.
    EXPECT_EQ(t.item(2).visible, !installed) << "Close";
  }
}

// Clicking the third item, Close, closes the host's quit signal, and runUI returns with the tray
// no longer running.
TEST(Tray, CloseClosesTheQuitSignalAndEndsTheLoop) {
  FakeHost host;
  RunningTray t(host);
  t.tray.click(t.item(2).title);
  EXPECT_TRUE(eventually([&] { return t.returned(); })) << "runUI did not return";
  EXPECT_TRUE(host.quit.closed());
  EXPECT_FALSE(t.tray.running());
}

TEST(Tray, QuitClosedElsewhereEndsTheLoop) {
  FakeHost host;
  RunningTray t(host);
  host.quit.close();  // the panel's exit, a signal, the end of standard input
  EXPECT_TRUE(eventually([&] { return t.returned(); })) << "runUI did not return";
  EXPECT_FALSE(t.tray.running());
}

// RunningTray is not used here because its constructor expects the tray to run.
TEST(Tray, QuitClosedBeforeTheLoopStartsEndsItAtOnce) {
  FakeHost host;
  host.quit.close();
  platform::FakeTray tray;
  testing_support::FakeClock clock;
  clock.autoAdvance = false;
  // The future from std::async waits for runUI in its destructor, so a runUI that never returns
  // holds the test up even after the check fails.
  auto ui = std::async(std::launch::async, [&] { brevanta::runUI(host, tray, clock); });
  EXPECT_EQ(ui.wait_for(5s), std::future_status::ready) << "runUI did not return";
}

// Two clicks must open the panel twice and leave the quit signal open.
TEST(Tray, OpenOpensThePanelEveryTime) {
  FakeHost host;
  RunningTray t(host);
  t.tray.click(t.item(0).title);
  t.tray.click(t.item(0).title);
  EXPECT_TRUE(eventually([&] { return host.opened == 2; })) << host.opened;
  EXPECT_FALSE(host.quit.closed());
}

// The agent behind the tray: its status, its panel address with a launch code, its quit signal.
TEST(TrayOnAgent, OpenStartsABrowserWithAFreshLaunchCodeAndCloseQuits) {
  // The opened URLs must never contain this token.
  const std::string token = "panel-token-0123456789abcdef";
  platform::FakeDialogs dialogs;
  platform::FakeSystemInfo sys;
  sys.exe = "/home/test/Downloads/brevanta-remote";  // a standalone copy
  testing_support::FakeClock agentClock;
  brevanta::Agent a({"123456789012", "24681357", "0123456789abcdef0123456789abcdef", false}, false, token,
                    brevanta::AgentSettings{"0.8.10", "", ""}, agentClock, dialogs, sys);
  std::mutex mu;
  std::vector<std::string> opened;
  a.openBrowser = [&](const std::string& url) {
    std::lock_guard lock(mu);
    opened.push_back(url);
  };
  // Before setPanelURL there is no address, so openPanel opens nothing.
  a.openPanel();
  EXPECT_TRUE(opened.empty()) << "no address to open yet";
  a.setPanelURL("http://127.0.0.1:47823/");

  // The Agent itself serves as the TrayHost.
  RunningTray t(a);
  t.nextRefresh();
  // After one refresh the tooltip shows the agent's stopped state.
  EXPECT_TRUE(eventually([&] { return t.tray.tooltip() == "Brevanta Remote: acesso desligado"; }))
      << t.tray.tooltip();
  t.tray.click(t.item(0).title);
  t.tray.click(t.item(0).title);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return opened.size() == 2;
  }));
  // Each URL is this prefix followed by a launch code; the codes must differ, and each redeems
  // only once.
  const std::string prefix = "http://127.0.0.1:47823/#c=";
  std::vector<std::string> codes;
  for (const std::string& url : opened) {
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    EXPECT_EQ(url.find(token), std::string::npos) << url;
    codes.push_back(url.substr(prefix.size()));
  }
  EXPECT_NE(codes[0], codes[1]) << "each opening has a code of its own";
  for (const std::string& code : codes) {
    EXPECT_TRUE(a.redeemLaunchCode(code)) << code;
    EXPECT_FALSE(a.redeemLaunchCode(code)) << "a code opens the panel once";
  }

  // Close ends runUI and closes the agent's own quit signal.
  t.tray.click(t.item(2).title);
  EXPECT_TRUE(eventually([&] { return t.returned(); })) << "runUI did not return";
  EXPECT_TRUE(a.quit.closed());
}

}  // namespace
