// The installation flows on a scripted system: the steps in their order, their texts, the files
// they leave in a temporary root, and the boxes the person sees.
#include "agent/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "agent/identity.h"
#include "agent/lang.h"
#include "agent/locations.h"
#include "platform/fake/fake_installation.h"
#include "platform/fake/fake_system_info.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ServiceState;
using testing_support::readAll;
using testing_support::writeAll;

// The fixture places the program directory, the installed executable and the machine data folder
// under a temporary root. It runs the installer as a downloaded standalone copy whose contents are
// "the new program".
struct Machine : ::testing::Test {
  testing_support::TempDir root;
  platform::FakeSystemInfo sys;
  platform::FakeInstallation host;
  testing_support::FakeClock clock;
  brevanta::Installer installer{sys, host, clock, "0.8.10"};
  std::string downloaded;  // the standalone copy that runs

  void SetUp() override {
    std::string dir = root / "Program Files/Brevanta Remote";
    sys.layout = {dir, dir + "/Brevanta Remote.exe", root / "ProgramData/Brevanta Remote"};
    sys.configDir = root / "AppData";
    downloaded = root / "Downloads/brevanta-remote.exe";
    fs::create_directories(root / "Downloads");
    writeAll(downloaded, "the new program");
    // The running executable is the downloaded copy, so installing has something to copy.
    sys.exe = downloaded;
  }

  // True when the fake host logged this exact call at any point.
  bool called(const std::string& call) const {
    return std::find(host.calls.begin(), host.calls.end(), call) != host.calls.end();
  }
  // Text for the key in the fake system's language, used to build the expected boxes.
  std::string text(const char* key) { return brevanta::nativeText(key, sys); }
};

// doInstall returns an empty error on success. The copy goes through a temporary ".novo" file that
// must be gone afterwards. The data folder is recorded with no user, and starting the service is
// the last host call.
TEST_F(Machine, AFreshInstallationCopiesDefinesRegistersAndStarts) {
  ASSERT_FALSE(installer.doInstall(""));
  const std::string exe = brevanta::installedExe(sys);
  EXPECT_EQ(readAll(exe), "the new program");
  EXPECT_FALSE(fs::exists(exe + ".novo"));
  EXPECT_TRUE(called("inheritFromParent " + exe)) << "the copy keeps the rules it was made with";
  ASSERT_TRUE(host.service);
  EXPECT_EQ(host.service->name, "BrevantaRemote");
  EXPECT_EQ(host.service->displayName, "Brevanta Remote");
  EXPECT_EQ(host.service->description,
            "Mantém o Brevanta Remote pronto para receber conexões de suporte autorizadas.");
  EXPECT_EQ(host.service->executable, exe);
  EXPECT_EQ(host.service->argument, "--service");
  EXPECT_EQ(host.state, ServiceState::running);
  EXPECT_TRUE(called("setRecoveryActions BrevantaRemote"));
  EXPECT_TRUE(called("setNonCrashFailureActions BrevantaRemote"));
  EXPECT_EQ(host.dataFolders[brevanta::machineDataDir(sys)], std::nullopt) << "open to the system alone";
  EXPECT_TRUE(fs::exists(brevanta::panelMarkerFile(sys)));
  EXPECT_EQ(host.calls.back(), "startService BrevantaRemote");

  ASSERT_TRUE(host.entry);
  // The uninstall entry's text values are compared in this exact order. EstimatedSize is the
  // program size in whole KiB, and 15 / 1024 truncates to 0.
  const std::vector<std::pair<std::string, std::string>> texts{
      {"DisplayName", "Brevanta Remote"},
      {"Publisher", "Brevanta"},
      {"URLInfoAbout", "https://brevanta.com/remote"},
      {"DisplayVersion", "0.8.10"},
      {"DisplayIcon", exe},
      {"InstallLocation", brevanta::installDir(sys)},
      {"UninstallString", "\"" + exe + "\" --uninstall"}};
  EXPECT_EQ(host.entry->texts, texts);
  const std::vector<std::pair<std::string, std::uint32_t>> numbers{{"NoModify", 1}, {"NoRepair", 1}, {"EstimatedSize", 0}};
  EXPECT_EQ(host.entry->numbers, numbers) << "a 15-byte program is 0 KiB";

  // The first helper of the service opens the panel, once.
  EXPECT_TRUE(brevanta::showPanelOnce(sys));
  EXPECT_FALSE(brevanta::showPanelOnce(sys));
}

// An existing service is stopped and its definition is updated rather than created again. The fake
// needs three status polls before it reports stopped. The service account the fake started with is
// left unchanged.
TEST_F(Machine, InstallingOverAServiceStopsItAndRewritesItsDefinition) {
  host.service = platform::ServiceDefinition{"BrevantaRemote", "old", "old", "C:\\old.exe", "--old"};
  host.state = ServiceState::running;
  host.pollsUntilStopped = 3;
  ASSERT_FALSE(installer.doInstall(""));
  EXPECT_TRUE(called("sendStop BrevantaRemote"));
  EXPECT_TRUE(called("updateService BrevantaRemote"));
  EXPECT_FALSE(called("createService BrevantaRemote"));
  EXPECT_EQ(host.service->executable, brevanta::installedExe(sys));
  EXPECT_EQ(host.state, ServiceState::running) << "started again";
  EXPECT_EQ(host.serviceAccount, "LocalSystem") << "nothing else of the service is touched";
}

// When the running executable already is the installed one, no replaceFile call is made and its
// contents stay as they were.
TEST_F(Machine, InstallingFromTheInstalledProgramItselfCopiesNothing) {
  fs::create_directories(brevanta::installDir(sys));
  writeAll(brevanta::installedExe(sys), "installed");
  sys.exe = brevanta::installedExe(sys);
  ASSERT_FALSE(installer.doInstall(""));
  EXPECT_EQ(std::count_if(host.calls.begin(), host.calls.end(), [](const std::string& c) { return c.starts_with("replaceFile"); }),
            0);
  EXPECT_EQ(readAll(brevanta::installedExe(sys)), "installed");
}

// The data folder is emptied for each case. The standalone identity is copied only when the
// machine has none, and an unreadable source is skipped without failing the installation.
TEST_F(Machine, TheStandaloneIdentityFillsOnlyAnEmptyPlace) {
  struct Case {
    const char* name;
    bool machineHasOne, fromReadable;
    std::string want;
  };
  const Case cases[] = {
      {"carried over", false, true, "standalone"},
      {"kept", true, true, "machine"},
      {"unreadable source skipped", false, false, ""},
  };
  for (const Case& c : cases) {
    const std::string identity = brevanta::machineIdentityFile(sys);
    fs::remove_all(brevanta::machineDataDir(sys));
    fs::create_directories(brevanta::machineDataDir(sys));
    if (c.machineHasOne) writeAll(identity, "machine");
    const std::string from = root / "AppData/Tovarelink/identity.json";
    fs::create_directories(root / "AppData/Tovarelink");
    fs::remove(from);
    if (c.fromReadable) writeAll(from, "standalone");
    ASSERT_FALSE(installer.doInstall(from)) << c.name;
    EXPECT_EQ(fs::exists(identity) ? readAll(identity) : "", c.want) << c.name;
  }
}

// The size is truncated: 1048575 bytes is 1023.999 KiB and gives 1023, and a missing executable
// gives 0. Only the entry's last number, EstimatedSize, is checked.
TEST_F(Machine, EstimatedSizeIsTheProgramInWholeKiB) {
  fs::create_directories(brevanta::installDir(sys));
  struct Case {
    std::optional<std::size_t> bytes;
    std::uint32_t kib;
  };
  for (Case c : {Case{1048575, 1023}, Case{1048576, 1024}, Case{std::nullopt, 0}}) {
    fs::remove(brevanta::installedExe(sys));
    if (c.bytes) writeAll(brevanta::installedExe(sys), std::string(*c.bytes, 'x'));
    ASSERT_FALSE(installer.registerUninstall());
    EXPECT_EQ(host.entry->numbers.back(), (std::pair<std::string, std::uint32_t>{"EstimatedSize", c.kib}));
  }
}

// Each case fails one host step on a fresh fake. The returned error text is the step's prefix
// followed by the cause, except for start, which returns the cause alone. The not elevated case
// has no cause to wrap, so is(cause) is false there.
TEST_F(Machine, EachFailingStepEndsTheInstallationWithItsText) {
  const util::Error cause("falhou");
  struct Case {
    const char* name;
    std::function<void(platform::FakeInstallation&)> arrange;
    std::string text;
    bool wrapsCause;
  };
  const Case cases[] = {
      {"not elevated", [](auto& h) { h.isElevated = false; }, "é preciso permissão de administrador", false},
      {"no service manager", [&](auto& h) { h.connectFailure = cause; }, "Gerenciador de Serviços: falhou", true},
      {"the copy's access rules", [&](auto& h) { h.inheritFailure = cause; },
       "copiar para " + brevanta::installDir(sys) + ": falhou", true},
      {"data folder", [&](auto& h) { h.dataFolderFailure = cause; }, "pasta de dados: falhou", true},
      {"service not created", [&](auto& h) { h.createFailure = cause; }, "criar serviço: falhou", true},
      {"entry not written", [&](auto& h) { h.entryFailure = cause; }, "registro de desinstalação: falhou", true},
      {"not started", [&](auto& h) { h.startFailure = cause; }, "falhou", true},
  };
  for (const Case& c : cases) {
    platform::FakeInstallation fresh;
    c.arrange(fresh);
    brevanta::Installer i(sys, fresh, clock, "0.8.10");
    util::Error e = i.doInstall("");
    EXPECT_EQ(e.text(), c.text) << c.name;
    EXPECT_EQ(e.is(cause), c.wrapsCause) << c.name;
  }
}

// Each failed replace waits 250 ms before retrying, so three failures give three waits and then
// the copy succeeds. With endless failures the installer adds 20 more waits and gives up with
// "arquivo em uso", removing its temporary copy. An unreadable source returns an error.
TEST_F(Machine, TheCopyWaitsForAProgramStillInUse) {
  const std::string to = root / "target.exe";
  host.replaceFailures = 3;
  ASSERT_FALSE(installer.copyFile(downloaded, to));
  EXPECT_EQ(readAll(to), "the new program");
  EXPECT_EQ(clock.waits(), std::vector<std::chrono::milliseconds>(3, 250ms));

  host.replaceFailures = 100;
  util::Error e = installer.copyFile(downloaded, root / "other.exe");
  EXPECT_EQ(e.text(), "arquivo em uso");
  EXPECT_EQ(clock.waits().size(), 3u + 20u) << "20 attempts, then it gives up";
  EXPECT_FALSE(fs::exists(root / "other.exe.novo")) << "the temporary copy is removed";
  EXPECT_TRUE(installer.copyFile(root / "missing", to)) << "a source that cannot be read";
}

// The fake stops after four polls, which gives three waits. A service that never stops adds 40
// waits before the installer gives up. A service that is already stopped is not sent a stop.
TEST_F(Machine, StoppingTheServiceWaitsAboutTenSecondsAtMost) {
  host.state = ServiceState::running;
  host.pollsUntilStopped = 4;
  installer.stopService();
  EXPECT_EQ(host.state, ServiceState::stopped);
  EXPECT_EQ(clock.waits().size(), 3u);

  host.state = ServiceState::running;
  host.pollsUntilStopped = 1000;
  installer.stopService();
  EXPECT_EQ(clock.waits().size(), 3u + 40u);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "sendStop BrevantaRemote"), 2);

  host.state = ServiceState::stopped;
  installer.stopService();
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "sendStop BrevantaRemote"), 2) << "already stopped";
}

// Leftover ".old" and ".falhou" copies and the update folder are deleted. The install folder,
// which still holds a file, is scheduled for removal at restart instead.
TEST_F(Machine, UninstallingRemovesEverythingAndLeavesWhatIsInUseForTheRestart) {
  ASSERT_FALSE(installer.doInstall(""));
  const std::string exe = brevanta::installedExe(sys);
  writeAll(exe + ".old", "previous");
  writeAll(exe + ".falhou", "failed");
  fs::create_directories(brevanta::updateDir(sys));
  writeAll(brevanta::updateDir(sys) + "/pendente.json", "{}");
  writeAll(brevanta::installDir(sys) + "/held by someone", "");  // the folder cannot go now
  sys.exe = exe;

  ASSERT_FALSE(installer.doUninstall());
  EXPECT_EQ(host.state, ServiceState::absent);
  EXPECT_FALSE(host.entry);
  EXPECT_FALSE(fs::exists(brevanta::machineDataDir(sys)));
  EXPECT_FALSE(fs::exists(brevanta::updateDir(sys)));
  EXPECT_FALSE(fs::exists(exe + ".old"));
  EXPECT_FALSE(fs::exists(exe + ".falhou"));
  EXPECT_EQ(host.removedAtRestart, std::vector<std::string>{brevanta::installDir(sys)});

  // Without elevation, uninstalling refuses before making any host call.
  platform::FakeInstallation plain;
  plain.isElevated = false;
  EXPECT_EQ(brevanta::Installer(sys, plain, clock, "0.8.10").doUninstall().text(),
            "é preciso permissão de administrador");
  EXPECT_TRUE(plain.calls.empty());
}

// handleInstallFlags returns no code when neither flag is set. Otherwise it returns the exit code.
// Without elevation an uninstall runs this program elevated with --uninstall, and the scripted
// child answer (exit code, error) decides the code and any box. The boxes list here pairs each
// text with a flag, which is set for the failure box.
TEST_F(Machine, TheInstallAndUninstallRolesEndWithTheirCodesAndBoxes) {
  using Boxes = std::vector<std::pair<std::string, bool>>;
  struct Case {
    const char* name;
    bool install, uninstall, elevated;
    std::optional<platform::FakeInstallation::ElevatedRun> child;
    std::optional<int> code;
    Boxes boxes;
  };
  const Case cases[] = {
      {"neither", false, false, true, std::nullopt, std::nullopt, {}},
      {"installed", true, false, true, std::nullopt, 0, {}},
      {"install refused", true, false, false, std::nullopt, 1,
       {{text("installFail") + "é preciso permissão de administrador", true}}},
      {"removal declined", false, true, false, {{1, util::Error("cancelado")}}, 1, {}},
      {"removed", false, true, false, {{0, {}}}, 0, {{text("removed"), false}}},
      {"removal failed in the child", false, true, false, {{1, {}}}, 1, {}},
      {"removed by the elevated copy", false, true, true, std::nullopt, 0, {}},
  };
  for (const Case& c : cases) {
    platform::FakeInstallation h;
    h.isElevated = c.elevated;
    if (c.child) h.elevatedRuns.push_back(*c.child);
    brevanta::Installer i(sys, h, clock, "0.8.10");
    EXPECT_EQ(i.handleInstallFlags(c.install, c.uninstall, ""), c.code) << c.name;
    EXPECT_EQ(h.boxes, c.boxes) << c.name;
    if (c.child) {
      EXPECT_EQ(h.calls.front(), "runElevated " + downloaded + " --uninstall") << c.name;
    }
  }
}

// Both requestInstall and runInstaller launch the same elevated command with --install --from and
// the identity path, each consuming one scripted run. requestInstall reports failure as an error
// text, while runInstaller reports it as a box.
TEST_F(Machine, ThePanelsInstallButtonAndTheInstallerBuild) {
  const std::string command = "runElevated " + downloaded + " --install --from \"" + brevanta::identityPath(sys) + "\"";
  struct Case {
    platform::FakeInstallation::ElevatedRun child;
    std::string requestError;
    std::vector<std::pair<std::string, bool>> installerBoxes;
  };
  const Case cases[] = {
      {{0, {}}, "", {{text("installed"), false}}},
      {{1, util::Error("cancelado")}, "a instalação precisa da permissão de administrador", {{text("needAdmin"), true}}},
      {{1, {}}, "a instalação não foi concluída", {}},
  };
  for (const Case& c : cases) {
    platform::FakeInstallation h;
    h.elevatedRuns = {c.child, c.child};
    brevanta::Installer i(sys, h, clock, "0.8.10");
    EXPECT_EQ(i.requestInstall().text(), c.requestError);
    i.runInstaller();
    EXPECT_EQ(h.boxes, c.installerBoxes);
    EXPECT_EQ(h.calls, (std::vector<std::string>{command, command}));
  }
}

// Identical program bytes give the already installed box without asking. Different bytes ask
// first, and only a yes runs the elevated install, with no --from, and shows the updated box.
TEST_F(Machine, AStandaloneCopyBesideAnInstallation) {
  fs::create_directories(brevanta::installDir(sys));
  struct Case {
    const char* name;
    std::string installed;
    bool yes;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, bool>> boxes;
  };
  const std::string ask = "askYesNo " + text("askUpdate");
  const Case cases[] = {
      {"the same program", "the new program", true, {}, {{text("alreadyInstalled"), false}}},
      {"another, not now", "an older program", false, {ask}, {}},
      {"another, updated", "an older program", true, {ask, "runElevated " + downloaded + " --install"},
       {{text("updated"), false}}},
  };
  for (const Case& c : cases) {
    writeAll(brevanta::installedExe(sys), c.installed);
    platform::FakeInstallation h;
    h.answerYes = c.yes;
    brevanta::Installer(sys, h, clock, "0.8.10").alreadyInstalledNotice();
    EXPECT_EQ(h.calls, c.calls) << c.name;
    EXPECT_EQ(h.boxes, c.boxes) << c.name;
  }
}

// Granting the data folder again replaces the previous user. prepareUpdateDir restricts the update
// folder on every call, including when it already exists.
TEST_F(Machine, TheDataFolderOpensToTheLastUserOnly) {
  const platform::FolderUser first{"S-1-5-21-1-2-3-1001", 1001}, second{"S-1-5-21-1-2-3-1002", 1002};
  ASSERT_FALSE(installer.grantDataDir(first));
  ASSERT_FALSE(installer.grantDataDir(second));
  EXPECT_TRUE(fs::is_directory(brevanta::machineDataDir(sys)));
  EXPECT_EQ(host.dataFolders[brevanta::machineDataDir(sys)], second);

  auto update = installer.prepareUpdateDir();
  ASSERT_TRUE(update);
  EXPECT_EQ(*update, brevanta::installDir(sys) + "/atualizacao");
  ASSERT_TRUE(installer.prepareUpdateDir()) << "an existing folder";
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "restrictUpdateFolder " + *update), 2);
}

}  // namespace
