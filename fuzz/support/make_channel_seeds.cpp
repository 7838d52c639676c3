// Writes sealed frames for fuzz/corpus/secure_channel: what a viewer sends first on the channel,
// sealed with the fuzzer's fixed keys at counter 0, each frame in a file of its own.
//   make_channel_seeds DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "secure/channel.h"
#include "support/fixed_keys.h"

namespace {

bool write(const std::string& path, const util::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

util::Bytes sealedByViewer(std::uint8_t kind, const std::string& payload) {
  secure::Channel viewer = fuzz::fixedKeys().ViewerChannel();
  return viewer.Seal(kind, util::toBytes(payload));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_channel_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = write(dir + "/sealed-input-json",
                  sealedByViewer(secure::KindJSON, R"({"type":"input","action":"move","x":640,"y":360})")) &&
            write(dir + "/sealed-chat-json",
                  sealedByViewer(secure::KindJSON, R"({"type":"chat","text":"Olá, posso ajudar?"})")) &&
            write(dir + "/sealed-file-piece", sealedByViewer(secure::KindFile, std::string(64, '\x2a'))) &&
            write(dir + "/sealed-empty", sealedByViewer(secure::KindJSON, ""));
  return ok ? 0 : 1;
}
