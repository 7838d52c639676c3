#pragma once
// The sealed channel: AES-256-GCM, one key and one strict counter per direction, the sender's
// direction byte as associated data. Frame: counter (8 bytes, big-endian) ‖ ciphertext of
// kind ‖ payload ‖ 16-byte tag, so n payload bytes make an n + 25 byte frame.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "util/bytes.h"
#include "util/error.h"

namespace secure {

inline constexpr std::uint8_t KindJSON = 1;   // one JSON Message
inline constexpr std::uint8_t KindFrame = 2;  // one encoded screen frame
inline constexpr std::uint8_t KindFile = 3;   // a piece of file data
inline constexpr std::uint8_t dirAgentToViewer = 1;
inline constexpr std::uint8_t dirViewerToAgent = 2;
inline constexpr std::size_t frameOverhead = 25;
inline constexpr std::size_t payloadOffset = 9;  // the counter and the kind come first

extern const util::Error ErrOrder;  // "mensagem fora de ordem ou adulterada"

std::array<std::uint8_t, 12> nonce(std::uint64_t ctr);

struct Opened {
  std::uint8_t kind = 0;
  util::Bytes payload;
};

// Seal and Open may run at the same time on two tasks; calls of each must be serialised.
class Channel {
 public:
  Channel(Channel&&) noexcept;
  Channel& operator=(Channel&&) noexcept;
  ~Channel();

  util::Bytes Seal(std::uint8_t kind, std::span<const std::uint8_t> payload);
  // Seals into `frame`, whose memory is reused: a frame no longer than the one it held before
  // costs no allocation.
  void Seal(std::uint8_t kind, std::span<const std::uint8_t> payload, util::Bytes& frame);
  util::Result<Opened> Open(std::span<const std::uint8_t> frame);
  // Opens into `payload`, which holds exactly frame.size() - frameOverhead bytes: a buffer of the
  // caller's, or the frame's own payload bytes (from payloadOffset) to open in place. The frame's
  // kind; after an error `payload` holds nothing to use.
  util::Result<std::uint8_t> Open(std::span<const std::uint8_t> frame, std::span<std::uint8_t> payload);

  std::uint64_t outCounter() const { return outCtr; }
  std::uint64_t inCounter() const { return inCtr; }

 private:
  struct Cipher;
  friend Channel newChannel(std::span<const std::uint8_t, 32> outKey, std::span<const std::uint8_t, 32> inKey,
                            std::uint8_t outDir, std::uint8_t inDir);
  Channel() = default;

  std::unique_ptr<Cipher> out;
  std::unique_ptr<Cipher> in;
  std::uint8_t outDir = 0;
  std::uint8_t inDir = 0;
  std::uint64_t outCtr = 0;
  std::uint64_t inCtr = 0;
};

Channel newChannel(std::span<const std::uint8_t, 32> outKey, std::span<const std::uint8_t, 32> inKey,
                   std::uint8_t outDir, std::uint8_t inDir);

}  // namespace secure
