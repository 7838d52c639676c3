/*
 * Plays the viewer side of a relay session for tests. join dials the relay's /viewer endpoint,
 * sends the join message and keeps the first reply in first_; authenticate finishes the password
 * exchange from it and sets channel_, the sealed channel every later sealed send and read needs.
 * All reads share incoming_, which each read overwrites. Uploads send pieces through queued writes
 * bounded by a window of unacknowledged bytes, and downloads open frames straight into the
 * caller's string; queued writes report failures and return frames through a shared QueuedWrites.
 */
#include "viewer/test_viewer.h"

#include <fmt/core.h>

#include <mutex>
#include <vector>

#include "util/bytes.h"

namespace viewer {

namespace {

// Each upload frame carries at most 256 KiB of file data.
constexpr std::size_t uploadPiece = 262144;
constexpr std::chrono::seconds transferSilence{30};  // the longest pause of a transfer's peer
constexpr std::chrono::seconds writeTimeout{5};
// Written frames kept to seal later ones into: as many as an upload window holds.
constexpr std::size_t spareFrames = 16;

// Views the same bytes without copying, so the span is valid only while s is.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

std::string_view textOf(std::span<const std::uint8_t> b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// Strips trailing slashes so appending "/viewer" yields one slash; a base ending in two slashes
// loses both.
std::string trimmed(std::string relay) {
  while (relay.ends_with("/")) relay.pop_back();
  return relay;
}

wire::Message typedAction(const char* type, const char* action) {
  wire::Message m;
  m.Type = type;
  m.Action = action;
  return m;
}

}  // namespace

// What the writes queued without waiting give back on the connection's thread: the first
// failure, and their frames' memory.
struct TestViewer::QueuedWrites {
  std::mutex m;
  // Only the first failure is kept, so later ones do not hide its cause.
  util::Error failure;
  // Frames returned after writing, reused by queueSealed so their buffers need not be allocated
  // again.
  std::vector<util::Bytes> spares;
};

// The write callback holds its own reference to queued_, so the record stays valid for it whatever
// happens to the viewer.
TestViewer::TestViewer(std::shared_ptr<net::WsConnection> conn, std::string agentID)
    : conn_(std::move(conn)), agentID_(std::move(agentID)), queued_(std::make_shared<QueuedWrites>()) {}

util::Result<std::unique_ptr<TestViewer>> TestViewer::join(const std::string& relayURL, const std::string& agentID,
                                                           const std::string& token) {
  auto conn = net::dial(trimmed(relayURL) + "/viewer", {}, net::DialOptions{std::chrono::seconds(10), 64 << 20});
  if (!conn) return conn.error();
  wire::Message join;
  join.Type = "join";
  join.ID = agentID;
  join.Token = token;
  // The join goes out as an unsealed text frame, since no session keys exist yet.
  if (util::Error e = (*conn)->write(false, wire::Marshal(join), writeTimeout)) return e;
  std::unique_ptr<TestViewer> v(new TestViewer(*conn, agentID));
  auto first = v->readControl();
  if (!first) return first.error();
  // An error reply ends the join; any other first reply is kept for authenticate.
  if (first->Type == "error") return util::Error(first->Error);
  v->first_ = *first;
  return v;
}

// Each read overwrites incoming_, so data from the previous read must be used or copied before the
// next.
util::Error TestViewer::readNext(std::chrono::milliseconds timeout) { return conn_->read(incoming_, timeout); }

util::Result<wire::Message> TestViewer::readControl(std::chrono::milliseconds timeout) {
  for (;;) {
    if (util::Error e = readNext(timeout)) return e;
    // Binary frames that arrive before a control message are skipped.
    if (incoming_.binary) continue;
    auto m = wire::Unmarshal(incoming_.data);
    if (!m) return util::Error("mensagem ilegível: " + incoming_.data);
    return *m;
  }
}

util::Error TestViewer::authenticate(const std::string& password, std::chrono::milliseconds timeout) {
  // Uses the reply join kept, if any, and clears it so a later call reads a fresh message.
  auto pake = first_ ? util::Result<wire::Message>(*first_) : readControl(timeout);
  first_.reset();
  if (!pake) return pake.error();
  if (pake->Type == "denied") return util::Error("denied: " + pake->Error);
  if (pake->Type != "pake") return util::Error("esperado pake, veio " + pake->Type);
  auto sid = util::decodeBase64(pake->Sid);
  auto agentY = util::decodeBase64(pake->Pub);
  if (!sid || !agentY) return util::Error("pake ilegível");

  secure::Party party = secure::NewParty(agentID_, password, *sid);
  auto keys = party.Finish(*agentY, *agentY, party.Y());
  if (!keys) return keys.error();
  wire::Message answer;
  answer.Type = "pake";
  answer.Pub = util::encodeBase64(party.Y());
  answer.Confirm = util::encodeBase64(keys->ConfirmViewer());
  if (util::Error e = conn_->write(false, wire::Marshal(answer), timeout)) return e;

  // The agent must answer auth_ok and then pake_ok carrying its confirmation tag, in that order.
  auto verdict = readControl(timeout);
  if (!verdict) return verdict.error();
  if (verdict->Type != "auth_ok") return util::Error(verdict->Type);
  auto ok = readControl(timeout);
  if (!ok) return ok.error();
  auto tag = util::decodeBase64(ok->Confirm);
  // channel_ is set only after the agent's tag passes CheckAgent.
  if (ok->Type != "pake_ok" || !tag || !keys->CheckAgent(*tag)) return util::Error("pake_ok inválido");
  channel_.emplace(keys->ViewerChannel());
  return {};
}

util::Result<TestViewer::Incoming> TestViewer::next(std::chrono::milliseconds timeout) {
  if (util::Error e = readNext(timeout)) return e;
  Incoming in;
  // Text frames are control messages and need no session; binary frames are sealed and need
  // channel_.
  if (!incoming_.binary) {
    auto m = wire::Unmarshal(incoming_.data);
    if (!m) return util::Error("mensagem ilegível: " + incoming_.data);
    in.control = *m;
    return in;
  }
  if (!channel_) return util::Error("quadro selado sem sessão");
  auto opened = channel_->Open(bytesOf(incoming_.data));
  if (!opened) return opened.error();
  in.sealed = std::move(*opened);
  return in;
}

util::Result<secure::Opened> TestViewer::readSealed(std::chrono::milliseconds timeout) {
  if (!channel_) return util::Error("sem sessão");
  for (;;) {
    if (util::Error e = readNext(timeout)) return e;
    // Control messages that arrive meanwhile are dropped.
    if (incoming_.binary) return channel_->Open(bytesOf(incoming_.data));
  }
}

// Does not check for a session, so authenticate must have succeeded first.
util::Bytes TestViewer::sealOnly(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  return channel_->Seal(kind, payload);
}

util::Error TestViewer::sendSealed(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  if (!channel_) return util::Error("sem sessão");
  util::Bytes frame = channel_->Seal(kind, payload);
  return sendRaw(true, textOf(frame));
}

util::Error TestViewer::sendJSON(const wire::Message& m) {
  std::string json = wire::Marshal(m);
  return sendSealed(secure::KindJSON, util::toBytes(json));
}

util::Error TestViewer::queueSealed(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  if (!channel_) return util::Error("sem sessão");
  util::Bytes frame;
  {
    std::lock_guard g(queued_->m);
    // After one queued write fails, each later call returns that failure without queuing.
    if (queued_->failure) return queued_->failure;
    if (!queued_->spares.empty()) {
      frame = std::move(queued_->spares.back());
      queued_->spares.pop_back();
    }
  }
  // Seals into a reused frame when one is spare, otherwise into an empty one.
  channel_->Seal(kind, payload, frame);
  // Writes keep the order of the calls, queued or not.
  conn_->enqueue(true, std::move(frame), writeTimeout, [queued = queued_](const util::Error& e, util::Bytes written) {
    std::lock_guard g(queued->m);
    if (e && !queued->failure) queued->failure = e;
    // At most spareFrames buffers are kept; a written frame beyond that is freed.
    if (queued->spares.size() < spareFrames) queued->spares.push_back(std::move(written));
  });
  return {};
}

util::Error TestViewer::queueJSON(const wire::Message& m) {
  std::string json = wire::Marshal(m);
  return queueSealed(secure::KindJSON, bytesOf(json));
}

util::Result<wire::Message> TestViewer::nextOfType(const std::string& type) {
  for (;;) {
    // Each frame must arrive within transferSilence, 30 seconds, or the wait fails; non-JSON
    // frames and messages of other types are skipped.
    auto f = readSealed(transferSilence);
    if (!f) return f.error();
    if (f->kind != secure::KindJSON) continue;
    auto m = wire::Unmarshal(textOf(f->payload));
    if (m && m->Type == type) return *m;
  }
}

util::Result<wire::Message> TestViewer::upload(const std::string& name, std::string_view data, std::int64_t window) {
  wire::Message begin = typedAction("file", "begin");
  begin.Name = name;
  begin.Size = static_cast<std::int64_t>(data.size());
  if (util::Error e = sendJSON(begin)) return e;
  auto ready = nextOfType("file");
  if (!ready) return ready.error();
  // The agent replies ready before any data is sent; any other action ends the upload with its
  // error.
  if (ready->Action != "ready") return util::Error(ready->Action + ": " + ready->Error);

  std::int64_t sent = 0, acked = 0;
  auto awaitAck = [&]() -> util::Error {
    auto m = nextOfType("file");
    if (!m) return m.error();
    if (m->Action != "ack") return util::Error(m->Action + ": " + m->Error);
    // acked is the total the agent reports received, not an increment.
    acked = m->Size;
    return {};
  };
  while (sent < static_cast<std::int64_t>(data.size())) {
    // With a window of 1 MiB and 256 KiB pieces, four pieces go out before the first ack is
    // awaited.
    while (sent - acked >= window)
      if (util::Error e = awaitAck()) return e;
    // substr clamps the last piece: 600000 bytes go as 262144, 262144 and 75712.
    std::string_view piece = data.substr(static_cast<std::size_t>(sent), uploadPiece);
    if (util::Error e = queueSealed(secure::KindFile, bytesOf(piece))) return e;
    sent += static_cast<std::int64_t>(piece.size());
  }
  // Every byte is acknowledged before end is sent, so end reaches the agent after the last piece.
  while (acked < sent)
    if (util::Error e = awaitAck()) return e;
  if (util::Error e = sendJSON(typedAction("file", "end"))) return e;
  auto done = nextOfType("file");
  if (!done) return done.error();
  if (done->Action != "done") return util::Error(done->Action + ": " + done->Error);
  return *done;
}

util::Result<std::string> TestViewer::download(const std::string& path) {
  std::string data;
  // Collects into a new string through the overload below.
  if (util::Error e = download(path, data)) return e;
  return data;
}

util::Error TestViewer::download(const std::string& path, std::string& data) {
  wire::Message get = typedAction("download", "get");
  get.Text = path;
  if (util::Error e = sendJSON(get)) return e;
  auto begin = nextOfType("download");
  if (!begin) return begin.error();
  if (begin->Action != "begin") return util::Error(begin->Action + ": " + begin->Error);

  const auto announced = static_cast<std::size_t>(begin->Size);
  // clear keeps the capacity, so a string reused across downloads needs no new allocation.
  data.clear();
  if (data.capacity() < announced) data.reserve(announced);  // a smaller reserve would shrink it
  for (;;) {
    if (util::Error e = readNext(transferSilence)) return e;
    if (!incoming_.binary) continue;
    auto frame = std::span(reinterpret_cast<std::uint8_t*>(incoming_.data.data()), incoming_.data.size());
    // A frame shorter than the seal's overhead can hold no payload.
    if (frame.size() < secure::frameOverhead) return secure::ErrOrder;
    const std::size_t at = data.size();
    const std::size_t n = frame.size() - secure::frameOverhead;
    // Where `data` has room, a frame opens straight into its place there and anything but a piece
    // is taken back out; elsewhere it opens in place, so `data` never grows past what was reserved.
    const bool intoData = data.capacity() - at >= n;
    if (intoData) data.resize(at + n);
    auto opened = intoData ? std::span(reinterpret_cast<std::uint8_t*>(data.data()) + at, n)
                           : frame.subspan(secure::payloadOffset, n);
    // Open writes the payload into opened and returns its kind.
    auto kind = channel_->Open(frame, opened);
    if (!kind) return kind.error();
    if (*kind == secure::KindFile) {
      // Opened in place inside incoming_, so the piece is copied out before the next read
      // overwrites it.
      if (!intoData) data.append(textOf(opened));
      wire::Message ack = typedAction("download", "ack");
      // The ack carries the running total of bytes received.
      ack.Size = static_cast<std::int64_t>(data.size());
      // Acks are queued, not awaited, so reading goes on while they are written.
      if (util::Error e = queueJSON(ack)) return e;
      continue;
    }
    auto m = *kind == secure::KindJSON ? wire::Unmarshal(textOf(opened)) : std::nullopt;
    // Anything but a file piece is taken back out of data, restoring its size.
    if (intoData) data.resize(at);
    // Non-JSON frames and messages of other types are skipped.
    if (!m || m->Type != "download") continue;
    if (m->Action != "end") return util::Error(m->Action + ": " + m->Error);
    // The size in the end message must equal the bytes collected.
    if (m->Size != static_cast<std::int64_t>(data.size())) return util::Error("tamanho diferente do anunciado");
    return {};
  }
}

util::Error TestViewer::sendRaw(bool binary, std::string_view data) {
  // Each direct write waits up to writeTimeout, 5 seconds, on the calling thread.
  return conn_->write(binary, data, writeTimeout);
}

}  // namespace viewer
