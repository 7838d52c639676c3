// The update check, the swap and its undo, and the three endings of an update (confirmed, put
// back by the new version, put back by the watchdog), on a scripted web, a scripted system, real
// files in a temporary root and a fake clock.
#include "agent/self_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <deque>
#include <mutex>
#include <thread>

#include "agent/locations.h"
#include "platform/fake/fake_installation.h"
#include "platform/fake/fake_sessions.h"
#include "platform/fake/fake_system_info.h"
#include "support/fake_clock.h"
#include "support/eventually.h"
#include "support/fake_fetch.h"
#include "support/publisher.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::readAll;
using testing_support::writeAll;

const std::string base = "https://relay.example/remote/update/";
const std::string newProgram = "the program, version 0.8.11";

struct Updates : ::testing::Test {
  testing_support::TempDir root;
  platform::FakeSystemInfo sys;
  platform::FakeInstallation host;
  platform::FakeSessions sessions;
  testing_support::FakeClock clock;
  testing_support::FakeFetch web;
  testing_support::Publisher publisher;
  brevanta::Installer installer{sys, host, clock, "0.8.10"};
  std::vector<std::int64_t> spreads;  // the bounds the schedule drew from

  std::unique_ptr<brevanta::Updater> updater(const std::string& running = "0.8.10",
                                             const std::string& relay = "wss://relay.example/remote/") {
    return std::make_unique<brevanta::Updater>(brevanta::UpdateParts{
        sys, host, sessions, installer, clock, web, running, relay, publisher.key(), [this](std::int64_t n) {
          spreads.push_back(n);
          return n - 1;
        }});
  }

  void SetUp() override {
    std::string dir = root / "Brevanta Remote";
    fs::create_directories(dir);
    // The install dir, the program path inside it, and a data root. The update dir and the pending
    // record are found through this layout.
    sys.layout = {dir, dir + "/Brevanta Remote.exe", root / "ProgramData"};
    writeAll(brevanta::installedExe(sys), "the program, version 0.8.10");
    host.state = platform::ServiceState::running;
  }

  // Publishes `exe` as `version`; `change` edits the manifest before it is signed.
  update::Manifest publish(const std::string& version, const std::string& exe,
                           const std::function<void(update::Manifest&)>& change = {}) {
    // The manifest carries the version, the SHA-256 of exe, its size and its download URL under
    // base. Its signature field is left empty for sign() to fill.
    update::Manifest m{version, testing_support::sha256Hex(exe), static_cast<std::int64_t>(exe.size()),
                       base + "brevanta-remote-" + version + ".exe", ""};
    if (change) change(m);
    publisher.sign(m);
    // The manifest is served at base plus the platform name plus ".json", and the download at the
    // manifest's URL, both with status 200.
    web.answers[base + std::string(platform::platformName()) + ".json"] = {200, update::EncodeManifest(m), {}};
    web.answers[m.URL] = {200, exe, {}};
    return m;
  }
  std::string exe() { return brevanta::installedExe(sys); }
  bool called(const std::string& call) const {
    return std::find(host.calls.begin(), host.calls.end(), call) != host.calls.end();
  }
};

TEST_F(Updates, TheUpdateBaseIsTheBuiltInRelayOverHttps) {
  EXPECT_EQ(updater("0.8.10", "wss://relay.example/remote/")->updateBase(), base);
  // With or without a trailing slash, wss becomes https plus the path plus "update/".
  EXPECT_EQ(updater("0.8.10", "wss://relay.example/remote")->updateBase(), base);
  auto plain = updater("0.8.10", "ws://relay.example/remote");
  // A plain ws relay is refused before anything is fetched, as the empty web.asked shows.
  EXPECT_EQ(plain->checkUpdate([] { return true; }).error.text(), "servidor sem TLS");
  EXPECT_TRUE(web.asked.empty());
}

TEST_F(Updates, ANewerSignedReleaseIsDownloadedCheckedAndSwappedIn) {
  publish("0.8.11", newProgram);
  bool asked = false;
  auto u = updater();
  // The callback is asked only once the download has checked out. Returning true lets the swap go
  // ahead.
  brevanta::Updater::CheckResult r = u->checkUpdate([&] { return asked = true; });
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_TRUE(r.installed);
  EXPECT_TRUE(asked);
  EXPECT_EQ(readAll(exe()), newProgram);
  EXPECT_EQ(readAll(exe() + ".old"), "the program, version 0.8.10");
  EXPECT_FALSE(fs::exists(u->downloadPath()));
  auto pending = u->readPending();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->From, "0.8.10");
  EXPECT_EQ(pending->To, "0.8.11");
  EXPECT_FALSE(pending->Healthy);
  // The pending record marks the update as not yet healthy and stamps it with the wall clock. Both
  // the confirmation and the watchdog work from this record.
  EXPECT_EQ(pending->At, clock.wallNow());
  EXPECT_TRUE(called("inheritFromParent " + exe()));
  // The watchdog runs from the moved-aside previous program, so it can put that program back if
  // the new one never confirms.
  EXPECT_TRUE(called("startDetached " + exe() + ".old --update-watchdog"));
  EXPECT_EQ(host.restrictedUpdateFolders, 1) << "the update folder is closed before the download";

  // The pending record blocks any further install until it is confirmed or dropped.
  EXPECT_FALSE(u->checkUpdate([] { return true; }).installed) << "nothing while an update awaits confirmation";
}

TEST_F(Updates, ReleasesThatAreNotForUsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Updates&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"nothing published", [](Updates&) {}, ""},
      {"the same version", [](Updates& t) { t.publish("0.8.10", newProgram); }, ""},
      {"an older version", [](Updates& t) { t.publish("0.8.9", newProgram); }, ""},
      {"the refused version",
       [](Updates& t) {
         t.publish("0.8.11", newProgram);
         fs::create_directories(brevanta::updateDir(t.sys));
         // The refused-version file is read with surrounding whitespace removed, so " 0.8.11\n"
         // still matches.
         writeAll(brevanta::updateDir(t.sys) + "/recusada", " 0.8.11\n");
       },
       ""},
      {"a bad signature",
       [](Updates& t) {
         update::Manifest m = t.publish("0.8.11", newProgram);
         // Changing the size after signing must break the signature check.
         m.Size += 1;  // changed after signing
         t.web.answers[base + std::string(platform::platformName()) + ".json"].body = update::EncodeManifest(m);
       },
       "assinatura do manifesto inválida"},
      {"another host", [](Updates& t) { t.publish("0.8.11", newProgram, [](auto& m) { m.URL = "https://elsewhere/x.exe"; }); },
       "manifesto fora do padrão"},
      {"size 0", [](Updates& t) { t.publish("0.8.11", newProgram, [](auto& m) { m.Size = 0; }); },
       "manifesto fora do padrão"},
      {"size 67108865", [](Updates& t) { t.publish("0.8.11", newProgram, [](auto& m) { m.Size = 67108865; }); },
       "manifesto fora do padrão"},
      {"one byte too many",
       [](Updates& t) {
         update::Manifest m = t.publish("0.8.11", newProgram);
         t.web.answers[m.URL].body += "!";
       },
       "download não confere com o manifesto: tamanho " + std::to_string(newProgram.size() + 1) + ", esperado " +
           std::to_string(newProgram.size())},
      {"another program",
       [](Updates& t) {
         update::Manifest m = t.publish("0.8.11", newProgram);
         t.web.answers[m.URL].body = std::string(newProgram.size(), 'x');
       },
       "download não confere com o manifesto: SHA-256 não confere com o manifesto"},
      {"no answer",
       [](Updates& t) {
         t.web.answers[base + std::string(platform::platformName()) + ".json"].failure = util::Error("sem rede");
       },
       "sem rede"},
  };
  for (const Case& c : cases) {
    Updates& t = *this;
    // Each case starts from an empty web and no update dir, so no case sees another's download or
    // refused file.
    t.web.answers.clear();
    fs::remove_all(brevanta::updateDir(sys));
    c.arrange(t);
    bool asked = false;
    auto r = updater()->checkUpdate([&] { return asked = true; });
    EXPECT_EQ(r.error.text(), c.error) << c.name;
    EXPECT_FALSE(r.installed) << c.name;
    // Every rejection comes before the swap callback, so the installed program is never touched.
    EXPECT_FALSE(asked) << c.name << ": the program was never at stake";
    EXPECT_EQ(readAll(exe()), "the program, version 0.8.10") << c.name;
    EXPECT_FALSE(fs::exists(updater()->downloadPath())) << c.name << ": no download left";
  }
}

TEST_F(Updates, WithTheHelperRunningTheDownloadIsDroppedAndTheCheckWaits) {
  publish("0.8.11", newProgram);
  auto u = updater();
  // The callback returns false, as when the helper is open. The verified download is then deleted,
  // and errHelperActive tells the caller to retry later.
  auto r = u->checkUpdate([] { return false; });
  EXPECT_TRUE(r.error.is(brevanta::errHelperActive));
  EXPECT_EQ(r.error.text(), "atualização adiada enquanto o ajudante está aberto");
  EXPECT_FALSE(fs::exists(u->downloadPath()));
  EXPECT_FALSE(u->readPending());
  EXPECT_EQ(readAll(exe()), "the program, version 0.8.10");
}

TEST_F(Updates, EachFailingStepOfTheSwapIsUndone) {
  struct Case {
    const char* name;
    std::function<void(platform::FakeInstallation&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"the program cannot be moved aside", [](auto& h) { h.failingReplaces = {2}; }, "arquivo em uso"},
      {"the download cannot be moved in", [](auto& h) { h.failingReplaces = {3}; }, "arquivo em uso"},
      {"the rules cannot be reset", [](auto& h) { h.inheritFailure = util::Error("negado"); }, "troca do exe: negado"},
      {"the watchdog cannot start", [](auto& h) { h.detachedFailure = util::Error("negado"); }, "troca do exe: negado"},
  };
  for (const Case& c : cases) {
    fs::remove_all(brevanta::updateDir(sys));
    fs::remove(exe() + ".old");
    writeAll(exe(), "the program, version 0.8.10");
    platform::FakeInstallation h;
    c.arrange(h);
    // A fresh FakeInstallation and Installer per case, so the failure set for one case does not
    // carry into the next.
    brevanta::Installer i(sys, h, clock, "0.8.10");
    publish("0.8.11", newProgram);
    brevanta::Updater u({sys, h, sessions, i, clock, web, "0.8.10", "wss://relay.example/remote", publisher.key(),
                         [](std::int64_t) { return 0; }});
    auto r = u.checkUpdate([] { return true; });
    EXPECT_EQ(r.error.text(), c.error) << c.name;
    EXPECT_EQ(readAll(exe()), "the program, version 0.8.10") << c.name;
    EXPECT_FALSE(u.readPending()) << c.name;
    EXPECT_FALSE(fs::exists(u.downloadPath())) << c.name;
  }
}

// The three endings, on the fake clock from the swap on.
struct AfterASwap : Updates {
  std::unique_ptr<brevanta::Updater> newVersion;
  void SetUp() override {
    Updates::SetUp();
    publish("0.8.11", newProgram);
    // The swap by the old version sets up the state that every test below starts from: the new
    // exe, the .old copy and an unhealthy pending record.
    ASSERT_TRUE(updater()->checkUpdate([] { return true; }).installed);
    newVersion = updater("0.8.11");
  }
};

TEST_F(AfterASwap, AHealthyNewVersionConfirmsItself) {
  bool healthy = false;
  // Returns false as long as no rollback happened; the record stays until the check reports
  // healthy.
  EXPECT_FALSE(newVersion->confirmUpdate([&] { return healthy; }));
  EXPECT_TRUE(newVersion->readPending()) << "not yet healthy";
  clock.advance(60s);
  healthy = true;
  EXPECT_FALSE(newVersion->confirmUpdate([&] { return healthy; }));
  EXPECT_FALSE(newVersion->readPending());
  // A confirmed update deletes the .old copy, so nothing is left to roll back to.
  EXPECT_FALSE(fs::exists(exe() + ".old"));
  EXPECT_EQ(readAll(exe()), newProgram);
  EXPECT_EQ(newVersion->refusedVersion(), "");
}

TEST_F(AfterASwap, AnUnhealthyNewVersionPutsThePreviousBackAfterFiveMinutes) {
  clock.advance(300s);
  // Exactly 300 s after the swap is still within the grace period. One second more triggers the
  // rollback, and confirmUpdate returns true.
  EXPECT_FALSE(newVersion->confirmUpdate([] { return false; })) << "300 s: not yet";
  clock.advance(1s);
  EXPECT_TRUE(newVersion->confirmUpdate([] { return false; }));
  EXPECT_EQ(readAll(exe()), "the program, version 0.8.10");
  // The rejected program is kept beside the exe as .falhou, and its version is written as refused.
  EXPECT_EQ(readAll(exe() + ".falhou"), newProgram);
  EXPECT_EQ(newVersion->refusedVersion(), "0.8.11");
  EXPECT_FALSE(newVersion->readPending());

  // The refused version is never installed again; a newer one is.
  auto previous = updater();
  // 0.8.11 is still published but refused. Only the newer 0.8.12 gets installed.
  EXPECT_FALSE(previous->checkUpdate([] { return true; }).installed);
  publish("0.8.12", "the program, version 0.8.12");
  EXPECT_TRUE(previous->checkUpdate([] { return true; }).installed);
}

TEST_F(AfterASwap, TheWatchdogPutsThePreviousBackAtItsFirstPollAfterFourMinutes) {
  auto watchdog = updater("0.8.10");
  watchdog->runWatchdog();  // the fake clock jumps from poll to poll
  const std::vector<std::chrono::milliseconds> waits = clock.waits();
  EXPECT_EQ(waits.back(), 5s);
  const auto polls = std::count(waits.begin(), waits.end(), 5s);
  // The watchdog checks and then sleeps 5 s: checks at 0, 5, ... 240 s do nothing, and the one at
  // 245 s, after the 49th wait, rolls back.
  EXPECT_EQ(polls, 49) << "240 s is not yet more than 240 s";
  EXPECT_TRUE(called("sendStop BrevantaRemote"));
  // The rollback stops the service, restores the program and starts the service again as its last
  // call.
  EXPECT_EQ(host.calls.back(), "startService BrevantaRemote");
  EXPECT_EQ(readAll(exe()), "the program, version 0.8.10");
  EXPECT_EQ(watchdog->refusedVersion(), "0.8.11");
  EXPECT_FALSE(watchdog->readPending());
}

TEST_F(AfterASwap, TheWatchdogEndsOnceTheNewVersionIsConfirmed) {
  update::Pending p = *newVersion->readPending();
  p.Healthy = true;
  ASSERT_FALSE(newVersion->writePending(p));
  updater()->runWatchdog();
  // A record already marked healthy ends the watchdog at its first check after one 5 s wait,
  // leaving the new program in place.
  EXPECT_EQ(clock.waits(), std::vector<std::chrono::milliseconds>{5s});
  EXPECT_EQ(readAll(exe()), newProgram);
}

TEST_F(AfterASwap, ARecordOfAnotherVersionIsDroppedAfterTwelveMinutes) {
  auto other = updater("0.9.0");
  clock.advance(720s);
  // The record names 0.8.11 but this run is 0.9.0. The record is not confirmed, only dropped once
  // it is older than 720 s.
  EXPECT_FALSE(other->confirmUpdate([] { return true; }));
  EXPECT_TRUE(other->readPending()) << "720 s: not yet";
  clock.advance(1s);
  EXPECT_FALSE(other->confirmUpdate([] { return true; }));
  EXPECT_FALSE(other->readPending());
}

TEST_F(AfterASwap, WithoutThePreviousProgramNothingIsPutBack) {
  fs::remove(exe() + ".old");
  clock.advance(301s);
  // Past 300 s with no .old copy, the record is dropped and the new program stays.
  EXPECT_FALSE(newVersion->confirmUpdate([] { return false; }));
  EXPECT_EQ(readAll(exe()), newProgram);
  EXPECT_FALSE(newVersion->readPending());
  updater()->rollback({"0.8.10", "0.8.11", {}, false});
  // Even a direct rollback does nothing without the previous program, so the service is never
  // stopped.
  EXPECT_FALSE(called("sendStop BrevantaRemote"));
}

}  // namespace

// The update task beside a stand-in for the service, which answers its reservations as told and
// keeps what else it hears; the fake clock moves only when the test moves it.
struct TheTask : Updates {
  brevanta::ServiceEvents events;
  std::stop_source stop;
  std::mutex mu;
  std::deque<bool> answers;  // the service's answers to the reservations, in turn
  std::vector<std::string> heard;
  std::jthread service, task;

  void start() {
    clock.autoAdvance = false;
    // The service loop polls with 5 ms of real time, because the fake clock never moves unless the
    // test moves it.
    service = std::jthread([this](std::stop_token end) {
      while (!end.stop_requested()) {
        auto e = events.next(util::realClock(), util::realClock().now() + 5ms);
        if (!e) continue;
        std::lock_guard g(mu);
        if (e->kind == brevanta::ServiceEvents::Event::reserve) {
          // Reservations take answers from the queue in turn. Once the queue is empty, every
          // further reservation is refused.
          bool yes = !answers.empty() && answers.front();
          if (!answers.empty()) answers.pop_front();
          e->reply->set_value(yes);
          heard.push_back(yes ? "granted" : "refused");
        } else {
          // Any event that is not a reservation or a release is recorded as a restart.
          heard.push_back(e->kind == brevanta::ServiceEvents::Event::release ? "released" : "restart");
        }
      }
    });
    task = std::jthread([this] { updater()->updateLoop(events, stop.get_token()); });
  }
  // Waits until the task waits again, and checks how long it means to.
  void awaitWait(std::chrono::seconds expected) {
    // waitsSeen counts every wait the task has started, so each call expects exactly one new wait
    // beyond the last it saw.
    ASSERT_TRUE(clock.awaitWaits(++waitsSeen)) << "the task did not wait again";
    EXPECT_EQ(clock.waits().back(), expected);
  }
  // ...and lets that wait pass.
  void passWait(std::chrono::seconds expected) {
    awaitWait(expected);
    // Moving the clock by the whole expected wait lets the task go on to its next step.
    clock.advance(expected);
  }
  // Declared after the methods that use it, but it is a member, so it is initialised before
  // start() runs.
  std::size_t waitsSeen = 0;
  std::vector<std::string> events_() {
    std::lock_guard g(mu);
    return heard;
  }
  void TearDown() override {
    // Only the task is joined here. The service jthread requests its own stop and joins when the
    // fixture is destroyed.
    stop.request_stop();
    if (task.joinable()) task.join();
  }
};

TEST_F(TheTask, ChecksAfterAFewMinutesThenEverySixToSevenHours) {
  fs::create_directories(brevanta::updateDir(sys));
  writeAll(exe() + ".old", "left from before");
  writeAll(exe() + ".falhou", "failed before");
  writeAll(brevanta::updateDir(sys) + "/update.exe.part", "a download cut short");
  start();
  // The first check comes after 120 s plus a draw under 300, here 120 + 299.
  passWait(120s + 299s);
  EXPECT_FALSE(fs::exists(exe() + ".old"));
  EXPECT_FALSE(fs::exists(exe() + ".falhou"));
  // The first check clears what earlier runs left: the .old and .falhou programs and a partial
  // download.
  EXPECT_FALSE(fs::exists(brevanta::updateDir(sys) + "/update.exe.part")) << "a stale download is cleared";
  passWait(21600s + 3599s);  // nothing published
  // Later checks come every 21600 s plus a draw under 3600, here 3599 s.
  awaitWait(21600s + 3599s);
  EXPECT_EQ(web.asked.size(), 2u);
  // One bound of 300 for the first wait, then 3600 for each later wait, including the one still
  // pending.
  EXPECT_EQ(spreads, (std::vector<std::int64_t>{300, 3600, 3600}));
}

TEST_F(TheTask, AnUpdateHeldBackByTheHelperWaitsForThePersonToLeave) {
  publish("0.8.11", newProgram);
  sessions.session = 1;
  // Someone is logged in, and the first reservation is refused, as when the helper is open. The
  // second is granted.
  answers = {false, true};
  start();
  passWait(419s);
  passWait(60s);   // refused: the helper runs
  // While the session is still there the task waits 60 s again, and this wait does not ask for a
  // reservation, as the three recorded events show.
  awaitWait(60s);  // the person is still there
  sessions.session.reset();  // the person leaves while the task waits
  clock.advance(60s);
  // After the person leaves, the task waits 1 s before asking again. The reservation is then
  // granted, the update installed and a restart requested.
  passWait(1s);
  ASSERT_TRUE(testing_support::eventually([&] { return events_().size() == 3; }));
  EXPECT_EQ(events_(), (std::vector<std::string>{"refused", "granted", "restart"}));
  // After a successful install the loop returns by itself, so the join ends without a stop
  // request.
  task.join();  // the task ends once a version is installed
  EXPECT_EQ(readAll(exe()), newProgram);
}

TEST_F(TheTask, AFailedCheckGivesTheReservationBackAndTriesAgainLater) {
  publish("0.8.11", newProgram);
  // Moving the program aside fails, so the check fails after the reservation was granted.
  host.failingReplaces = {2};  // the program cannot be moved aside
  answers = {true};
  start();
  passWait(419s);
  awaitWait(21600s + 3599s);  // the next check, hours later
  ASSERT_TRUE(testing_support::eventually([&] { return events_().size() == 2; }));
  // The failed check hands its reservation back, and the task then schedules the next regular
  // check hours later.
  EXPECT_EQ(events_(), (std::vector<std::string>{"granted", "released"}));
  EXPECT_EQ(readAll(exe()), "the program, version 0.8.10");
}
