/*
 * Seals and opens frames with AES-256-GCM, using one OpenSSL context per direction that newChannel
 * keys once. Seal takes the next outgoing counter, turns it into the nonce, writes the counter as
 * the frame header, and authenticates the sender's direction byte before encrypting kind and
 * payload. Open parses the counter, insists that it equals the expected incoming one, and decrypts
 * with the receiver's expected direction byte. It advances that counter only when the tag checks
 * out. Seal uses only `out` and `outCtr`, and Open uses only `in` and `inCtr`, which is why the
 * two may run side by side.
 */
#include "secure/channel.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace secure {

// Returned alike for a short frame, an unexpected counter and a failed tag, so a caller cannot
// tell these cases apart.
const util::Error ErrOrder{"mensagem fora de ordem ou adulterada"};

namespace {
// The counter bytes at the front; with the 1 kind byte and the tag this gives frameOverhead, 8 + 1
// + 16 = 25.
constexpr std::size_t headerSize = 8;
constexpr std::size_t tagSize = 16;
}  // namespace

// One AES-256-GCM key, set up once; each frame only sets its nonce.
struct Channel::Cipher {
  // Keyed once in the constructor; each frame later passes only an IV, with a null cipher and key,
  // so the key setup is kept.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool encrypt;

  Cipher(std::span<const std::uint8_t, 32> key, bool forEncryption) : encrypt(forEncryption) {
    if (!ctx) std::abort();
    int ok = encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr)
                     : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    if (ok != 1) std::abort();
  }
  ~Cipher() { EVP_CIPHER_CTX_free(ctx); }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;
};

// The counter goes big-endian into bytes 4..11, and bytes 0..3 stay zero: ctr 0x0102 gives n[10] =
// 0x01 and n[11] = 0x02. Distinct counters under one key therefore give distinct nonces.
std::array<std::uint8_t, 12> nonce(std::uint64_t ctr) {
  std::array<std::uint8_t, 12> n{};
  for (int i = 0; i < 8; ++i) n[static_cast<std::size_t>(11 - i)] = static_cast<std::uint8_t>(ctr >> (8 * i));
  return n;
}

Channel newChannel(std::span<const std::uint8_t, 32> outKey, std::span<const std::uint8_t, 32> inKey,
                   std::uint8_t outDir, std::uint8_t inDir) {
  Channel c;
  c.out = std::make_unique<Channel::Cipher>(outKey, true);
  c.in = std::make_unique<Channel::Cipher>(inKey, false);
  c.outDir = outDir;
  c.inDir = inDir;
  return c;
}

Channel::Channel(Channel&&) noexcept = default;
Channel& Channel::operator=(Channel&&) noexcept = default;
Channel::~Channel() = default;

util::Bytes Channel::Seal(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  util::Bytes frame;
  Seal(kind, payload, frame);
  return frame;
}

void Channel::Seal(std::uint8_t kind, std::span<const std::uint8_t> payload, util::Bytes& frame) {
  // Post-increment: the first frame carries counter 0.
  std::uint64_t c = outCtr++;
  auto iv = nonce(c);
  // Exactly n + 25 bytes: the header, then kind and payload encrypted into place.
  frame.resize(payload.size() + frameOverhead);
  // The header is nonce bytes 4..11, i.e. the counter alone, which Open parses back.
  std::copy(iv.begin() + 4, iv.end(), frame.begin());

  EVP_CIPHER_CTX* ctx = out->ctx;
  int len = 0;
  std::uint8_t* p = frame.data() + headerSize;
  // A null output buffer makes outDir associated data: only a channel whose inDir equals this
  // outDir accepts the frame.
  bool ok = EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data()) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, &outDir, 1) == 1 &&
            EVP_EncryptUpdate(ctx, p, &len, &kind, 1) == 1;
  p += len;
  if (ok && !payload.empty()) {
    // OpenSSL takes int lengths: encrypt in pieces below 1 GiB.
    for (std::size_t done = 0; ok && done < payload.size();) {
      // Example: a 3 GiB payload goes through as three 1 GiB pieces.
      int piece = static_cast<int>(std::min<std::size_t>(payload.size() - done, std::size_t{1} << 30));
      ok = EVP_EncryptUpdate(ctx, p, &len, payload.data() + done, piece) == 1;
      done += static_cast<std::size_t>(piece);
      p += len;
    }
  }
  // GCM's final step adds no bytes, so the tag lands in the last 16 bytes, right after the
  // ciphertext.
  ok = ok && EVP_EncryptFinal_ex(ctx, p, &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagSize, frame.data() + frame.size() - tagSize) == 1;
  if (!ok) std::abort();  // only a broken crypto library gets here
}

util::Result<Opened> Channel::Open(std::span<const std::uint8_t> frame) {
  if (frame.size() < frameOverhead) return ErrOrder;
  Opened o;
  // Example: a 30-byte frame yields a 5-byte payload.
  o.payload.resize(frame.size() - frameOverhead);
  auto kind = Open(frame, o.payload);
  if (!kind) return kind.error();
  o.kind = *kind;
  return o;
}

util::Result<std::uint8_t> Channel::Open(std::span<const std::uint8_t> frame, std::span<std::uint8_t> payload) {
  if (frame.size() < frameOverhead) return ErrOrder;
  if (payload.size() != frame.size() - frameOverhead) return util::Error("espaço errado para abrir o quadro");
  std::uint64_t c = 0;
  // Big-endian, mirroring Seal's header; any gap, replay or reordering mismatches inCtr.
  for (std::size_t i = 0; i < headerSize; ++i) c = c << 8 | frame[i];
  if (c != inCtr) return ErrOrder;

  auto iv = nonce(c);
  // Kind plus payload ciphertext; it is at least 1 byte long because the frame is at least 25.
  std::span<const std::uint8_t> sealed = frame.subspan(headerSize, frame.size() - headerSize - tagSize);
  std::span<const std::uint8_t> tag = frame.last(tagSize);
  // Kind first, then the payload straight into its place: GCM decrypts as a stream, in place too.
  std::uint8_t kind = 0;
  EVP_CIPHER_CTX* ctx = in->ctx;
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data()) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, &inDir, 1) == 1 &&
            EVP_DecryptUpdate(ctx, &kind, &len, sealed.data(), 1) == 1;
  std::size_t written = 0;
  // Starts at 1 to skip the kind byte. When opening in place, payload starts at payloadOffset,
  // which is exactly sealed.data() + 1, so every write lands on the bytes just read.
  for (std::size_t done = 1; ok && done < sealed.size();) {
    int piece = static_cast<int>(std::min<std::size_t>(sealed.size() - done, std::size_t{1} << 30));
    ok = EVP_DecryptUpdate(ctx, payload.data() + written, &len, sealed.data() + done, piece) == 1;
    done += static_cast<std::size_t>(piece);
    written += static_cast<std::size_t>(len);
  }
  // GCM writes nothing here; the final call only checks the tag.
  std::uint8_t tail[16];
  ok = ok &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagSize, const_cast<std::uint8_t*>(tag.data())) == 1 &&
       EVP_DecryptFinal_ex(ctx, tail, &len) == 1;
  if (!ok) return ErrOrder;

  // Only after a valid tag: a rejected frame uses up no counter, so the next acceptable frame must
  // still carry the same one.
  ++inCtr;
  return kind;
}

}  // namespace secure
