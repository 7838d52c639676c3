#pragma once
// Files the viewer fetches from this computer, one at a time: "begin", then the file in pieces
// with at most downloadWindow bytes ahead of what the viewer has acknowledged, then "end". The
// pieces go out on a task of the download's own; acknowledgements and cancels apply at once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "agent/sender.h"
#include "util/chan.h"
#include "util/clock.h"
#include "util/task_group.h"
#include "wire/message.h"

namespace brevanta {

inline constexpr std::int64_t maxDownload = 4294967296;  // 4 GiB, allowed exactly
inline constexpr std::size_t downloadPiece = 262144;
inline constexpr std::int64_t downloadWindow = 1048576;
inline constexpr std::chrono::seconds ackTimeout{60};

class Download {
 public:
  Download(Sender& sender, util::Clock& clock) : sender_(sender), clock_(clock) {}
  // Cancels the running download and waits for its task.
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // A "download" message: get, ack or cancel.
  void control(const wire::Message& m);

 private:
  struct Running {
    util::Chan<std::int64_t> acked{16};
    std::stop_source cancel;
  };
  void get(const std::string& path);
  void send(const std::shared_ptr<Running>& run, const std::string& path);
  void finished(const std::shared_ptr<Running>& run);

  Sender& sender_;
  util::Clock& clock_;
  std::mutex mu_;
  std::shared_ptr<Running> current_;
  util::TaskGroup tasks_;  // last: joined before the rest goes
};

}  // namespace brevanta
