/*
 * Streams one file at a time to the viewer. get claims the single current_ slot and spawns send on
 * the task group. send writes "begin", then the file in sealed pieces, then "end" with the byte
 * total. control passes the viewer's acknowledged totals into the running download's channel, and
 * a cancel into the stop source that send checks. finished frees the slot only while it still
 * holds that run, so a run that ends late cannot clear a newer one.
 */
#include "agent/download.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "agent/file.h"
#include "agent/fs.h"
#include "platform/files.h"
#include "secure/channel.h"
#include "util/paths.h"

namespace brevanta {

namespace {

namespace fs = std::filesystem;

constexpr const char* errDownloading = "Já há um arquivo sendo baixado.";
constexpr const char* errOpen = "Não foi possível abrir o arquivo.";
constexpr const char* errNotFile = "Não é um arquivo comum.";
constexpr const char* errSilent = "O computador de quem controla parou de responder.";
constexpr const char* errRead = "Falha ao ler o arquivo.";

wire::Message downloadMessage(const char* action) {
  wire::Message m;
  m.Type = "download";
  m.Action = action;
  return m;
}

}  // namespace

// Stopping first wakes a send that is blocked waiting for acknowledgements, so the join below does
// not have to wait out ackTimeout.
Download::~Download() {
  {
    std::lock_guard g(mu_);
    if (current_) current_->cancel.request_stop();
  }
  tasks_.closeAndJoin();
}

void Download::control(const wire::Message& m) {
  if (m.Action == "get") {
    get(m.Text);
  } else if (m.Action == "ack") {
    std::lock_guard g(mu_);
    if (current_) current_->acked.offer(m.Size);  // a full channel drops it: a later total follows
  } else if (m.Action == "cancel") {
    std::lock_guard g(mu_);
    if (current_) current_->cancel.request_stop();
    // The slot is freed at once, so a new get can start while the cancelled task is still winding
    // down.
    current_.reset();
  }
}

void Download::get(const std::string& path) {
  auto run = std::make_shared<Running>();
  {
    std::lock_guard g(mu_);
    if (!current_) current_ = run;
    else run.reset();
  }
  if (!run) {
    wire::Message busy = downloadMessage("error");
    busy.Error = errDownloading;
    sender_.sendMessage(busy);
    return;
  }
  tasks_.spawn([this, run, path] { send(run, path); });
}

void Download::finished(const std::shared_ptr<Running>& run) {
  std::lock_guard g(mu_);
  if (current_ == run) current_.reset();
}

void Download::send(const std::shared_ptr<Running>& run, const std::string& path) {
  std::stop_token cancelled = run->cancel.get_token();
  // Everything after "begin" keeps to the order of the pieces, so it goes the same way they do.
  auto message = [&](const wire::Message& m) { return sender_.sendBulkJSON(wire::Marshal(m), cancelled); };
  // The slot is freed before the error goes out, so the viewer can ask again as soon as it reads
  // the error.
  auto fail = [&](const char* text) {
    finished(run);
    wire::Message m = downloadMessage("error");
    m.Error = text;
    message(m);
  };

  if (networkPath(path)) return fail(errOpen);
  const fs::path file = util::fsPath(cleanPath(path));
  auto opened = platform::openRegularFile(cleanPath(path));
  if (!opened) return fail(opened.error().is(platform::ErrNotRegular) ? errNotFile : errOpen);
  // A file of exactly 4 GiB passes; one byte more is refused.
  if (opened->size > static_cast<std::uint64_t>(maxDownload)) return fail(textTooLarge);
  std::FILE* in = opened->file.get();

  wire::Message begin = downloadMessage("begin");
  begin.Name = util::pathText(file.filename());
  begin.Size = static_cast<std::int64_t>(opened->size);
  if (message(begin)) return finished(run);

  std::vector<std::uint8_t> buf(downloadPiece);
  std::int64_t sent = 0, acked = 0;
  for (;;) {
    // Example: with 262144-byte pieces and a 1048576-byte window, four pieces go out before send
    // waits for the first acknowledged total.
    while (sent - acked >= downloadWindow) {
      auto total = run->acked.receive(clock_, ackTimeout, cancelled);
      // A cancelled download ends without any message to the viewer.
      if (cancelled.stop_requested()) return;
      if (!total) return fail(errSilent);
      // The viewer cannot have more than was sent, and what it acknowledged does not shrink.
      acked = std::clamp(*total, acked, sent);
    }
    if (cancelled.stop_requested()) return;  // a cancelled download sends no further piece
    std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
    if (std::ferror(in)) return fail(errRead);
    if (n > 0) {
      SealedPart piece{secure::KindFile, std::span(buf.data(), n)};
      if (sender_.sendBulk(std::span(&piece, 1), cancelled)) return finished(run);  // the viewer is gone
      sent += static_cast<std::int64_t>(n);
    }
    // ferror was already checked, so a short read means the end of the file. A file whose size is
    // a multiple of the piece ends on a read of zero bytes, which sends nothing.
    if (n < buf.size()) break;  // the end of the file
  }
  finished(run);
  wire::Message end = downloadMessage("end");
  end.Size = sent;
  message(end);
}

}  // namespace brevanta
