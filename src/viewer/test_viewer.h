#pragma once
// A technician's viewer for tests and benchmarks: joins an agent through the relay, proves the
// password with CPace in the viewer role, and speaks sealed frames.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "net/ws_client.h"
#include "secure/channel.h"
#include "secure/cpace.h"
#include "util/error.h"
#include "wire/message.h"

namespace viewer {

class TestViewer {
 public:
  // Connects to the relay's viewer path, asks for the agent `agentID` and waits for the first
  // answer; a relay refusal ("error") is returned as its text. `token` is the technician
  // credential that makes the relay vouch for this viewer.
  static util::Result<std::unique_ptr<TestViewer>> join(const std::string& relayURL, const std::string& agentID,
                                                        const std::string& token = "");

  // Waits for the agent's "pake", answers with this viewer's element and tag, and on "auth_ok"
  // checks the agent's "pake_ok" tag. The error is "auth_failed", "denied: <text>" or the failure.
  util::Error authenticate(const std::string& password, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // The next message of either kind: a relay text message, or a sealed frame opened.
  struct Incoming {
    std::optional<wire::Message> control;
    std::optional<secure::Opened> sealed;
  };
  util::Result<Incoming> next(std::chrono::milliseconds timeout = {});

  // The next text message from the relay.
  util::Result<wire::Message> readControl(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next sealed frame, opened; text messages met on the way are skipped.
  util::Result<secure::Opened> readSealed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  util::Error sendSealed(std::uint8_t kind, std::span<const std::uint8_t> payload);
  util::Error sendJSON(const wire::Message& m);  // sealed, kind 1
  util::Error sendRaw(bool binary, std::string_view data);
  // A frame sealed with the next counter but not sent, for tests that damage or reorder frames.
  util::Bytes sealOnly(std::uint8_t kind, std::span<const std::uint8_t> payload);

  // Sends `data` as the file `name` the way a technician's viewer does: "begin", pieces of
  // 256 KiB with at most `window` bytes the agent has not acknowledged yet, "end". The agent's
  // "done", or its "error" as the error. Pieces are sealed while earlier ones are being written.
  util::Result<wire::Message> upload(const std::string& name, std::string_view data, std::int64_t window = 4 << 20);
  // Fetches the agent's file `path` with "download" "get", acknowledging every piece; its bytes,
  // or the agent's "error" as the error. Pieces are opened straight into the result.
  util::Result<std::string> download(const std::string& path);
  // The same into `into`, whose memory is reused.
  util::Error download(const std::string& path, std::string& into);

 private:
  struct QueuedWrites;

  explicit TestViewer(std::shared_ptr<net::WsConnection> conn, std::string agentID);
  std::shared_ptr<net::WsConnection> conn_;
  std::string agentID_;
  std::optional<secure::Channel> channel_;
  std::optional<wire::Message> first_;  // the agent's "pake" or "denied"
  net::WsMessage incoming_;              // the last message read; its buffer is reused for the next
  std::shared_ptr<QueuedWrites> queued_;

  // The next message into incoming_.
  util::Error readNext(std::chrono::milliseconds timeout);
  // Seals and queues a message without waiting for it to be written; a failed earlier one is the error.
  util::Error queueSealed(std::uint8_t kind, std::span<const std::uint8_t> payload);
  util::Error queueJSON(const wire::Message& m);
  // The next sealed message of type `type`, skipping frames of other kinds and other types.
  util::Result<wire::Message> nextOfType(const std::string& type);
};

}  // namespace viewer
