// The technician's language: Portuguese, English or Spanish from the browser's language,
// Portuguese when it is none of them. Texts are looked up by key; {name} takes a value.
const texts = {
  title: ["Brevanta Remote · visualizador", "Brevanta Remote · viewer", "Brevanta Remote · visor"],
  signInHeading: ["Acessar um computador", "Connect to a computer", "Acceder a un equipo"],
  idLabel: ["ID do computador", "Computer ID", "ID del equipo"],
  passwordLabel: ["Senha", "Password", "Contraseña"],
  credentialLabel: ["Credencial de técnico (opcional)", "Technician credential (optional)", "Credencial de técnico (opcional)"],
  credentialHint: [
    "Guardada só nesta aba. O relay marca você como técnico confiável.",
    "Kept in this tab only. The relay marks you as a trusted technician.",
    "Guardada solo en esta pestaña. El relay le marca como técnico de confianza.",
  ],
  connect: ["Conectar", "Connect", "Conectar"],
  connecting: ["Conectando ao relay…", "Connecting to the relay…", "Conectando con el relay…"],
  provingPassword: ["Conferindo a senha…", "Checking the password…", "Comprobando la contraseña…"],
  waitingApproval: [
    "Aguardando a pessoa no computador aceitar o acesso…",
    "Waiting for the person at the computer to allow access…",
    "Esperando que la persona en el equipo acepte el acceso…",
  ],
  cancel: ["Cancelar", "Cancel", "Cancelar"],
  back: ["Voltar", "Back", "Volver"],
  badId: ["O ID tem 12 algarismos.", "The ID has 12 digits.", "El ID tiene 12 dígitos."],
  wrongPassword: ["Senha incorreta. Confira com a pessoa no computador.", "Wrong password. Check it with the person at the computer.", "Contraseña incorrecta. Confírmela con la persona en el equipo."],
  lockout: [
    "Muitas tentativas com senha errada. Aguarde alguns minutos e tente de novo.",
    "Too many wrong passwords. Wait a few minutes and try again.",
    "Demasiados intentos con contraseña incorrecta. Espere unos minutos y vuelva a intentarlo.",
  ],
  refused: ["A pessoa no computador recusou o acesso.", "The person at the computer refused access.", "La persona en el equipo rechazó el acceso."],
  timedOut: [
    "Ninguém respondeu a tempo. Peça para a pessoa aceitar o acesso e tente de novo.",
    "Nobody answered in time. Ask the person to allow access and try again.",
    "Nadie respondió a tiempo. Pida a la persona que acepte el acceso y vuelva a intentarlo.",
  ],
  busy: ["Esse computador já está em atendimento com outro técnico.", "That computer is already in a session with another technician.", "Ese equipo ya está en una sesión con otro técnico."],
  unknownId: [
    "Nenhum computador com esse ID está conectado agora.",
    "No computer with that ID is connected right now.",
    "Ningún equipo con ese ID está conectado ahora.",
  ],
  unreachable: ["Não foi possível falar com o relay. Confira a rede e tente de novo.", "The relay could not be reached. Check the network and try again.", "No se pudo contactar con el relay. Revise la red y vuelva a intentarlo."],
  lost: ["A conexão com o computador caiu.", "The connection to the computer was lost.", "Se perdió la conexión con el equipo."],
  notVerified: [
    "Não foi possível confirmar que é o computador certo. A conexão foi encerrada.",
    "The computer could not be verified. The connection was closed.",
    "No se pudo verificar el equipo. La conexión se cerró.",
  ],
  insecure: [
    "Abra esta página por https (ou pelo endereço 127.0.0.1 neste computador): sem isso a senha e a sessão não ficam protegidas.",
    "Open this page over https (or at 127.0.0.1 on this computer): otherwise the password and the session are not protected.",
    "Abra esta página por https (o en 127.0.0.1 en este equipo): de lo contrario la contraseña y la sesión no quedan protegidas.",
  ],
  ended: ["Sessão encerrada.", "Session ended.", "Sesión finalizada."],
  chat: ["Conversa", "Chat", "Chat"],
  chatPlaceholder: ["Escreva para a pessoa…", "Write to the person…", "Escriba a la persona…"],
  send: ["Enviar", "Send", "Enviar"],
  you: ["Você", "You", "Usted"],
  them: ["Pessoa no computador", "Person at the computer", "Persona en el equipo"],
  files: ["Arquivos", "Files", "Archivos"],
  clipboard: ["Área de transferência", "Clipboard", "Portapapeles"],
  clipboardSend: ["Enviar minha área de transferência", "Send my clipboard", "Enviar mi portapapeles"],
  clipboardPasteHint: ["Ou cole aqui e envie:", "Or paste here and send:", "O pegue aquí y envíe:"],
  clipboardRemote: ["Copiado no computador remoto:", "Copied on the remote computer:", "Copiado en el equipo remoto:"],
  clipboardCopied: ["Copiado para a sua área de transferência", "Copied to your clipboard", "Copiado a su portapapeles"],
  clipboardSent: ["Enviado ao computador remoto", "Sent to the remote computer", "Enviado al equipo remoto"],
  clipboardDenied: [
    "O navegador não deixou ler a área de transferência: cole no campo abaixo.",
    "The browser did not allow reading the clipboard: paste into the box below.",
    "El navegador no permitió leer el portapapeles: pegue en el campo de abajo.",
  ],
  upload: ["Enviar arquivo", "Send a file", "Enviar archivo"],
  dropHere: ["Solte para enviar ao computador", "Drop to send to the computer", "Suelte para enviar al equipo"],
  uploading: ["Enviando {name}", "Sending {name}", "Enviando {name}"],
  uploaded: ["{name} enviado para {folder}", "{name} sent to {folder}", "{name} enviado a {folder}"],
  downloading: ["Baixando {name}", "Downloading {name}", "Descargando {name}"],
  downloaded: ["{name} baixado", "{name} downloaded", "{name} descargado"],
  transferFailed: ["Falhou: {error}", "Failed: {error}", "Falló: {error}"],
  places: ["Locais", "Places", "Lugares"],
  parent: ["Pasta acima", "Up one folder", "Carpeta superior"],
  emptyFolder: ["Pasta vazia", "Empty folder", "Carpeta vacía"],
  sendText: ["Digitar texto", "Type text", "Escribir texto"],
  sendTextPlaceholder: ["Texto para digitar no computador", "Text to type on the computer", "Texto para escribir en el equipo"],
  fullscreen: ["Tela cheia", "Full screen", "Pantalla completa"],
  stats: ["Estatísticas", "Statistics", "Estadísticas"],
  monitor: ["Monitor {n}", "Monitor {n}", "Monitor {n}"],
  endSession: ["Encerrar", "End", "Finalizar"],
  waitingPicture: ["Aguardando a imagem…", "Waiting for the picture…", "Esperando la imagen…"],
};

const index = { pt: 0, en: 1, es: 2 };

export function chooseLanguage(tag) {
  const lang = String(tag || "").split("-")[0].toLowerCase();
  return lang in index ? lang : "pt";
}

export const LANG = chooseLanguage(globalThis.navigator?.language);

export function t(key, values = {}, lang = LANG) {
  const entry = texts[key];
  if (!entry) return key;
  return entry[index[lang]].replace(/\{(\w+)\}/g, (_, k) => String(values[k] ?? ""));
}

// Fills every element marked data-t (text), data-t-placeholder and data-t-title.
export function translatePage(root = document) {
  document.documentElement.lang = { pt: "pt-BR", en: "en", es: "es" }[LANG];
  for (const el of root.querySelectorAll("[data-t]")) el.textContent = t(el.dataset.t);
  for (const el of root.querySelectorAll("[data-t-placeholder]")) el.placeholder = t(el.dataset.tPlaceholder);
  for (const el of root.querySelectorAll("[data-t-title]")) {
    el.title = t(el.dataset.tTitle);
    el.setAttribute("aria-label", el.title);
  }
  document.title = t("title");
}
