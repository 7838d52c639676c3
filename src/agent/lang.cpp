/*
 * Looks up the system's own texts in a fixed table by key and picks the column for the user's
 * display language. The language is asked of the platform on each lookup that finds its key, so a
 * change of display language shows on the next call. An unknown key returns empty without asking.
 */
#include "agent/lang.h"

#include <array>

namespace brevanta {

namespace {

// The views point into string literals of the constexpr table, so nativeText copies the chosen one
// into a std::string before returning it.
struct NativeText {
  std::string_view key, pt, en, es;
};

// Read-only from program start; "\n" is a line break.
constexpr std::array<NativeText, 12> nativeTexts{{
    {"approve",
     "Alguém digitou o ID e a senha deste computador e quer controlá-lo agora.\n\nPara permitir, clique em OK.\n"
     "Para recusar, clique em Cancelar.\n\nSem resposta em 30 segundos, o acesso é recusado.",
     "Someone entered this computer's ID and password and wants to control it now.\n\nTo allow, click OK.\n"
     "To deny, click Cancel.\n\nWithout an answer in 30 seconds, access is denied.",
     "Alguien escribió el ID y la contraseña de este equipo y quiere controlarlo ahora.\n\nPara permitir, haga clic "
     "en Aceptar.\nPara rechazar, haga clic en Cancelar.\n\nSin respuesta en 30 segundos, el acceso se rechaza."},
    {"approveTitle", "Brevanta Remote: pedido de acesso", "Brevanta Remote: access request",
     "Brevanta Remote: solicitud de acceso"},
    {"installFail", "Não foi possível instalar: ", "Could not install: ", "No se pudo instalar: "},
    {"removeFail", "Não foi possível remover: ", "Could not remove: ", "No se pudo quitar: "},
    {"removed", "O Brevanta Remote foi removido deste computador.", "Brevanta Remote was removed from this computer.",
     "Brevanta Remote se quitó de este equipo."},
    {"updated", "Brevanta Remote atualizado.", "Brevanta Remote updated.", "Brevanta Remote actualizado."},
    {"askUpdate",
     "O Brevanta Remote já está instalado neste computador.\n\nAtualizar a versão instalada com esta?",
     "Brevanta Remote is already installed on this computer.\n\nUpdate the installed version with this one?",
     "Brevanta Remote ya está instalado en este equipo.\n\n¿Actualizar la versión instalada con esta?"},
    {"alreadyInstalled",
     "O Brevanta Remote já está instalado neste computador e fica sempre pronto, junto ao relógio do Windows.\n\n"
     "Use o ícone dele perto do relógio.",
     "Brevanta Remote is already installed on this computer and is always ready next to the Windows clock.\n\n"
     "Use its icon near the clock.",
     "Brevanta Remote ya está instalado en este equipo y queda siempre listo junto al reloj de Windows.\n\n"
     "Use su icono junto al reloj."},
    {"needAdmin",
     "A instalação precisa da permissão de administrador do Windows.\n\nAbra o instalador de novo e clique em Sim.",
     "Installation needs Windows administrator permission.\n\nOpen the installer again and click Yes.",
     "La instalación necesita permiso de administrador de Windows.\n\nAbra el instalador de nuevo y haga clic en Sí."},
    {"installed",
     "Brevanta Remote instalado.\n\nEle fica sempre pronto para receber conexão, junto ao relógio do Windows, e abre "
     "sozinho quando o computador liga.\n\nPara remover: Configurações › Aplicativos › Brevanta Remote.",
     "Brevanta Remote installed.\n\nIt is always ready to receive connections, next to the Windows clock, and starts "
     "with the computer.\n\nTo remove: Settings › Apps › Brevanta Remote.",
     "Brevanta Remote instalado.\n\nQueda siempre listo para recibir conexiones, junto al reloj de Windows, y se "
     "inicia con el equipo.\n\nPara quitarlo: Configuración › Aplicaciones › Brevanta Remote."},
    {"trayOpen", "Abrir Brevanta Remote", "Open Brevanta Remote", "Abrir Brevanta Remote"},
    {"trayClose", "Fechar", "Close", "Cerrar"},
}};

// These are compared with the low ten bits of the language identifier; any other primary language
// maps to English.
constexpr unsigned langSpanish = 0x0A;
constexpr unsigned langPortuguese = 0x16;

}  // namespace

std::string uiLang(platform::SystemInfo& sys) {
  // The mask keeps the low ten bits, so every regional variant of a language reaches the same
  // case, e.g. 0x0816 & 0x3FF = 0x16 returns "pt".
  switch (sys.userDefaultUILanguage() & 0x3FFu) {  // the primary language
    case langSpanish: return "es";
    case langPortuguese: return "pt";
    default: return "en";
  }
}

std::string nativeText(std::string_view key, platform::SystemInfo& sys) {
  // A linear scan of the twelve rows in which the first row with a matching key wins, so a
  // repeated key would never reach its later row.
  for (const NativeText& row : nativeTexts) {
    if (row.key != key) continue;
    std::string lang = uiLang(sys);
    // Anything other than "es" or "en" reads the Portuguese column, though uiLang only ever
    // returns those three.
    std::string_view t = lang == "es" ? row.es : lang == "en" ? row.en : row.pt;
    // An empty translation falls back to Portuguese, so a row with no Spanish text shows its
    // Portuguese text to a Spanish-language user.
    return std::string(t.empty() ? row.pt : t);
  }
  // Unknown key: an empty string, and the language is never queried.
  return {};
}

}  // namespace brevanta
