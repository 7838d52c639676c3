// Sealed frames: every frame from the viewer is opened here in arrival order and handed to its
// feature; every frame to the viewer is sealed and written here.
#include "agent/agent.h"
#include "util/utf8.h"

namespace brevanta {

// The channel, screen size and admission are copied under mu and the lock is then released, so
// opening and routing run without holding it. Each frame is judged by the state at its arrival.
void agent::handleSealed(const std::string& raw) {
  std::shared_ptr<secure::Channel> ch;
  std::int64_t w = 0, h = 0;
  bool admitted = false;
  {
    std::lock_guard g(mu);
    ch = peer.channel;
    w = width;
    h = height;
    admitted = viewer;
  }
  if (!ch || !admitted) return;  // dropped unopened: no counter moves

  // A frame the channel cannot open is not just skipped: a kick goes out and the viewer is ended.
  auto opened = ch->Open(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  if (!opened) {
    wire::Message kick;
    kick.Type = "kick";
    sendJSON(kick);
    endViewer();
    return;
  }
  // File pieces skip JSON parsing and go straight to fileChunk as raw bytes.
  if (opened->kind == secure::KindFile) {
    fileChunk(opened->payload);
    return;
  }
  // Any other kind, and JSON that does not parse, is dropped without a reply.
  if (opened->kind != secure::KindJSON) return;
  auto m = wire::Unmarshal(std::string_view(reinterpret_cast<const char*>(opened->payload.data()), opened->payload.size()));
  if (!m) return;
  route(ch, *m, w, h);
}

void agent::route(const std::shared_ptr<secure::Channel>& opened, const wire::Message& m, std::int64_t w,
                  std::int64_t h) {
  if (m.Type == "ack") {
    std::lock_guard g(mu);
    // An ack counts only if the channel is still the one that opened the frame, so an ack from a
    // replaced session cannot confirm the new session's video.
    if (peer.channel == opened) {
      peer.acks = true;
      auto now = clock_.now();
      peer.video.confirm(now);
      hooks.frameAcked(now);
    }
  } else if (m.Type == "input") {
    hooks.input(m, w, h);
  } else if (m.Type == "clipboard") {
    std::shared_ptr<util::Chan<std::string>> clip;
    {
      std::lock_guard g(mu);
      clip = peer.clipIn;
    }
    // The clipboard limit counts code points, not bytes; text over the limit is dropped whole.
    if (clip && util::codePointCount(m.Text) <= maxClipboard) clip->offer(m.Text);
  } else if (m.Type == "monitor") {
    if (m.Monitor >= 0 && m.Monitor < hooks.monitorCount()) {
      hooks.selectMonitor(static_cast<int>(m.Monitor));
      std::lock_guard g(mu);
      peer.newMonitor = true;
    }
  } else if (m.Type == "file") {
    fileControl(m);
  } else if (m.Type == "fs" || m.Type == "download") {
    fsControl(m);
  } else if (m.Type == "chat") {
    chatFromTech(m.Text);
  }
}

util::Error agent::sendSealed(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  // writeMu covers both sealing and writing, so frames from concurrent callers reach the
  // connection in the order they were sealed.
  std::lock_guard w(writeMu);
  std::shared_ptr<net::WsConnection> c;
  std::shared_ptr<secure::Channel> ch;
  {
    std::lock_guard g(mu);
    c = conn;
    ch = peer.channel;
  }
  if (!c || !ch) return util::Error("sem sessão");
  util::Bytes frame = ch->Seal(kind, payload);
  util::Error e = c->write(true, std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()), writeTimeout);
  if (e) c->close();
  return e;
}

}  // namespace brevanta
