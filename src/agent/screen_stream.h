#pragma once
// The screen stream of one viewer: every tick, when pacing allows, the selected monitor is
// captured and a changed picture goes out, announced by a "screen" message whenever its size,
// the monitor or the number of monitors changes. The viewer's acknowledgements pace it.
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>

#include "agent/frame_feedback.h"
#include "agent/sender.h"
#include "agent/stream.h"
#include "util/clock.h"

namespace brevanta {

// What the stream tells the panel.
class StreamReport {
 public:
  virtual ~StreamReport() = default;
  virtual void captureFailed(const std::string& text) = 0;
  virtual void captureWorked() = 0;
  virtual void screenAnnounced(int width, int height) = 0;
};

struct FrameSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

class ScreenStream {
 public:
  ScreenStream(FrameSource& frames, Sender& sender, util::Clock& clock, StreamReport& report)
      : frames_(frames), sender_(sender), clock_(clock), report_(report) {}

  // Streams until `stop`, or until a message can no longer be sent.
  void run(std::stop_token stop);
  // The viewer drew a frame: pacing starts with the first acknowledgement.
  void onAck();
  // The viewer's monitor choice; false when there is no such monitor.
  bool selectMonitor(std::int64_t index);
  // The size last announced to the viewer, which its pointer positions refer to.
  FrameSize announcedSize();

 private:
  FrameSource& frames_;
  Sender& sender_;
  util::Clock& clock_;
  StreamReport& report_;

  std::mutex mu_;  // guards what the reader changes under the running stream
  FrameFeedback feedback_;
  bool acks_ = false;
  bool newMonitor_ = false;
  FrameSize announced_;
};

}  // namespace brevanta
