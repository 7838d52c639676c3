#pragma once
// One admitted viewer: its sealed channel and everything it does on this computer. The session
// owns its tasks (the stream, the clipboard loop, the input, file, browsing and download tasks);
// the relay's reader only opens frames and hands them on. Ending the viewer is closing the
// session: every task is stopped and joined, and input the viewer held is released, before the
// next viewer's session may start.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "agent/clipboard.h"
#include "agent/download.h"
#include "agent/file_receiver.h"
#include "agent/fs.h"
#include "agent/input.h"
#include "agent/outbox.h"
#include "agent/screen_stream.h"
#include "agent/stream.h"
#include "platform/clipboard.h"
#include "platform/system_info.h"
#include "secure/channel.h"
#include "util/buffer_pool.h"
#include "util/clock.h"
#include "util/serial_worker.h"

namespace brevanta {

// This computer's desktop as a session uses it; a missing piece is a feature the session goes
// without (a link tested alone has none).
struct Desktop {
  FrameSource* frames = nullptr;
  InputSink* input = nullptr;
  platform::Clipboard* clipboard = nullptr;
};

// What a session tells the agent.
class SessionHost : public StreamReport {
 public:
  virtual void fileReceived(const std::string& name) = 0;
  virtual void chatFromTechnician(std::string_view text) = 0;
};

struct SessionContext {
  util::Clock& clock;
  platform::SystemInfo& sys;
  SessionHost& host;
  FileReceiver::FolderLookup receiveFolder;
};

class ViewerSession {
 public:
  ViewerSession(std::shared_ptr<secure::Channel> channel, std::shared_ptr<Outbox> outbox, const Desktop& desktop,
                const SessionContext& context);
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  // Opens one frame from the viewer and hands it on; false when it does not open: the viewer must go.
  bool onSealed(std::span<const std::uint8_t> frame);
  Sender& sender() { return sender_; }
  // Stops every task and waits for it, then releases the viewer's input; later frames are
  // dropped and later sends refused. Never called from one of the session's own tasks.
  void close();

 private:
  // Seals with this session's channel; refuses once the session is closed.
  class ChannelSender final : public Sender {
   public:
    ChannelSender(std::shared_ptr<secure::Channel> channel, std::shared_ptr<Outbox> outbox)
        : channel_(std::move(channel)), outbox_(std::move(outbox)) {}
    util::Error sendUrgent(std::uint8_t kind, std::span<const std::uint8_t> payload) override;
    util::Error sendBulk(std::span<const SealedPart> parts, std::stop_token stop) override;
    void close();

   private:
    const std::shared_ptr<secure::Channel> channel_;
    const std::shared_ptr<Outbox> outbox_;
    std::atomic<bool> closed_{false};
  };

  void route(const wire::Message& m);

  const std::shared_ptr<secure::Channel> channel_;  // opened here, on the reader's task only
  const Desktop desktop_;
  SessionHost& host_;
  std::stop_source stop_;
  ChannelSender sender_;
  std::optional<ScreenStream> stream_;
  std::optional<ClipboardSync> clipboard_;
  std::optional<FileReceiver> files_;
  std::optional<FileBrowser> browser_;
  std::optional<Download> download_;

  // File pieces waiting for the disk before the reader waits too: the relay then holds the rest.
  static constexpr std::size_t filePiecesQueued = 8 << 20;
  // Opened file pieces come back here once written, to open later pieces into.
  static constexpr std::size_t pooledPayloadMin = 64 << 10;
  util::BufferPool<util::Bytes> payloads_{filePiecesQueued + (1 << 20), pooledPayloadMin, 1 << 20};

  std::mutex routeMu_;  // one frame at a time, and none once closed
  bool closed_ = false;
  util::SerialWorker inputTask_;
  util::SerialWorker fileTask_;
  util::SerialWorker browseTask_;
  std::jthread streamTask_;
  std::jthread clipboardTask_;
};

}  // namespace brevanta
