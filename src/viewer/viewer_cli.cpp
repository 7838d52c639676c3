// brevanta-viewer: the test viewer on the command line, to try an agent by hand.
#include <cstdio>
#include <string>
#include <vector>

#include "util/log.h"
#include "viewer/test_viewer.h"

namespace {

// Prints how to call the program to standard error; each exit with code 2 comes after it.
void usage() {
  std::fprintf(stderr,
               "uso: brevanta-viewer -relay URL -id ID -password SENHA [-token CREDENCIAL]\n"
               "  conecta ao agente pelo relay, prova a senha e mostra o que o agente envia\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string relay, id, password, token;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Flags are read in pairs, and `i + 1 < size` keeps a last flag without a value out of this
  // loop; an unknown flag prints the usage and ends with code 2 at once.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    std::string flag = args[i], value = args[i + 1];
    if (flag == "-relay") relay = value;
    else if (flag == "-id") id = value;
    else if (flag == "-password") password = value;
    else if (flag == "-token") token = value;
    else return usage(), 2;
  }
  // An odd count means some flag had no value; relay, id and password are required, while token
  // may stay empty.
  if (args.size() % 2 != 0 || relay.empty() || id.empty() || password.empty()) return usage(), 2;

  auto v = viewer::TestViewer::join(relay, id, token);
  if (!v) util::fatalf("relay: {}", v.error().text());
  // The viewer must pass join and then authenticate before any message is read; either failure
  // goes to fatalf with its text.
  if (util::Error e = (*v)->authenticate(password)) util::fatalf("acesso: {}", e.text());
  util::logf("senha aceita; aguardando a aprovação no computador remoto…");
  // Prints every message until next fails; that failure is reported as the end of the connection
  // and still gives exit code 0.
  for (;;) {
    auto in = (*v)->next();
    if (!in) {
      util::logf("conexão encerrada: {}", in.error().text());
      return 0;
    }
    if (in->control) {
      // Only one of Incoming's two parts is expected to be set, so the else branch reads `sealed`;
      // an error text is added after ": " only when it is not empty.
      util::logf("relay: {}{}", in->control->Type, in->control->Error.empty() ? "" : ": " + in->control->Error);
    } else {
      const auto& f = *in->sealed;
      util::logf("agente: quadro tipo {} com {} bytes", f.kind, f.payload.size());
    }
  }
}
