/*
 * Tests wire::Marshal and wire::Unmarshal on wire::Message. Writing puts keys in a fixed order
 * with no white space, leaves out zero-valued fields except type, escapes HTML characters, U+2028
 * and control bytes, and replaces invalid UTF-8. Reading matches keys without regard to case,
 * skips unknown keys, treats null as absent, and accepts the full 64-bit integer range. It rejects
 * the whole message on any type mismatch, non-object, trailing value or nesting past a depth
 * bound. Hostile inputs must be read in linear time.
 */
#include "wire/message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Every field gets a non-zero value, so Marshal's omission of zero values drops none of them and
// the round trip compares every field.
wire::Message everyField() {
  wire::Message m;
  m.Type = "status";
  m.ID = "123456789012";
  m.Code = "0123456789abcdef0123456789abcdef";
  m.AccessKey = "ak";
  m.Action = "move";
  m.Key = "KeyA";
  // Quotes, a newline, HTML characters and a non-ASCII letter must all be escaped on the way out
  // and come back as the same bytes.
  m.Text = "olá\"mundo\"\n<b>&</b>";
  m.X = -5;
  m.Y = 7;
  m.Delta = -120;
  m.Width = 1920;
  m.Height = 1080;
  m.Platform = "windows";
  m.Connected = true;
  m.Configured = true;
  m.Relay = "wss://relay.example";
  m.Error = "falha";
  m.Sid = "c2lk";
  m.Pub = "cHVi";
  m.Confirm = "Y29uZg==";
  m.Token = "tok";
  m.Name = "pc";
  m.Caps = {"ack", "file"};
  // 2^53 is 9007199254740992 and this is one more, which a double cannot hold (it rounds to 2^53),
  // so a reader that goes through double fails the equality at the end.
  m.Size = 9007199254740993;  // above 2^53: must survive as an integer
  m.Installed = true;
  m.CanInstall = true;
  m.Unattended = true;
  m.Trusted = true;
  m.Fp = {"mac:00", "uuid:11"};
  m.Version = "0.8.10";
  m.Monitors = 2;
  m.Monitor = 1;
  m.Remaining = 3;
  m.URL = "https://x/";
  return m;
}

TEST(Message, EveryFieldRoundTripsInTableOrder) {
  wire::Message m = everyField();
  std::string json = wire::Marshal(m);
  // The order keys must appear in, one entry per field set in everyField.
  const char* keys[] = {"type",     "id",        "code",      "accessKey", "action",     "key",       "text",
                        "x",        "y",         "delta",     "width",     "height",     "platform",  "connected",
                        "configured", "relay",   "error",     "sid",       "pub",        "confirm",   "token",
                        "name",     "caps",      "size",      "installed", "canInstall", "unattended", "trusted",
                        "fp",       "version",   "monitors",  "monitor",   "remaining",  "url"};
  std::size_t last = 0;
  for (const char* k : keys) {
    // Searching for the quoted key plus a colon finds the key itself and not the same word inside
    // a string value.
    auto at = json.find("\"" + std::string(k) + "\":");
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_GE(at, last) << k << " out of order";
    last = at;
  }
  // No value here contains a space or tab, and the newline in Text must be written as an escape,
  // so any hit is formatting.
  EXPECT_EQ(json.find_first_of(" \n\t"), std::string::npos) << "no white space outside strings";
  auto back = wire::Unmarshal(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

TEST(Message, ZeroValuesAreLeftOutButTypeAlwaysStays) {
  // Even an all-default message keeps "type", here as an empty string.
  EXPECT_EQ(wire::Marshal(wire::Message{}), R"({"type":""})");
  wire::Message m;
  m.Type = "register";
  m.ID = "1";
  // Assigning a zero value explicitly changes nothing: omission depends on the value, not on
  // whether the field was set.
  m.Installed = false;
  m.Caps = {};
  m.X = 0;
  EXPECT_EQ(wire::Marshal(m), R"({"type":"register","id":"1"})");
}

TEST(Message, HtmlCharactersAndLineSeparatorsAreEscaped) {
  wire::Message m;
  m.Type = "chat";
  m.Text = "<a&b>\xe2\x80\xa8\x01";
  EXPECT_EQ(wire::Marshal(m), R"({"type":"chat","text":"\u003ca\u0026b\u003e\u2028\u0001"})");
}

TEST(Message, InvalidUtf8IsReplacedWhenWritten) {
  wire::Message m;
  m.Type = "x";
  // The literal is split because "\xffb" would be read as one hex escape taking the b with it.
  m.Name = "a\xff"
           "b";
  // 0xff cannot start a UTF-8 sequence, so it becomes U+FFFD while the letters around it stay.
  EXPECT_EQ(wire::Marshal(m), R"({"type":"x","name":"a\ufffdb"})");
}

TEST(Message, KeysMatchWithoutRegardToCaseAndInAnyOrder) {
  // Type is not first, keys come in upper and mixed case, and an unknown key holds an array that
  // must be skipped.
  auto m = wire::Unmarshal(R"({"TRUSTED":true,"Type":"viewer_joined","ACCESSKEY":"k","unknown":[1,2],"X":3})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Type, "viewer_joined");
  EXPECT_TRUE(m->Trusted);
  EXPECT_EQ(m->AccessKey, "k");
  EXPECT_EQ(m->X, 3);
}

TEST(Message, AbsentKeysAndNullsLeaveZeroValues) {
  // A null is read like an absent key: the field keeps its zero value and no type error follows.
  auto m = wire::Unmarshal(R"({"type":"viewer_joined","trusted":null,"caps":null})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->Trusted);
  EXPECT_TRUE(m->Caps.empty());
  EXPECT_EQ(m->Size, 0);
}

TEST(Message, AWrongTypeOrANonObjectRejectsTheWholeMessage) {
  const char* bad[] = {
      R"({"type":"input","x":"12"})",       // string where an integer belongs
      R"({"type":"input","x":1.5})",        // fraction
      R"({"type":"input","x":1e3})",        // exponent
      R"({"type":"input","x":9223372036854775808})",  // beyond 64 bits
      R"({"type":5})",                      // number where a string belongs
      R"({"type":"x","trusted":"true"})",   // string where a boolean belongs
      R"({"type":"x","caps":"ack"})",       // string where a list belongs
      R"({"type":"x","fp":["a",1]})",       // a list item of the wrong type
      R"(["type","x"])",                    // not an object
      R"("register")",
      R"(null)",
      R"({"type":"x"} {"type":"y"})",       // two values
      R"({"type":"x")",                     // unfinished
      "",
  };
  // Each text must fail as a whole, with no partially filled message returned.
  for (const char* text : bad) EXPECT_FALSE(wire::Unmarshal(text)) << text;
}

TEST(Message, LargestIntegersAreRead) {
  // The exact bounds of int64, read without overflow on either side.
  auto m = wire::Unmarshal(R"({"type":"x","size":9223372036854775807,"delta":-9223372036854775808})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Size, INT64_MAX);
  EXPECT_EQ(m->Delta, INT64_MIN);
}

TEST(Message, UnknownKeysMayHoldNestedValuesWithinTheDepthBound) {
  auto m = wire::Unmarshal(R"({"type":"x","extra":{"a":[1,{"b":[true,null]}]},"text":"t"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Type, "x");
  EXPECT_EQ(m->Text, "t");
  // Depth five in the accepted text above passes, while forty arrays inside the outer object
  // exceed the bound even though the arrays are unknown and balanced.
  EXPECT_FALSE(wire::Unmarshal(R"({"type":"x","extra":)" + std::string(40, '[') + std::string(40, ']') + "}"));
}

// Texts a hostile peer may send: each is read in time linear in its size, without building what
// no field wants. A reader that builds every key, or every level, takes minutes or gigabytes here.
TEST(Message, HostileTextsCostLinearTime) {
  std::string manyKeys = R"({"type":"x")";
  // 200000 unknown keys before "text", so each must be skipped without being stored for the last
  // key still to be read.
  for (int i = 0; i < 200000; ++i) manyKeys += ",\"k" + std::to_string(i) + "\":0";
  manyKeys += R"(,"text":"last"})";
  std::string nestedObjects;
  // Never closed, so this input can only be rejected, and it must be rejected without building
  // 100000 levels.
  for (int i = 0; i < 100000; ++i) nestedObjects += R"({"a":)";
  // 4 << 20 is 4194304 characters.
  const std::string longText(4 << 20, 'a');

  struct Case {
    std::string name;
    std::string input;
    std::optional<std::string> text;  // the message's "text" when it decodes
  } cases[] = {
      {"many keys", manyKeys, "last"},
      {"deep", std::string(2000000, '['), std::nullopt},
      {"deep, closed", std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
      {"deep inside a known key", R"({"fp":)" + std::string(100000, '['), std::nullopt},
      {"deep inside an unknown key", R"({"type":"x","other":)" + std::string(100000, '['), std::nullopt},
      {"objects deep inside an unknown key", R"({"type":"x","o":)" + nestedObjects, std::nullopt},
      {"long string", R"({"type":"clipboard","text":")" + longText + R"("})", longText},
  };
  // Every deep case is rejected at the depth bound, and only the many-keys and long-string cases
  // decode.
  for (const Case& c : cases) {
    auto m = wire::Unmarshal(c.input);
    // An absent expected text means the input must be rejected, so the two presences must agree.
    ASSERT_EQ(m.has_value(), c.text.has_value()) << c.name;
    if (m) {
      EXPECT_EQ(m->Text, *c.text) << c.name;
    }
  }
}

}  // namespace
