/*
 * Parses the command line against one table of flag definitions and builds the usage text from the
 * same table. Each definition names a string or bool member of Flags through a member pointer.
 * parseFlags matches each word to a definition and assigns its value through that pointer. It
 * rejects the whole line at the first unknown or malformed word, and the final listen value must
 * then pass parseListenAddress.
 */
#include "app/flags.h"

#include <boost/asio/ip/address.hpp>
#include <fmt/core.h>

#include <string>
#include <variant>

namespace brevanta {

namespace {

struct FlagDef {
  const char* name;
  // Which alternative this holds decides the syntax: a string member needs a value, while a bool
  // member may stand alone.
  std::variant<std::string Flags::*, bool Flags::*> member;
  const char* help;
};

const FlagDef flagDefs[] = {
    {"relay", &Flags::relay, "URL wss:// do relay"},
    {"listen", &Flags::listen, "endereço da interface local"},
    {"no-browser", &Flags::noBrowser, "não abrir navegador"},
    {"install", &Flags::install, "instalar neste computador (Windows, como administrador)"},
    {"uninstall", &Flags::uninstall, "remover a instalação (Windows)"},
    {"from", &Flags::from, "identidade do exe avulso a manter na instalação"},
    {"service", &Flags::service, "rodar como serviço do Windows"},
    {"session", &Flags::session, "ajudante aberto pelo serviço na sessão do usuário"},
    {"update-watchdog", &Flags::updateWatchdog,
     "vigia da atualização (Windows): volta a versão anterior se a nova não subir"},
    {"embedded", &Flags::embedded,
     "controlado pelo app do Mac: segredo em TOVARELINK_CONTROL_TOKEN, porta livre, encerra quando o app fecha"},
};

// Only these twelve spellings count; anything else, such as "yes", makes the flag malformed.
std::optional<bool> parseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(const std::string& address) {
  // Splitting at the last colon lets "[::1]:80" give host "[::1]" and port "80" before the
  // brackets are stripped.
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
  if (host.empty() || host == "localhost") host = "127.0.0.1";
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  // Allowing only one to five digits keeps stoul from throwing or overflowing. "99999" passes here
  // and is rejected just below.
  if (ec || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  unsigned long number = std::stoul(port);
  if (number > 65535) return std::nullopt;
  return ListenAddress{host, static_cast<unsigned short>(number)};
}

std::optional<Flags> parseFlags(const std::vector<std::string>& args) {
  Flags f;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--") break;  // the rest are not flags; the agent takes no arguments
    if (a.size() < 2 || a[0] != '-') return std::nullopt;
    // Both "-relay" and "--relay" reduce to "relay", while "---x" and "-=x" are rejected next.
    a = a.substr(a[1] == '-' ? 2 : 1);
    if (a.empty() || a[0] == '-' || a[0] == '=') return std::nullopt;
    auto eq = a.find('=');
    std::string name = a.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = a.substr(eq + 1);
    const FlagDef* def = nullptr;
    for (const FlagDef& d : flagDefs)
      if (name == d.name) def = &d;
    if (!def) return std::nullopt;
    if (auto s = std::get_if<std::string Flags::*>(&def->member)) {
      if (!value) {
        // A string flag without "=" takes the next word, even one starting with a dash. A string
        // flag at the very end, with nothing after it, is malformed.
        if (i + 1 >= args.size()) return std::nullopt;
        value = args[++i];
      }
      f.*(*s) = *value;
    } else {
      auto b = std::get<bool Flags::*>(def->member);
      // A bare bool flag means true. In "-no-browser false", "false" is not its value: it is read
      // as the next word and rejected, since only "=" gives a bool a value.
      if (!value) {
        f.*b = true;
      } else if (auto parsed = parseBool(*value)) {
        f.*b = *parsed;
      } else {
        return std::nullopt;
      }
    }
  }
  // The default listen value goes through this check too, so a bad -listen rejects the whole
  // command line.
  if (!parseListenAddress(f.listen)) return std::nullopt;
  return f;
}

std::string flagHelp(const std::string& program) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const FlagDef& d : flagDefs) {
    bool isString = std::holds_alternative<std::string Flags::*>(d.member);
    out += fmt::format("  -{}{}\n    \t{}", d.name, isString ? " string" : "", d.help);
    // Only listen gets a default note, and that text is written out here rather than read from
    // Flags.
    if (isString && std::string(d.name) == "listen") out += " (default \"127.0.0.1:47823\")";
    out += "\n";
  }
  return out;
}

}  // namespace brevanta
