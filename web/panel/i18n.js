"use strict";
// The page is written in Portuguese; each Portuguese text is the key of its English and Spanish
// translation. A language without a dictionary leaves the page as it is.

const TR = {
  en: {
    "Iniciando…": "Starting…",
    "Preparando este computador": "Preparing this computer",
    "Pedido de acesso": "Access request",
    "Recusar": "Deny",
    "Permitir": "Allow",
    "Sendo controlado agora": "Being controlled now",
    "Encerrar": "End",
    "Responder ao técnico…": "Reply to the technician…",
    "Enviar": "Send",
    "ID deste computador": "This computer’s ID",
    "Copiar ID": "Copy ID",
    "Senha": "Password",
    "Gerar nova senha": "New password",
    "Copiar senha": "Copy password",
    "Copiar ID e senha": "Copy ID and password",
    "Permitir acesso": "Allow access",
    "Acesso sem confirmação": "Unattended access",
    "Instalar neste computador": "Install on this computer",
    "Servidor": "Server",
    "Chave do servidor": "Server key",
    "Chave privada": "Private key",
    "Fechar": "Close",
    "Em sessão": "In session",
    "Sessão em andamento": "Session in progress",
    "Pedido": "Request",
    "Alguém quer acessar": "Someone wants to connect",
    "Pronto": "Ready",
    "Pronto para receber conexão": "Ready to receive a connection",
    "Conectando…": "Connecting…",
    "Conectando ao servidor": "Connecting to the server",
    "Isso leva só alguns segundos.": "This takes just a few seconds.",
    "Sem conexão": "Offline",
    "Sem conexão com o servidor": "No connection to the server",
    "Desligado": "Off",
    "Acesso remoto desligado": "Remote access off",
    "Técnico": "Technician",
    "Você": "You",
    "Arquivo recebido:": "File received:",
    "Desatualizado": "Outdated",
    "Esta janela está desatualizada": "This window is out of date",
    "Fechado": "Closed",
    "O Brevanta Remote foi fechado": "Brevanta Remote was closed",
    "Não foi possível copiar": "Could not copy",
    "Sessão encerrada": "Session ended",
    "Nova senha gerada": "New password generated",
    "ID copiado": "ID copied",
    "Senha copiada": "Password copied",
    "ID e senha copiados": "ID and password copied",
    "Instalado neste computador": "Installed on this computer",
    "Pode fechar esta janela.": "You can close this window.",
    "Acesso sem confirmação ligado": "Unattended access on",
    "Acesso sem confirmação desligado": "Unattended access off",
    "Não foi possível concluir.": "Could not complete.",
    "em sessão": "in session",
    "Conexão TLS": "TLS connection",
    "Passe o ID e a senha para quem vai acessar.": "Give the ID and password to the person who will connect.",
    "A senha está certa. Permitir que controlem este computador?":
      "The password is right. Let them control this computer?",
    "Alguém está vendo e usando esta tela.": "Someone is seeing and using this screen.",
    "Quem tiver o ID e a senha pode controlar este computador.":
      "Anyone with the ID and password can control this computer.",
    "Técnicos da sua empresa entram sem clicar em OK.": "Your company’s technicians connect without clicking OK.",
    "Desligue o acesso para encerrar a sessão na hora.": "Turn access off to end the session at once.",
    "Recuse se você não estiver esperando esta conexão.": "Deny it if you are not expecting this connection.",
    "Tentando de novo automaticamente.": "Trying again automatically.",
    "Ninguém pode acessar este computador agora.": "Nobody can access this computer now.",
    "Feche e abra de novo pelo ícone junto ao relógio.": "Close it and open it again from the icon by the clock.",
    "Abra o programa de novo para permitir acesso.": "Open the program again to allow access.",
    "Confirme a permissão de administrador do Windows": "Confirm the Windows administrator permission",
    "Agora ele fica sempre pronto, junto ao relógio. Pode fechar esta janela.":
      "It now stays ready, next to the clock. You can close this window.",
  },
  es: {
    "Iniciando…": "Iniciando…",
    "Preparando este computador": "Preparando este equipo",
    "Pedido de acesso": "Solicitud de acceso",
    "Recusar": "Rechazar",
    "Permitir": "Permitir",
    "Sendo controlado agora": "Controlado ahora",
    "Encerrar": "Terminar",
    "Responder ao técnico…": "Responder al técnico…",
    "Enviar": "Enviar",
    "ID deste computador": "ID de este equipo",
    "Copiar ID": "Copiar ID",
    "Senha": "Contraseña",
    "Gerar nova senha": "Nueva contraseña",
    "Copiar senha": "Copiar contraseña",
    "Copiar ID e senha": "Copiar ID y contraseña",
    "Permitir acesso": "Permitir acceso",
    "Acesso sem confirmação": "Acceso desatendido",
    "Instalar neste computador": "Instalar en este equipo",
    "Servidor": "Servidor",
    "Chave do servidor": "Clave del servidor",
    "Chave privada": "Clave privada",
    "Fechar": "Cerrar",
    "Em sessão": "En sesión",
    "Sessão em andamento": "Sesión en curso",
    "Pedido": "Solicitud",
    "Alguém quer acessar": "Alguien quiere acceder",
    "Pronto": "Listo",
    "Pronto para receber conexão": "Listo para recibir conexión",
    "Conectando…": "Conectando…",
    "Conectando ao servidor": "Conectando al servidor",
    "Isso leva só alguns segundos.": "Esto tarda unos segundos.",
    "Sem conexão": "Sin conexión",
    "Sem conexão com o servidor": "Sin conexión con el servidor",
    "Desligado": "Apagado",
    "Acesso remoto desligado": "Acceso remoto apagado",
    "Técnico": "Técnico",
    "Você": "Usted",
    "Arquivo recebido:": "Archivo recibido:",
    "Desatualizado": "Desactualizado",
    "Esta janela está desatualizada": "Esta ventana está desactualizada",
    "Fechado": "Cerrado",
    "O Brevanta Remote foi fechado": "Brevanta Remote se cerró",
    "Não foi possível copiar": "No se pudo copiar",
    "Sessão encerrada": "Sesión terminada",
    "Nova senha gerada": "Nueva contraseña generada",
    "ID copiado": "ID copiado",
    "Senha copiada": "Contraseña copiada",
    "ID e senha copiados": "ID y contraseña copiados",
    "Instalado neste computador": "Instalado en este equipo",
    "Pode fechar esta janela.": "Puede cerrar esta ventana.",
    "Acesso sem confirmação ligado": "Acceso desatendido activado",
    "Acesso sem confirmação desligado": "Acceso desatendido desactivado",
    "Não foi possível concluir.": "No se pudo completar.",
    "em sessão": "en sesión",
    "Conexão TLS": "Conexión TLS",
    "Passe o ID e a senha para quem vai acessar.": "Dé el ID y la contraseña a quien va a acceder.",
    "A senha está certa. Permitir que controlem este computador?":
      "La contraseña es correcta. ¿Permitir que controlen este equipo?",
    "Alguém está vendo e usando esta tela.": "Alguien está viendo y usando esta pantalla.",
    "Quem tiver o ID e a senha pode controlar este computador.":
      "Quien tenga el ID y la contraseña puede controlar este equipo.",
    "Técnicos da sua empresa entram sem clicar em OK.": "Los técnicos de su empresa entran sin hacer clic en Aceptar.",
    "Desligue o acesso para encerrar a sessão na hora.": "Apague el acceso para terminar la sesión al instante.",
    "Recuse se você não estiver esperando esta conexão.": "Rechace si no está esperando esta conexión.",
    "Tentando de novo automaticamente.": "Reintentando automáticamente.",
    "Ninguém pode acessar este computador agora.": "Nadie puede acceder a este equipo ahora.",
    "Feche e abra de novo pelo ícone junto ao relógio.": "Ciérrela y ábrala de nuevo desde el icono junto al reloj.",
    "Abra o programa de novo para permitir acesso.": "Abra el programa de nuevo para permitir el acceso.",
    "Confirme a permissão de administrador do Windows": "Confirme el permiso de administrador de Windows",
    "Agora ele fica sempre pronto, junto ao relógio. Pode fechar esta janela.":
      "Ahora queda siempre listo, junto al reloj. Puede cerrar esta ventana.",
  },
};

// "en-US" gives "en", "es-419" gives "es", none gives "pt".
const LANG = (navigator.language || "pt-BR").split("-")[0].toLowerCase();

function tr(text) {
  const dict = TR[LANG];
  return (dict && Object.prototype.hasOwnProperty.call(dict, text) && dict[text]) || text;
}

function translatePage() {
  const dict = TR[LANG];
  if (!dict) return;
  document.documentElement.lang = LANG;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.nodeValue;
    const trimmed = text.trim();
    if (!trimmed) continue;
    if (Object.prototype.hasOwnProperty.call(dict, trimmed)) {
      node.nodeValue = text.replace(trimmed, () => dict[trimmed]);
    } else if (trimmed.startsWith("Conexão TLS")) {
      node.nodeValue = text.replace("Conexão TLS", () => tr("Conexão TLS"));
    }
  }
  for (const el of document.body.querySelectorAll("[placeholder], [title], [aria-label]")) {
    for (const attr of ["placeholder", "title", "aria-label"]) {
      if (el.hasAttribute(attr)) el.setAttribute(attr, tr(el.getAttribute(attr)));
    }
  }
}
