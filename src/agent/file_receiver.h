#pragma once
// Files sent by the viewer, one at a time: "begin" opens a ".part" file in the receive folder,
// every piece is written to it and acknowledged with the running total, "end" checks the size and
// gives the file its name. However a transfer ends, no ".part" stays behind. Every call comes from
// the session's file task, one after another.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "agent/sender.h"
#include "platform/files.h"
#include "util/error.h"
#include "wire/message.h"

namespace brevanta {

class FileReceiver {
 public:
  using FolderLookup = std::function<util::Result<std::string>()>;
  using Received = std::function<void(const std::string& name)>;

  FileReceiver(Sender& sender, FolderLookup folder, Received received)
      : sender_(sender), folder_(std::move(folder)), received_(std::move(received)) {}
  ~FileReceiver() { drop(); }
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // A "file" message: begin, end or cancel.
  void control(const wire::Message& m);
  // A piece of the file being received.
  void piece(std::span<const std::uint8_t> data);

 private:
  struct Incoming {
    platform::FileHandle file;  // the open ".part" file
    std::string partPath;
    std::string finalPath;
    std::int64_t size = 0;  // announced by the viewer
    std::int64_t got = 0;   // written so far
  };
  void begin(const wire::Message& m);
  void end();
  void drop();
  void reply(wire::Message m);

  Sender& sender_;
  FolderLookup folder_;
  Received received_;
  std::optional<Incoming> current_;
};

}  // namespace brevanta
