"use strict";
// The panel asks the agent for its status once a second and shows it; every action is one POST to
// the agent. The page keeps nothing the agent does not also hold, apart from a few display flags.

// An app window keeps the size it had last time and ignores the one on its command line.
if (window.outerHeight > 700) {
  try {
    window.resizeTo(400, 640);
  } catch (e) {
    // a browser that does not allow it keeps its own size
  }
}

const STATES = {
  "em sessão": {
    pill: "live",
    label: "Em sessão",
    headline: "Sessão em andamento",
    lead: "Desligue o acesso para encerrar a sessão na hora.",
  },
  pedido: {
    pill: "live",
    label: "Pedido",
    headline: "Alguém quer acessar",
    lead: "Recuse se você não estiver esperando esta conexão.",
  },
  pronto: {
    pill: "ok",
    label: "Pronto",
    headline: "Pronto para receber conexão",
    lead: "Passe o ID e a senha para quem vai acessar.",
  },
  conectando: {
    pill: "busy",
    label: "Conectando…",
    headline: "Conectando ao servidor",
    lead: "Isso leva só alguns segundos.",
  },
  desconectado: {
    pill: "err",
    label: "Sem conexão",
    headline: "Sem conexão com o servidor",
    lead: "Tentando de novo automaticamente.",
  },
  parado: {
    pill: "none",
    label: "Desligado",
    headline: "Acesso remoto desligado",
    lead: "Ninguém pode acessar este computador agora.",
  },
};
const ACCESS_ON = new Set(["conectando", "pronto", "pedido", "em sessão"]);
const MOOD_OF_PILL = { ok: "ok", live: "live", err: "err", busy: "ok", none: "off" };
const TOKEN_HEADER = "X-Tovarelink-Token";
// The agent keeps the newest 200 lines; at that length a new line leaves the count as it was.
const CHAT_LIMIT = 200;

let token = "";
let last = null;
let busy = false;
let toastTimer = null;
let lastReceived = null;
let chatCount = 0;
let chatShown = ""; // the loaded list's length and last line: a list at the limit is rebuilt when it changes
let statusMessage = ""; // what the status last put in the message line, so an action's error stays until it changes

const $ = (id) => document.getElementById(id);

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function show(el, visible) {
  if (el.hidden === visible) el.hidden = !visible;
}

// "123456789012" in groups of 3: ["123", "456", "789", "012"]; the last group may be shorter.
function groups(value, n) {
  const out = [];
  for (let i = 0; i < value.length; i += n) out.push(value.slice(i, i + n));
  return out;
}

// The gap between groups is a margin, so selecting and copying the digits gives them bare.
function setDigits(el, value, n, placeholder) {
  const shown = n + ":" + value;
  if (el.dataset.shown === shown) return;
  el.dataset.shown = shown;
  el.textContent = "";
  if (!value) {
    el.textContent = placeholder;
    return;
  }
  for (const piece of groups(value, n)) {
    const span = document.createElement("span");
    span.className = "g";
    span.textContent = piece;
    el.appendChild(span);
  }
}

// The relay's host name, with the port when it is not the scheme's default.
function host(address) {
  if (!address) return "—";
  try {
    return new URL(address.replace(/^ws/, "http")).host || address;
  } catch (e) {
    return address;
  }
}

function toast(text) {
  const el = $("toast");
  el.textContent = tr(text);
  el.classList.add("show");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove("show"), text.length > 40 ? 6000 : 1600);
}

function showError(err) {
  const el = $("message");
  el.className = "message error";
  el.textContent = tr(err.message);
}

async function copy(text, done) {
  try {
    await navigator.clipboard.writeText(text);
    toast(done);
  } catch (e) {
    toast("Não foi possível copiar");
  }
}

function headers(extra) {
  return Object.assign({ [TOKEN_HEADER]: token }, extra);
}

// One action: a POST with a JSON body. Fails with the agent's refusal text.
async function post(path, body) {
  let res;
  try {
    res = await fetch(path, {
      method: "POST",
      headers: headers({ "Content-Type": "application/json" }),
      body: JSON.stringify(body || {}),
    });
  } catch (e) {
    throw new Error("Não foi possível concluir.");
  }
  if (!res.ok) {
    const text = (await res.text()).trim();
    throw new Error(text || "Não foi possível concluir.");
  }
}

function showFinal(label, headline, lead) {
  setText($("state-label"), tr(label));
  setText($("headline"), tr(headline));
  setText($("lead"), tr(lead));
}

// Without the agent behind the page none of the last state holds.
function offline(label, headline, lead) {
  document.body.dataset.state = "off";
  $("pill").className = "pill err";
  showFinal(label, headline, lead);
  for (const id of ["live", "request", "chat"]) show($(id), false);
  $("card").classList.add("off");
  $("message").className = "message";
  setText($("message"), "");
  statusMessage = "";
}

// The agent answers but no longer knows this page's token: it has restarted, and its own panel
// opens from its tray icon.
function stale() {
  offline("Desatualizado", "Esta janela está desatualizada", "Feche e abra de novo pelo ícone junto ao relógio.");
  window.close();
}

async function refresh() {
  let res;
  try {
    res = await fetch("/api/status", { cache: "no-store", headers: headers() });
  } catch (e) {
    res = null;
  }
  if (res && !res.ok) return stale();
  try {
    if (!res) throw new Error("no reply");
    render(await res.json());
  } catch (e) {
    offline("Fechado", "O Brevanta Remote foi fechado", "Abra o programa de novo para permitir acesso.");
  }
}

function render(s) {
  last = s;
  const action = s.action || "";
  const row = STATES[action] || STATES.parado;
  const on = ACCESS_ON.has(action);

  setDigits($("id"), s.id || "", 3, "— — — —");
  setDigits($("code"), s.code || "", 4, "— —");
  $("card").classList.toggle("off", !on);
  $("copy-both").disabled = !(s.id && s.code);
  if (!busy) $("allow").checked = on;

  show($("manual"), !s.configured);
  setText($("server"), s.relay ? host(s.relay) : "servidor não definido");

  $("pill").className = "pill " + row.pill;
  document.body.dataset.state = action === "pedido" ? "ask" : MOOD_OF_PILL[row.pill];
  show($("request"), action === "pedido");
  showFinal(row.label, row.headline, row.lead);
  show($("live"), action === "em sessão");

  // A failure text shows in the error colour in every state but "pronto" (muted) and "parado" (hidden).
  const failing = Boolean(s.error) && action !== "pronto";
  const text = s.error && action !== "parado" ? s.error : "";
  const message = (failing ? "error:" : "plain:") + text;
  if (message !== statusMessage) {
    statusMessage = message;
    $("message").className = failing ? "message error" : "message";
    setText($("message"), text);
  }

  const size = s.size || 0;
  show($("chat"), action === "em sessão" || size !== 0);
  if (size !== chatCount || size >= CHAT_LIMIT) loadChat(size);

  show($("unattended-row"), Boolean(s.installed));
  if (!busy) $("unattended").checked = Boolean(s.unattended);
  show($("install"), Boolean(s.canInstall));
  show($("exit"), !s.installed);

  const received = s.text || "";
  if (received && received !== lastReceived) {
    if (lastReceived !== null) toast(tr("Arquivo recebido:") + " " + received + " (Downloads › Brevanta Remote)");
    lastReceived = received;
  } else if (lastReceived === null) {
    lastReceived = received;
  }

  const title = action === "em sessão" ? "Brevanta Remote · " + tr("em sessão") : "Brevanta Remote";
  if (document.title !== title) document.title = title;
}

async function loadChat(n) {
  chatCount = n;
  try {
    const res = await fetch("/api/chat", { cache: "no-store", headers: headers() });
    if (!res.ok) return;
    const lines = (await res.json()) || [];
    const end = lines[lines.length - 1];
    const shown = lines.length + ":" + (end ? end.time + ":" + end.from + ":" + end.text : "");
    if (shown === chatShown) return;
    chatShown = shown;

    const list = $("chat-list");
    list.textContent = "";
    for (const line of lines) {
      const item = document.createElement("div");
      item.className = "chat-msg " + line.from;
      const who = document.createElement("small");
      who.textContent = tr(line.from === "tecnico" ? "Técnico" : "Você");
      const text = document.createElement("div");
      text.textContent = line.text;
      item.append(who, text);
      list.appendChild(item);
    }
    list.scrollTop = list.scrollHeight;
    if (end && end.from === "tecnico") {
      window.focus();
      $("chat-input").focus();
    }
  } catch (e) {
    // the next change of the count loads the list again
  }
}

async function setAllowed() {
  const allow = $("allow");
  const wanted = allow.checked;
  busy = true;
  try {
    if (wanted) await post("/api/start", { relay: $("relay").value.trim(), accessKey: $("access-key").value });
    else await post("/api/stop", {});
  } catch (e) {
    allow.checked = !wanted;
    showError(e);
  }
  busy = false;
  refresh();
}

async function setUnattended() {
  const box = $("unattended");
  const wanted = box.checked;
  busy = true;
  try {
    await post("/api/unattended", { enabled: wanted });
    toast(wanted ? "Acesso sem confirmação ligado" : "Acesso sem confirmação desligado");
  } catch (e) {
    box.checked = !wanted;
    showError(e);
  }
  busy = false;
}

async function endSession() {
  try {
    await post("/api/end-session", {});
    toast("Sessão encerrada");
  } catch (e) {
    showError(e);
  }
  refresh();
}

async function newPassword() {
  const button = $("new-password");
  button.classList.remove("spin");
  void button.offsetWidth; // restarts the animation
  button.classList.add("spin");
  try {
    await post("/api/new-password", {});
    await refresh();
    toast("Nova senha gerada");
  } catch (e) {
    showError(e);
  }
}

async function answer(allow) {
  try {
    await post("/api/approve", { allow });
    refresh();
  } catch (e) {
    showError(e);
  }
}

async function sendChat(event) {
  event.preventDefault();
  const input = $("chat-input");
  const text = input.value.trim();
  if (!text) return;
  input.value = "";
  try {
    await post("/api/chat", { text });
    refresh();
  } catch (e) {
    showError(e);
  }
}

async function install() {
  const button = $("install");
  button.disabled = true;
  toast("Confirme a permissão de administrador do Windows");
  try {
    await post("/api/install", {});
    setText($("headline"), tr("Instalado neste computador"));
    setText($("lead"), tr("Agora ele fica sempre pronto, junto ao relógio. Pode fechar esta janela."));
    setTimeout(() => window.close(), 2500);
  } catch (e) {
    showError(e);
    button.disabled = false;
  }
}

async function exit() {
  try {
    await post("/api/exit", {});
  } catch (e) {
    // the program may be gone already
  }
  $("pill").className = "pill";
  showFinal("Fechado", "O Brevanta Remote foi fechado", "Pode fechar esta janela.");
  $("allow").disabled = true;
  window.close();
}

function copyOne(event) {
  const which = event.currentTarget.dataset.copy;
  const value = (last && last[which]) || "";
  if (value) copy(value, which === "id" ? "ID copiado" : "Senha copiada");
}

function copyBoth() {
  if (!last || !last.id || !last.code) return;
  const text = "ID: " + groups(last.id, 3).join(" ") + "\n" + tr("Senha") + ": " + last.code;
  copy(text, "ID e senha copiados");
}

// The address carries either the token itself (a program that embeds the agent chose it) or a
// single-use code the agent put there when it opened this window, traded once for the token. Either
// way the address loses it at once, and the token stays in this page's memory only.
async function takeToken() {
  const params = new URLSearchParams(location.hash.slice(1));
  if (location.hash) history.replaceState(null, "", location.pathname + location.search);
  if (params.get("k")) return params.get("k");
  const code = params.get("c");
  if (!code) return "";
  try {
    const res = await fetch("/launch", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code }),
    });
    if (res.ok) return (await res.json()).token || "";
  } catch (e) {
    // the poll shows the agent as closed
  }
  return "";
}

async function start() {
  translatePage();
  $("allow").addEventListener("change", setAllowed);
  $("unattended").addEventListener("change", setUnattended);
  $("end").addEventListener("click", endSession);
  $("new-password").addEventListener("click", newPassword);
  $("approve").addEventListener("click", () => answer(true));
  $("deny").addEventListener("click", () => answer(false));
  $("chat-form").addEventListener("submit", sendChat);
  $("install").addEventListener("click", install);
  $("exit").addEventListener("click", exit);
  $("copy-both").addEventListener("click", copyBoth);
  for (const button of document.querySelectorAll("[data-copy]")) button.addEventListener("click", copyOne);

  token = await takeToken();
  refresh();
  setInterval(refresh, 1000);
}

if (document.readyState === "complete") start();
else window.addEventListener("load", start);
