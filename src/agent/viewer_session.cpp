/*
 * Routes what one viewer sends to this computer's desktop. onSealed opens each frame under
 * routeMu_ and sends file pieces to the file task and JSON messages to route. route posts input,
 * file and listing work to serial workers, or calls the stream, clipboard, download and host
 * directly. The constructor starts the stream and clipboard threads only for the desktop pieces
 * that are present. close fires the stop source first, marks the session closed and refuses
 * further sends. It then stops and joins each task before resetting the download and file receiver
 * and releasing held input.
 */
#include "agent/viewer_session.h"

namespace brevanta {

namespace {
// Input messages waiting behind a text being typed.
constexpr std::size_t inputQueued = 4096;
// Returned by either send once close has set closed_, so a task still finishing gets an error
// instead of sealing more data.
const util::Error errNoSession("sem sessão");
}  // namespace

util::Error ViewerSession::ChannelSender::sendUrgent(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  if (closed_) return errNoSession;
  return outbox_->sendUrgent(*channel_, kind, payload);
}

util::Error ViewerSession::ChannelSender::sendBulk(std::span<const SealedPart> parts, std::stop_token stop) {
  if (closed_) return errNoSession;
  return outbox_->sendBulk(*channel_, parts, stop);
}

void ViewerSession::ChannelSender::close() { closed_ = true; }

ViewerSession::ViewerSession(std::shared_ptr<secure::Channel> channel, std::shared_ptr<Outbox> outbox,
                             const Desktop& desktop, const SessionContext& context)
    : channel_(channel),
      desktop_(desktop),
      host_(context.host),
      sender_(std::move(channel), std::move(outbox)),
      files_(std::in_place, sender_, context.receiveFolder,
             [&host = context.host](const std::string& name) { host.fileReceived(name); }),
      browser_(std::in_place, sender_, context.sys),
      download_(std::in_place, sender_, context.clock),
      inputTask_(inputQueued),
      fileTask_(filePiecesQueued) {
  if (desktop_.frames) {
    desktop_.frames->selectMonitor(0);  // every viewer starts on the primary monitor
    stream_.emplace(*desktop_.frames, sender_, context.clock, context.host);
    streamTask_ = std::jthread([this, stop = stop_.get_token()] { stream_->run(stop); });
  }
  if (desktop_.clipboard) {
    clipboard_.emplace(*desktop_.clipboard, sender_);
    clipboardTask_ = std::jthread([this, stop = stop_.get_token()] { clipboard_->run(stop); });
  }
}

ViewerSession::~ViewerSession() { close(); }

void ViewerSession::close() {
  stop_.request_stop();  // wakes a reader waiting for room in the file task first
  {
    std::lock_guard g(routeMu_);
    // A second close, such as the destructor's after an explicit one, returns here without
    // stopping anything again.
    if (closed_) return;
    closed_ = true;
  }
  // Sends are refused before the tasks are stopped and joined, so any send those tasks make
  // meanwhile gets errNoSession instead of reaching the outbox.
  sender_.close();
  inputTask_.stop();
  fileTask_.stop();
  browseTask_.stop();
  if (streamTask_.joinable()) streamTask_.join();
  if (clipboardTask_.joinable()) clipboardTask_.join();
  // The download and file receiver are reset only after every task that calls them has been
  // stopped or joined.
  download_.reset();
  files_.reset();  // no ".part" stays behind
  if (desktop_.input) desktop_.input->releaseAllInput();
}

bool ViewerSession::onSealed(std::span<const std::uint8_t> frame) {
  std::lock_guard g(routeMu_);
  if (closed_) return true;  // dropped unopened: the session has ended
  // A frame shorter than the channel overhead cannot hold a sealed payload, and returning false
  // makes the reader drop the viewer.
  if (frame.size() < secure::frameOverhead) return false;
  // Frames of 64 KiB or more reuse a pooled buffer, and smaller ones get a fresh vector. For
  // example, a 100 KiB frame takes a pooled buffer resized to 100 KiB minus the overhead.
  util::Bytes payload = frame.size() >= pooledPayloadMin ? payloads_.take() : util::Bytes{};
  payload.resize(frame.size() - secure::frameOverhead);
  auto kind = channel_->Open(frame, payload);
  if (!kind) return false;
  if (*kind == secure::KindFile) {
    // The shared_ptr keeps the piece alive inside the posted task. Its size is the weight counted
    // against the file task's 8 MiB bound, so the reader waits for room once that much is pending.
    auto piece = std::make_shared<util::Bytes>(std::move(payload));
    std::size_t weight = piece->size();
    fileTask_.post(
        [this, piece](std::stop_token) {
          files_->piece(*piece);
          // The written piece's buffer goes back to the pool for later frames to open into.
          payloads_.give(std::move(*piece));
        },
        weight, stop_.get_token());
    return true;
  }
  if (*kind == secure::KindJSON) {
    auto m = wire::Unmarshal(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    // A JSON payload that does not unmarshal is dropped without ending the session.
    if (m) route(*m);
  }
  payloads_.give(std::move(payload));
  return true;
}

void ViewerSession::route(const wire::Message& m) {
  auto stop = stop_.get_token();
  if (m.Type == "ack") {
    if (stream_) stream_->onAck();
  } else if (m.Type == "input") {
    if (!desktop_.input) return;
    // injectInput receives the frame size the stream last announced, or an empty size when there
    // is no stream.
    FrameSize size = stream_ ? stream_->announcedSize() : FrameSize{};
    inputTask_.post([input = desktop_.input, m, size](std::stop_token s) { input->injectInput(m, size.width, size.height, s); },
                    1, stop);
  } else if (m.Type == "clipboard") {
    if (clipboard_) clipboard_->fromViewer(m.Text);
  } else if (m.Type == "monitor") {
    if (stream_) stream_->selectMonitor(m.Monitor);
  } else if (m.Type == "file") {
    // File control messages share the file task with the pieces, so they stay in order with the
    // data, and they weigh nothing against its bound.
    fileTask_.post([this, m](std::stop_token) { files_->control(m); }, 0, stop);
  } else if (m.Type == "fs") {
    // Only the list action is handled; any other fs action is ignored.
    if (m.Action == "list") browseTask_.post([this, path = m.Text](std::stop_token) { browser_->list(path); }, 0, stop);
  } else if (m.Type == "download") {
    download_->control(m);
  } else if (m.Type == "chat") {
    host_.chatFromTechnician(m.Text);
  }
}

}  // namespace brevanta
