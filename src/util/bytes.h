#pragma once
// Byte strings and their text forms: lowercase hexadecimal and standard Base64 with padding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

using Bytes = std::vector<std::uint8_t>;

Bytes toBytes(std::string_view text);
std::string toHex(std::span<const std::uint8_t> data);
std::optional<Bytes> fromHex(std::string_view hex);

// Standard alphabet ("+", "/") with "=" padding; decoding skips line breaks and rejects anything
// else that is not of that form.
std::string encodeBase64(std::span<const std::uint8_t> data);
std::optional<Bytes> decodeBase64(std::string_view text);

// Equal length and equal bytes, in time that depends only on the length.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Prepares the crypto library; every function here calls it, other users of libsodium must too.
void initCrypto();

// Bytes from the system's cryptographic random source; a failing source ends the process.
void randomBytes(std::span<std::uint8_t> out);
Bytes randomBytes(std::size_t n);

}  // namespace util
