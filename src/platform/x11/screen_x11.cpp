// Screen on X11: monitors from RandR, pixels from the root window through a shared-memory
// segment (MIT-SHM), or through plain GetImage requests where the server cannot share memory.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/screen.h"

namespace platform {

namespace {

// Xlib reports request errors to one process-wide handler, and its default ends the process.
// While a trap is set, errors on our connection are recorded; any other connection's go on to
// the handler the trap replaced.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d) : display_(d) {
    active_ = this;
    previous_ = XSetErrorHandler(handle);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  ~ErrorTrap() { finish(); }

  // Waits until the server has answered every request sent; the first error code, 0 for none.
  int finish() {
    if (active_ == this) {
      XSync(display_, False);
      XSetErrorHandler(previous_);
      active_ = nullptr;
    }
    return error_;
  }

 private:
  static int handle(Display* d, XErrorEvent* e) {
    ErrorTrap* trap = active_;
    if (trap && d == trap->display_) {
      if (trap->error_ == 0) trap->error_ = e->error_code;
      return 0;
    }
    return trap && trap->previous_ ? trap->previous_(d, e) : 0;
  }

  static inline std::atomic<ErrorTrap*> active_{nullptr};
  Display* display_;
  XErrorHandler previous_ = nullptr;
  int error_ = 0;
};

// The layout X gives a 24- or 32-bit TrueColor picture on a little-endian machine: the bytes of
// each pixel already are blue, green, red and an unused one.
bool isBGRX(const XImage& img) {
  return img.bits_per_pixel == 32 && img.byte_order == LSBFirst && img.red_mask == 0xff0000 &&
         img.green_mask == 0x00ff00 && img.blue_mask == 0x0000ff;
}

// The image's rows copied into `packed` without the padding X may add at their ends.
std::span<const std::uint8_t> copyRows(const XImage& img, std::vector<std::uint8_t>& packed) {
  const auto rowBytes = static_cast<std::size_t>(img.width) * 4;
  packed.resize(rowBytes * static_cast<std::size_t>(img.height));
  for (int y = 0; y < img.height; ++y)
    std::memcpy(packed.data() + static_cast<std::size_t>(y) * rowBytes,
                img.data + static_cast<std::ptrdiff_t>(y) * img.bytes_per_line, rowBytes);
  return packed;
}

class X11Screen final : public Screen {
 public:
  X11Screen() = default;
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;
  ~X11Screen() override {
    std::lock_guard g(mu_);
    dropImage();
    dropSegment();
    if (display_) XCloseDisplay(display_);
  }

  std::pair<int, int> screenDimensions() override {
    std::lock_guard g(mu_);
    if (!connect()) return {0, 0};
    return rootSize();
  }

  std::vector<MonitorItem> enumerate() override {
    std::lock_guard g(mu_);
    std::vector<MonitorItem> out;
    if (!connect() || !hasMonitors_) return out;
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(display_, root(), True, &n);
    for (int i = 0; i < n; ++i) {
      const XRRMonitorInfo& m = list[i];
      out.push_back({{m.x, m.y, m.x + m.width, m.y + m.height}, m.primary != 0});
    }
    if (list) XRRFreeMonitors(list);
    // With no primary output chosen (a bare server), the monitor at the root's corner stands in,
    // as the primary monitor does on Windows.
    if (std::none_of(out.begin(), out.end(), [](const MonitorItem& m) { return m.primary; })) {
      auto corner = std::find_if(out.begin(), out.end(), [](const MonitorItem& m) { return m.r.L == 0 && m.r.T == 0; });
      if (corner != out.end()) corner->primary = true;
    }
    return out;
  }

  // X reports physical pixels already.
  void setupDPI() override {}

  util::Result<std::span<const std::uint8_t>> capture(const Rect& r) override {
    std::lock_guard g(mu_);
    if (!connect()) return util::Error("captura X11: sem conexão com o servidor X (DISPLAY)");
    const auto [rootW, rootH] = rootSize();
    if (r.width() < 1 || r.height() < 1 || r.L < 0 || r.T < 0 || r.R > rootW || r.B > rootH)
      return util::Error(fmt::format("captura X11: área {}x{}+{}+{} fora da tela {}x{}", r.width(), r.height(), r.L,
                                     r.T, rootW, rootH));
    return useShm_ ? captureShared(r) : captureCopied(r);
  }

 private:
  // Opens the connection on first use; without one, every call answers "nothing".
  bool connect() {
    if (display_) return true;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    useShm_ = XShmQueryExtension(display_) != 0;
    // Monitors as such came with RandR 1.5.
    hasMonitors_ = XRRQueryExtension(display_, &event, &error) && XRRQueryVersion(display_, &major, &minor) &&
                   (major > 1 || (major == 1 && minor >= 5));
    return true;
  }

  Window root() { return RootWindow(display_, DefaultScreen(display_)); }

  // Asked of the server each time: the size Xlib keeps from the connection's start goes stale
  // when the screen is resized.
  std::pair<int, int> rootSize() {
    Window rootReturn = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_, root(), &rootReturn, &x, &y, &w, &h, &border, &depth)) return {0, 0};
    return {static_cast<int>(w), static_cast<int>(h)};
  }

  // The server writes the pixels straight into the segment, which then is the capture: it keeps
  // them until the next XShmGetImage.
  util::Result<std::span<const std::uint8_t>> captureShared(const Rect& r) {
    if (!image_ || image_->width != r.width() || image_->height != r.height()) {
      if (!makeImage(r.width(), r.height())) {
        dropImage();
        dropSegment();
        useShm_ = false;  // for good: plain requests work wherever the segment does not
        return captureCopied(r);
      }
    }
    if (!isBGRX(*image_)) return unsupported(*image_);
    ErrorTrap trap(display_);
    Bool got = XShmGetImage(display_, root(), image_, r.L, r.T, AllPlanes);
    if (int code = trap.finish(); !got || code != 0)
      return util::Error(fmt::format("captura X11: XShmGetImage falhou (erro {})", code));
    const auto rowBytes = static_cast<std::size_t>(image_->width) * 4;
    if (static_cast<std::size_t>(image_->bytes_per_line) != rowBytes) return copyRows(*image_, packed_);
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(image_->data);
    return std::span(pixels, rowBytes * static_cast<std::size_t>(image_->height));
  }

  util::Result<std::span<const std::uint8_t>> captureCopied(const Rect& r) {
    ErrorTrap trap(display_);
    XImage* img = XGetImage(display_, root(), r.L, r.T, static_cast<unsigned>(r.width()),
                            static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
    int code = trap.finish();
    if (!img || code != 0) {
      if (img) XDestroyImage(img);
      return util::Error(fmt::format("captura X11: XGetImage falhou (erro {})", code));
    }
    util::Result<std::span<const std::uint8_t>> pixels = unsupported(*img);
    if (isBGRX(*img)) pixels = copyRows(*img, packed_);  // copied out: the image is freed below
    XDestroyImage(img);
    return pixels;
  }

  static util::Error unsupported(const XImage& img) {
    return util::Error(fmt::format("captura X11: formato de pixel não suportado ({} bits, máscaras {:x}/{:x}/{:x})",
                                   img.bits_per_pixel, img.red_mask, img.green_mask, img.blue_mask));
  }

  // A shared image of w × h, kept for the following captures of that size. Its pixels lie at the
  // start of the segment, which only ever grows: captures of several sizes in turn (a monitor
  // switch and back) then cost no new segment. False when the segment cannot be made or the
  // server cannot attach it (a remote display).
  bool makeImage(int w, int h) {
    dropImage();
    const int screen = DefaultScreen(display_);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                             static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, nullptr, &segment_,
                             static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!image_) return false;
    const auto bytes = static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(h);
    if (bytes > segmentBytes_ && !makeSegment(bytes)) return false;
    image_->data = segment_.shmaddr;
    return true;
  }

  void dropImage() {
    if (!image_) return;
    // The pixels belong to the segment: XDestroyImage frees only the structure.
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
  }

  bool makeSegment(std::size_t bytes) {
    dropSegment();
    segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment_.shmid < 0) return false;
    void* at = shmat(segment_.shmid, nullptr, 0);
    // Marked for removal at once: the kernel frees it when both sides have detached, even after a crash.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (at == reinterpret_cast<void*>(-1)) return false;
    segment_.shmaddr = static_cast<char*>(at);
    segment_.readOnly = False;
    ErrorTrap trap(display_);
    attached_ = XShmAttach(display_, &segment_) != 0;
    attached_ = trap.finish() == 0 && attached_;
    if (attached_) segmentBytes_ = bytes;
    return attached_;
  }

  void dropSegment() {
    if (attached_) {
      XShmDetach(display_, &segment_);
      XSync(display_, False);
      attached_ = false;
    }
    if (segment_.shmaddr) shmdt(segment_.shmaddr);
    segment_ = {};
    segmentBytes_ = 0;
  }

  std::mutex mu_;  // the stream task captures while other tasks list monitors
  Display* display_ = nullptr;
  bool useShm_ = false;
  bool hasMonitors_ = false;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  std::size_t segmentBytes_ = 0;  // 0 while there is no attached segment
  bool attached_ = false;
  // The last capture, when it could not be handed out where X left it.
  std::vector<std::uint8_t> packed_;
};

}  // namespace

Screen& screen() {
  static X11Screen s;
  return s;
}

}  // namespace platform
