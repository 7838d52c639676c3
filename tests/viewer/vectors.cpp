// Fixed-input values of the agent's own exchange, channel and JSON, printed as one JSON document
// for the browser viewer's modules to be checked against (viewer_crypto.test.mjs): the generator,
// both elements, the transcript, the four keys, both confirmation tags, frames sealed each way and
// marshalled messages. Both roles are run, and the program fails if they disagree.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "secure/channel.h"
#include "secure/cpace.h"
#include "util/bytes.h"
#include "wire/message.h"

namespace {

using nlohmann::json;

// Lowercase or uppercase follows util::toHex, and the browser-side checks compare against this
// text.
std::string hex(std::span<const std::uint8_t> b) { return util::toHex(b); }

// Gives fixed 64 bytes per seed, where the squared term keeps the step between bytes irregular.
// For example, seed 2 and i 3 give 62 + 21 + 9 = 92.
std::array<std::uint8_t, 64> pattern64(unsigned seed) {
  std::array<std::uint8_t, 64> out{};
  for (unsigned i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i * i) % 13);
  return out;
}

// Gives n bytes stepping by 13 from the seed and wrapping at 256: seed 5 gives 5, 18, 31 and so
// on.
util::Bytes pattern(std::size_t n, unsigned seed) {
  util::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 13);
  return out;
}

// One exchange's inputs: the identifier and password, and seeds for the session id and for each
// role's 64 wide bytes.
struct Case {
  std::string id, password;
  unsigned sidSeed, agentSeed, viewerSeed;
};

// Any failure ends the program with status 1 before the JSON document is printed.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "vectors: %s\n", what);
  std::exit(1);
}

// Runs both roles from the same id, password and sid with fixed wide bytes, so every printed value
// is reproducible. Each side's Finish gets the peer's element, then both elements in agent, viewer
// order. Agreement is checked by each side accepting the other's confirmation tag.
json exchange(const Case& c, std::optional<secure::Keys>& keysOut) {
  util::Bytes sid = pattern(secure::sidSize, c.sidSeed);
  auto wideA = pattern64(c.agentSeed), wideV = pattern64(c.viewerSeed);
  secure::Party agent = secure::NewPartyFromWide(c.id, c.password, sid, wideA);
  secure::Party viewer = secure::NewPartyFromWide(c.id, c.password, sid, wideV);
  auto agentKeys = agent.Finish(viewer.Y(), agent.Y(), viewer.Y());
  auto viewerKeys = viewer.Finish(agent.Y(), agent.Y(), viewer.Y());
  if (!agentKeys || !viewerKeys) fail("the exchange failed");
  if (!agentKeys->CheckViewer(viewerKeys->ConfirmViewer()) || !viewerKeys->CheckAgent(agentKeys->ConfirmAgent()))
    fail("the roles disagree");
  // The generator is recomputed from the inputs only so that it can be printed.
  auto g = secure::generator(c.id, c.password, sid);
  // Every key value printed comes from the viewer's keys, which the agent's keys have just matched
  // through the confirmation tags.
  json out{
      {"id", c.id},
      {"password", c.password},
      {"sid", hex(sid)},
      {"wideAgent", hex(wideA)},
      {"wideViewer", hex(wideV)},
      {"generator", hex(g)},
      {"agentY", hex(agent.Y())},
      {"viewerY", hex(viewer.Y())},
      {"transcript", hex(viewerKeys->transcript)},
      {"a2v", hex(viewerKeys->a2v)},
      {"v2a", hex(viewerKeys->v2a)},
      {"confirmA", hex(viewerKeys->confirmA)},
      {"confirmV", hex(viewerKeys->confirmV)},
      {"tagAgent", hex(viewerKeys->ConfirmAgent())},
      {"tagViewer", hex(viewerKeys->ConfirmViewer())},
  };
  // The keys are moved out for sealing frames, after their hex is already in the JSON.
  keysOut = std::move(*viewerKeys);
  return out;
}

// Seals each payload in turn on one channel, so the listed order fixes each frame's place in that
// channel's sequence.
json frames(secure::Channel& channel, const std::vector<std::pair<std::uint8_t, util::Bytes>>& items) {
  json out = json::array();
  for (const auto& [kind, payload] : items) {
    util::Bytes frame = channel.Seal(kind, payload);
    out.push_back({{"kind", kind}, {"payload", hex(payload)}, {"frame", hex(frame)}});
  }
  return out;
}

// A message with only its type set; every other field keeps its default.
wire::Message typed(const char* type) {
  wire::Message m;
  m.Type = type;
  return m;
}

}  // namespace

int main() {
  const Case cases[] = {
      {"123456789012", "48213577", 1, 2, 3},
      {"000000000001", "senha ✓ <&> çã", 40, 50, 60},
      {"987654321098", "", 7, 8, 9},
  };
  json doc;
  doc["exchanges"] = json::array();
  std::optional<secure::Keys> keys;
  // keys is overwritten by each exchange, so only the first exchange's keys are kept, for sealing
  // frames below.
  std::optional<secure::Keys> first;
  for (const Case& c : cases) {
    doc["exchanges"].push_back(exchange(c, keys));
    if (!first) first = std::move(keys);
  }

  // Frames of the first exchange's keys, as each side seals them, from counter 0.
  const std::vector<std::pair<std::uint8_t, util::Bytes>> fromViewer{
      {secure::KindJSON, util::toBytes(R"({"type":"ack"})")},
      {secure::KindFile, pattern(300, 5)},
      {secure::KindJSON, {}},
      {secure::KindFile, pattern(1, 9)},
  };
  // Beside the JSON messages, the agent's frames include a 5000-byte screen payload and a file
  // chunk of the 17 bytes the end notice announces.
  const std::vector<std::pair<std::uint8_t, util::Bytes>> fromAgent{
      {secure::KindJSON, util::toBytes(R"({"type":"screen","width":1280,"height":800,"monitors":1})")},
      {secure::KindFrame, pattern(5000, 1)},
      {secure::KindFile, pattern(17, 3)},
      {secure::KindJSON, util::toBytes(R"({"action":"end","size":17,"type":"download"})")},
  };
  // Each direction gets its own channel made from the first exchange's keys.
  secure::Channel viewerSide = first->ViewerChannel();
  secure::Channel agentSide = first->AgentChannel();
  doc["viewerToAgent"] = frames(viewerSide, fromViewer);
  doc["agentToViewer"] = frames(agentSide, fromAgent);

  // Messages as the agent writes them.
  std::vector<wire::Message> messages;
  {
    // m is reset with typed before each message, so no field carries over from the message before.
    wire::Message m = typed("input");
    m.Action = "move";
    m.X = 640;
    m.Y = 0;
    messages.push_back(m);
    m = typed("input");
    m.Action = "wheel";
    m.Delta = -240;
    m.X = 3;
    m.Y = 4;
    messages.push_back(m);
    m = typed("input");
    m.Action = "keydown";
    m.Key = "ShiftLeft";
    messages.push_back(m);
    m = typed("chat");
    // The text mixes HTML characters, quotes, a backslash, control characters, U+2028 and an
    // emoji, so the vectors fix how Marshal escapes each.
    m.Text = "olá <b>&</b> \"aspas\" \\ \n\t\x01 \u2028 😀";
    messages.push_back(m);
    m = typed("join");
    m.ID = "123456789012";
    m.Token = "tok";
    messages.push_back(m);
    m = typed("screen");
    m.Platform = "linux";
    m.Width = 1280;
    m.Height = 800;
    m.Caps = {"clipboard", "files"};
    m.Monitors = 2;
    m.Monitor = 1;
    messages.push_back(m);
    m = typed("file");
    m.Action = "begin";
    m.Name = "relatório.txt";
    // Five billion exceeds 32 bits, so this value shows whether the size keeps its full width.
    m.Size = 5000000000;
    messages.push_back(m);
    m = typed("viewer_joined");
    m.Trusted = true;
    messages.push_back(m);
    // A message with an empty type records how a bare message is marshalled.
    messages.push_back(typed(""));
  }
  doc["messages"] = json::array();
  for (const wire::Message& m : messages) doc["messages"].push_back(wire::Marshal(m));

  // The whole document is printed to stdout as one value, indented by two spaces.
  std::puts(doc.dump(2).c_str());
  return 0;
}
