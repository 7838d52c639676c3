// Program entry of the agent.
#include "agent/fingerprint.h"
#include "agent/identity.h"
#include "agent/lang.h"
#include "agent/locations.h"
#include "build_settings.h"
#include "util/log.h"

int main() {
  using namespace brevanta;
  identity id = loadIdentity();
  util::logf("Brevanta Remote {}: ID {} ({}), idioma {}, {} identificadores da máquina", appVersion, id.ID,
             runningInstalled() ? "cópia instalada" : "cópia avulsa", uiLang(), machineFingerprint().size());
  util::logf("identidade em {}", identityPath());
  return 0;
}
