/*
 * Checks that the interface language follows the system's primary language, with the low byte of
 * the language ID giving Portuguese or Spanish and anything else giving English. nativeText
 * returns the text for a key in that language, and an empty string for an unknown key.
 */
#include "agent/lang.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_system_info.h"

namespace {

// Each pair of IDs differs only in the high, regional bits and still gives the same language.
TEST(Lang, PrimaryLanguageChoosesTheTexts) {
  struct Case {
    std::uint16_t langID;
    const char* lang;
    const char* open;
    const char* close;
  };
  const Case cases[] = {
      {0x0416, "pt", "Abrir Brevanta Remote", "Fechar"},  // Portuguese (Brazil)
      {0x0816, "pt", "Abrir Brevanta Remote", "Fechar"},  // Portuguese (Portugal)
      {0x0C0A, "es", "Abrir Brevanta Remote", "Cerrar"},  // Spanish (Spain)
      {0x080A, "es", "Abrir Brevanta Remote", "Cerrar"},  // Spanish (Mexico)
      {0x0407, "en", "Open Brevanta Remote", "Close"},    // German
      {0x040C, "en", "Open Brevanta Remote", "Close"},    // French
      {0x0409, "en", "Open Brevanta Remote", "Close"},    // English (US)
  };
  platform::FakeSystemInfo sys;
  for (const Case& c : cases) {
    sys.langID = c.langID;
    EXPECT_EQ(brevanta::uiLang(sys), c.lang) << std::hex << c.langID;
    EXPECT_EQ(brevanta::nativeText("trayOpen", sys), c.open);
    EXPECT_EQ(brevanta::nativeText("trayClose", sys), c.close);
  }
}

TEST(Lang, EveryKeyHasItsTextAndUnknownKeysAreEmpty) {
  platform::FakeSystemInfo sys;
  sys.langID = 0x0409;
  EXPECT_EQ(brevanta::nativeText("approveTitle", sys), "Brevanta Remote: access request");
  EXPECT_EQ(brevanta::nativeText("installFail", sys), "Could not install: ");
  sys.langID = 0x0C0A;
  EXPECT_EQ(brevanta::nativeText("removeFail", sys), "No se pudo quitar: ");
  sys.langID = 0x0416;
  EXPECT_EQ(brevanta::nativeText("updated", sys), "Brevanta Remote atualizado.");
  EXPECT_TRUE(brevanta::nativeText("approve", sys).starts_with("Alguém digitou o ID e a senha deste computador"));
  // Each listed key must have a non-empty text in Portuguese.
  for (const char* key : {"approve", "approveTitle", "installFail", "removeFail", "removed", "updated", "askUpdate",
                          "alreadyInstalled", "needAdmin", "installed", "trayOpen", "trayClose"})
    EXPECT_FALSE(brevanta::nativeText(key, sys).empty()) << key;
  EXPECT_EQ(brevanta::nativeText("noSuchKey", sys), "");
}

}  // namespace
