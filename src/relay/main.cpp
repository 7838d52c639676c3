// Program entry of the relay: brevanta-relay --config FILE
#include <csignal>
#include <cstdio>
#include <string_view>

#include <fmt/core.h>

#include "relay/config.h"
#include "relay/server.h"
#include "util/log.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--config") util::fatalf("uso: brevanta-relay --config ARQUIVO");
  auto config = relay::loadConfig(argv[2]);
  if (!config) util::fatalf("configuração: {}", config.error().text());

  // Blocked before any thread starts, so every thread inherits the mask and only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto server = relay::Server::start(*config);
  if (!server) util::fatalf("relay não iniciado: {}", server.error().text());
  util::logf("relay ouvindo em {}", (*server)->url());
  fmt::print("BREVANTA_RELAY_LISTEN {}\n", (*server)->url());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  util::logf("sinal {} recebido, encerrando", signal);
  (*server)->stop();
  return 0;
}
