// The reader of every JSON message that arrives from the network: the relay's control messages,
// the payload of sealed kind-1 frames, the panel's status. Whatever the bytes, Unmarshal ends
// without fault, and what it accepts survives Marshal and a second reading unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/check.h"
#include "util/utf8.h"
#include "wire/message.h"

namespace {

bool wellFormedUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = util::decodeOne(s, i);
    if (d.cp == util::replacementChar && d.length == 1) return false;
    i += d.length;
  }
  return true;
}

// What Marshal promises of its text: UTF-8 that a browser's script can embed, with no raw
// controls, no "<", ">" or "&" and no JavaScript line ends (U+2028, U+2029).
bool safeToEmbed(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == '&') return false;
  return text.find("\u2028") == std::string_view::npos && text.find("\u2029") == std::string_view::npos &&
         wellFormedUTF8(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = wire::Unmarshal(text);
  if (!m) return 0;

  // Only a JSON object is a message.
  auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  FUZZ_CHECK(parsed.is_object());

  std::string written = wire::Marshal(*m);
  FUZZ_CHECK(written.starts_with("{\"type\":") && written.ends_with("}"));
  FUZZ_CHECK(safeToEmbed(written));
  auto again = wire::Unmarshal(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *m);
  FUZZ_CHECK(wire::Marshal(*again) == written);
  return 0;
}
