#pragma once
// The relay's configuration file (docs/relay-protocol.md, "Running a relay").
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "util/error.h"

namespace relay {

struct RelayConfig {
  boost::asio::ip::tcp::endpoint listen;
  std::string cert;  // PEM certificate chain; with `key`, the relay speaks wss
  std::string key;   // PEM private key
  std::vector<std::string> accessKeys;   // an agent must present one of them to register
  std::vector<std::string> technicians;  // credentials that make a viewer trusted
  std::string stateFile;                 // ID-to-owner bindings; empty keeps them in memory only
  std::string updateDir;                 // releases served at /remote/update/; empty serves none

  bool usesTls() const { return !cert.empty(); }
};

// "IPv4:port" or "[IPv6]:port", both ways.
util::Result<boost::asio::ip::tcp::endpoint> parseListenAddress(std::string_view text);
std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint);

// Reads and checks a configuration; relative file names are taken from `baseDir`.
util::Result<RelayConfig> parseConfig(std::string_view json, const std::string& baseDir);
util::Result<RelayConfig> loadConfig(const std::string& path);

}  // namespace relay
