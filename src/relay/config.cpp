/*
 * Turns the relay's JSON configuration into a checked RelayConfig: decode fills a ConfigFile
 * through the field table, then parseConfig checks the listen address, the cert and key pair, TLS
 * on non-loopback addresses, the key lists and the update folder. Relative file names are joined
 * to the config file's folder, and the first failed check becomes the returned error.
 * parseListenAddress and endpointText convert between listen text and a Boost.Asio endpoint.
 */
#include "relay/config.h"

#include <filesystem>

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/core.h>

#include "platform/files.h"
#include "util/json.h"
#include "util/paths.h"

namespace relay {

namespace {

struct ConfigFile {
  std::string listen;
  std::string cert;
  std::string key;
  std::vector<std::string> accessKeys;
  std::vector<std::string> technicians;
  std::string stateFile;
  std::string updateDir;
};

using F = util::json::Field<ConfigFile>;
// Maps each JSON key to the ConfigFile member that decode fills.
const std::array<F, 7> fields{{
    {"listen", &ConfigFile::listen},
    {"cert", &ConfigFile::cert},
    {"key", &ConfigFile::key},
    {"accessKeys", &ConfigFile::accessKeys},
    {"technicians", &ConfigFile::technicians},
    {"stateFile", &ConfigFile::stateFile},
    {"updateDir", &ConfigFile::updateDir},
}};

std::string resolve(const std::string& baseDir, const std::string& name) {
  // An unset name stays empty, so optional files keep meaning none instead of turning into baseDir
  // itself.
  if (name.empty()) return name;
  return util::pathText(util::fsPath(baseDir) / util::fsPath(name));
}

bool hasEmpty(const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(), [](const std::string& s) { return s.empty(); });
}

}  // namespace

util::Result<boost::asio::ip::tcp::endpoint> parseListenAddress(std::string_view text) {
  const util::Error invalid(fmt::format("endereço de escuta inválido \"{}\": use IPv4:porta ou [IPv6]:porta", text));
  // Splitting at the last colon lets an IPv6 host keep its own colons: "[::1]:8443" gives host
  // "::1" once the brackets are stripped, and port 8443.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return invalid;
  std::string_view host = text.substr(0, colon);
  std::string_view portText = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // from_chars into uint16_t fails on values above 65535 and on a sign, and end must reach the
  // text's end, so "80x" and an empty port are refused.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size()) return invalid;
  boost::system::error_code addressError;
  auto address = boost::asio::ip::make_address(std::string(host), addressError);
  if (addressError) return invalid;
  return boost::asio::ip::tcp::endpoint(address, port);
}

std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  // IPv6 addresses get their brackets back, so the text parses again through parseListenAddress.
  return endpoint.address().is_v6() ? fmt::format("[{}]:{}", address, endpoint.port())
                                    : fmt::format("{}:{}", address, endpoint.port());
}

util::Result<RelayConfig> parseConfig(std::string_view json, const std::string& baseDir) {
  ConfigFile file;
  if (!util::json::decode(json, file, fields)) return util::Error("configuração inválida: não é um objeto JSON do formato esperado");

  auto listen = parseListenAddress(file.listen);
  if (!listen) return listen.error();
  // Exactly one of the two being set is an error; both empty means plain WebSocket.
  if (file.cert.empty() != file.key.empty()) return util::Error("cert e key vêm juntos: indique os dois ou nenhum");
  // Without TLS, access keys and the technicians' credentials would cross the network in clear.
  if (file.cert.empty() && !listen->address().is_loopback())
    return util::Error(fmt::format(
        "sem cert e key o relay só escuta num endereço de loopback (ws sem TLS), e {} não é um; indique cert e key",
        listen->address().to_string()));
  if (file.accessKeys.empty() || hasEmpty(file.accessKeys))
    return util::Error("accessKeys precisa de ao menos uma chave, nenhuma vazia");
  if (hasEmpty(file.technicians)) return util::Error("technicians não pode ter credencial vazia");
  const std::string updateDir = resolve(baseDir, file.updateDir);
  std::error_code ec;
  // The error_code overload returns false instead of throwing, so a missing folder and an
  // unreadable one give the same error.
  if (!updateDir.empty() && !std::filesystem::is_directory(util::fsPath(updateDir), ec))
    return util::Error(fmt::format("updateDir {} não é uma pasta", updateDir));

  return RelayConfig{*listen,
                     resolve(baseDir, file.cert),
                     resolve(baseDir, file.key),
                     std::move(file.accessKeys),
                     std::move(file.technicians),
                     resolve(baseDir, file.stateFile),
                     updateDir};
}

util::Result<RelayConfig> loadConfig(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) return text.error();
  // The config file's own folder becomes baseDir, so "cert": "tls/relay.pem" in
  // /etc/relay/relay.json resolves to /etc/relay/tls/relay.pem.
  auto config = parseConfig(*text, util::pathText(util::fsPath(path).parent_path()));
  // The path goes in front of the message, while the inner error is kept inside the wrapped one.
  if (!config) return util::Error::wrap(fmt::format("{}: {}", path, config.error().text()), config.error());
  return config;
}

}  // namespace relay
