// The service on a fake clock with scripted sessions: one helper for the interactive user, started
// again when it ends, backed off when it cannot start, ended at log-off and on a user switch; the
// update's reservation and the health test; the control manager's requests.
#include "agent/service.h"

#include <gtest/gtest.h>

#include "agent/locations.h"
#include "platform/fake/fake_installation.h"
#include "platform/fake/fake_sessions.h"
#include "platform/fake/fake_system_info.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using brevanta::ServiceStatus;

// Two folder users, one per scripted session in SetUp; the user-switch test expects the machine
// data folder to move from ana to bruno.
const platform::FolderUser ana{"S-1-5-21-1-2-3-1001", 1001}, bruno{"S-1-5-21-1-2-3-1002", 1002};

// Members are built in declaration order, so sys, host, sessions and clock must stay above
// installer and service, whose constructors take them by reference.
struct Service : ::testing::Test {
  testing_support::TempDir root;
  platform::FakeSystemInfo sys;
  platform::FakeInstallation host;
  platform::FakeSessions sessions;
  testing_support::FakeClock clock;
  brevanta::Installer installer{sys, host, clock, "0.8.10"};
  // Left empty unless a test sets it; the service's callback below reads it at call time, so it
  // may be set after the service is built.
  std::function<bool(const std::function<bool()>&)> confirmUpdate;
  brevanta::ServiceHost service{{sys, sessions, installer, clock, nullptr,
                                 [this](const std::function<bool()>& healthy) {
                                   // Yields false while confirmUpdate is empty, so calling the
                                   // callback never invokes an empty std::function, which would
                                   // throw bad_function_call.
                                   return confirmUpdate && confirmUpdate(healthy);
                                 }}};

  // Session 1 belongs to ana and session 2 to bruno; each test picks the active one through
  // sessions.session, or leaves it unset for nobody logged on.
  void SetUp() override {
    std::string dir = root / "Program Files/Brevanta Remote";
    sys.layout = {dir, dir + "/Brevanta Remote.exe", root / "ProgramData/Brevanta Remote"};
    sessions.users = {{1, ana}, {2, bruno}};
  }
  // Time passes by one tick, which the service takes.
  void tick() {
    // One serviceTick is 3 s here, as the launch-retry test counts it; every tick these tests take
    // must return false.
    clock.advance(brevanta::serviceTick);
    EXPECT_FALSE(service.tick());
  }
};

// begin sets the recovery and non-crash failure actions, then writes the uninstall entry, in that
// order, before launching the helper with "--session @" and the install folder.
TEST_F(Service, TheStartRefreshesTheMachineAndStartsTheHelper) {
  sessions.session = 1;
  service.begin();
  EXPECT_EQ(host.calls[0], "setRecoveryActions BrevantaRemote");
  EXPECT_EQ(host.calls[1], "setNonCrashFailureActions BrevantaRemote");
  EXPECT_EQ(host.calls[2], "writeUninstallEntry");
  ASSERT_EQ(sessions.helpers.size(), 1u);
  EXPECT_EQ(sessions.lastCommand, brevanta::installedExe(sys) + " --session @ " + brevanta::installDir(sys));
  EXPECT_EQ(host.dataFolders[brevanta::machineDataDir(sys)], ana) << "the helper's user may use the identity";
}

// A helper that has stopped is launched again at the next tick, and a running one is never
// doubled.
TEST_F(Service, AHelperThatEndsIsBackAtTheNextTick) {
  sessions.session = 1;
  service.begin();
  sessions.helpers[0]->running = false;  // closed by the person
  tick();
  ASSERT_EQ(sessions.helpers.size(), 2u);
  EXPECT_TRUE(service.helperAlive());
  tick();
  EXPECT_EQ(sessions.helpers.size(), 2u) << "one helper at a time";
}

// failingLaunches = 1 makes only the first launch fail: no retry at 3 s, the second attempt at 6
// s, and that one succeeds.
TEST_F(Service, AFailedLaunchIsTriedAgainNoSoonerThanFiveSeconds) {
  sessions.session = 1;
  sessions.failingLaunches = 1;
  service.begin();
  EXPECT_EQ(sessions.launchAttempts, 1);
  tick();  // 3 s later
  EXPECT_EQ(sessions.launchAttempts, 1);
  tick();  // 6 s later
  EXPECT_EQ(sessions.launchAttempts, 2);
  EXPECT_TRUE(service.helperAlive());
}

// With no session at begin there is no helper; the first log-on gets one at the next tick, and
// log-off terminates it.
TEST_F(Service, NobodyLoggedOnNoHelperThenTheFirstLogOnGetsOne) {
  service.begin();
  EXPECT_TRUE(sessions.helpers.empty());
  sessions.session = 1;
  tick();
  ASSERT_EQ(sessions.helpers.size(), 1u);
  sessions.session.reset();  // log-off
  tick();
  EXPECT_TRUE(sessions.helpers[0]->terminated);
  EXPECT_FALSE(service.helperAlive());
}

// A switch from session 1 to 2 terminates the old helper, launches one in session 2 and hands the
// data folder to bruno.
TEST_F(Service, AnotherUsersSessionGetsItsOwnHelper) {
  sessions.session = 1;
  service.begin();
  sessions.session = 2;
  tick();
  ASSERT_EQ(sessions.helpers.size(), 2u);
  EXPECT_TRUE(sessions.helpers[0]->terminated);
  EXPECT_EQ(sessions.helpers[1]->session, 2u);
  EXPECT_EQ(host.dataFolders[brevanta::machineDataDir(sys)], bruno);
}

// While the reservation is held, ticks neither launch a helper nor call confirmUpdate; the first
// tick after release does both.
TEST_F(Service, TheReservationIsGrantedOnlyWithoutAHelperAndPausesTheTicks) {
  sessions.session = 1;
  service.begin();
  EXPECT_FALSE(service.reserve()) << "a helper runs";
  sessions.helpers[0]->running = false;
  EXPECT_TRUE(service.reserve());
  int confirmations = 0;
  confirmUpdate = [&](const std::function<bool()>&) { return ++confirmations, false; };
  tick();
  tick();
  EXPECT_EQ(sessions.helpers.size(), 1u) << "no helper while the program is replaced";
  EXPECT_EQ(confirmations, 0);
  service.release();
  tick();
  EXPECT_EQ(sessions.helpers.size(), 2u);
  EXPECT_EQ(confirmations, 1);
}

// Trace: 59 s is too early; at 61 s launches still fail, so not healthy; the helper then starts at
// 61 s and must run more than 20 s, so 82 s passes; with nobody logged on, healthy holds without a
// helper.
TEST_F(Service, HealthNeedsAMinuteAndASettledHelper) {
  sessions.session = 1;
  sessions.failingLaunches = 100;
  service.begin();
  clock.advance(59s);
  EXPECT_FALSE(service.healthy()) << "too early, whatever the helper does";
  clock.advance(2s);
  EXPECT_FALSE(service.healthy()) << "someone is logged on and no helper runs";
  sessions.failingLaunches = 0;
  service.superviseHelper();
  clock.advance(20s);
  EXPECT_FALSE(service.healthy()) << "the helper has run 20 s, not more";
  clock.advance(1s);
  EXPECT_TRUE(service.healthy());
  sessions.session.reset();
  service.superviseHelper();
  EXPECT_TRUE(service.healthy()) << "nobody logged on: nothing to wait for";
}

// The whole service, driven by the control manager's requests and the update task.
struct Run : Service {
  // Requests are queued here before run(), and execute handles them in order.
  brevanta::ServiceEvents events;
  std::vector<ServiceStatus> reported;
  // Each status the service reports is appended to reported, in order.
  brevanta::ServiceExit run() {
    return service.execute(events, [&](ServiceStatus s) { reported.push_back(s); });
  }
};

TEST_F(Run, StopAndShutdownEndTheServiceNormally) {
  // Both passes share one fixture: reported is cleared each time, but helpers accumulate, so
  // back() is the newest.
  for (auto request : {brevanta::ServiceControl::stop, brevanta::ServiceControl::shutdown}) {
    sessions.session = 1;
    reported.clear();
    // Neither other nor interrogate ends the run; the expected reports hold a second running
    // before stopPending.
    events.control(brevanta::ServiceControl::other);
    events.control(brevanta::ServiceControl::interrogate);
    events.control(request);
    EXPECT_EQ(run(), (brevanta::ServiceExit{false, 0}));
    EXPECT_EQ(reported, (std::vector<ServiceStatus>{ServiceStatus::startPending, ServiceStatus::running,
                                                    ServiceStatus::running, ServiceStatus::stopPending}));
    EXPECT_TRUE(sessions.helpers.back()->terminated);
  }
}

TEST_F(Run, AnInstalledUpdateOrARollbackRestartsTheService) {
  events.restart();
  events.restart();  // room for one
  EXPECT_EQ(run(), (brevanta::ServiceExit{true, 3}));

  int ticks = 0;
  // No restart is queued for this second run, so it ends only because confirmUpdate returns true
  // on its second call.
  confirmUpdate = [&](const std::function<bool()>&) { return ++ticks == 2; };
  EXPECT_EQ(run(), (brevanta::ServiceExit{true, 3})) << "the previous version put back at the second tick";
  EXPECT_EQ(ticks, 2);
}

// The futures from events.reserve() are answered while run() executes: refused while session 1's
// helper runs, granted with nobody logged on, and the queued release gives the reservation back
// before the stop.
TEST_F(Run, TheUpdateTaskAsksForTheReservationThroughTheEvents) {
  sessions.session = 1;
  auto refused = events.reserve();
  events.control(brevanta::ServiceControl::stop);
  run();
  EXPECT_FALSE(refused.get()) << "a helper was running";

  sessions.session.reset();
  auto granted = events.reserve();
  events.release();
  events.control(brevanta::ServiceControl::stop);
  run();
  EXPECT_TRUE(granted.get());
}

}  // namespace
