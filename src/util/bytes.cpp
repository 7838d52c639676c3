/*
 * Implements the byte helpers: hex by hand, and Base64, constant-time comparison and randomness
 * through libsodium. Each libsodium user first calls initCrypto, whose static flag runs
 * sodium_init once.
 */
#include "util/bytes.h"

#include <sodium.h>

#include <cstdlib>

namespace util {

void initCrypto() {
  // sodium_init is idempotent and thread-safe; it also picks the fastest implementations.
  static const bool ready = sodium_init() >= 0;
  // The flag is kept, so a failed initialisation aborts on every call, not just the first.
  if (!ready) std::abort();
}

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string toHex(std::span<const std::uint8_t> data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<Bytes> fromHex(std::string_view hex) {
  // Odd length is rejected before any byte is read; both letter cases are accepted, though toHex
  // writes only lowercase.
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string encodeBase64(std::span<const std::uint8_t> data) {
  initCrypto();
  // ENCODED_LEN counts the terminating zero that sodium_bin2base64 writes: 32 bytes give 44
  // characters plus the zero, which is dropped below.
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

std::optional<Bytes> decodeBase64(std::string_view text) {
  initCrypto();
  // Room for size/4*3 + 3 bytes covers every decodable length: 44 characters give 36, enough for
  // 32 bytes.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Decoding stops at the first character it cannot use; requiring end to reach the text's end
  // rejects trailing text instead of truncating.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  initCrypto();
  // Unequal lengths return false at once, so only the length can show in timing.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void randomBytes(std::span<std::uint8_t> out) {
  initCrypto();
  randombytes_buf(out.data(), out.size());
}

Bytes randomBytes(std::size_t n) {
  Bytes out(n);
  randomBytes(out);
  return out;
}

}  // namespace util
