// The technician's viewer page: sign-in, the wait for approval, the session (picture, input,
// clipboard, files, folders, chat) and the endings, in the technician's language.
import { Download, Upload } from "./files.js";
import { KeyTracker, WheelAccumulator, buttonName, composing, framePoint } from "./input.js";
import { t, translatePage } from "./i18n.js";
import { Ending, Session, relaySocketURL } from "./session.js";

const $ = (id) => document.getElementById(id);
const CREDENTIAL_KEY = "brevanta.technicianCredential";

// The page runs over https, or over http only on this computer's loopback: WebCrypto exists only
// in such a secure context, and the relay serves plain http only on a loopback address anyway.
export function secureEnough(location) {
  if (location.protocol === "https:") return true;
  const host = location.hostname.replace(/^\[|\]$/g, "");
  return location.protocol === "http:" && (host === "localhost" || host === "::1" || /^127\.\d+\.\d+\.\d+$/.test(host));
}

let session = null;
let view = "signin";

function show(name) {
  view = name;
  document.body.dataset.view = name;
  for (const id of ["signin", "waiting", "refusal", "session"]) $(id).hidden = id !== name;
}

function toast(text) {
  const el = $("toast");
  el.textContent = text;
  el.hidden = false;
  clearTimeout(toast.timer);
  toast.timer = setTimeout(() => (el.hidden = true), 4000);
}

// ---- sign-in ----

function signInError(text) {
  $("signin-error").textContent = text;
  $("signin-error").hidden = !text;
}

function connect(e) {
  e.preventDefault();
  if (!secureEnough(location)) return signInError(t("insecure"));
  const id = $("agent-id").value.replace(/\D/g, "");
  const password = $("password").value.trim();
  if (id.length !== 12) return signInError(t("badId"));
  if (!password) return signInError(t("wrongPassword"));
  signInError("");
  const credential = $("credential").value;
  if (credential) sessionStorage.setItem(CREDENTIAL_KEY, credential);
  else sessionStorage.removeItem(CREDENTIAL_KEY);

  $("waiting-text").textContent = t("connecting");
  show("waiting");
  session = new Session({
    url: relaySocketURL(location),
    id,
    password,
    token: credential,
    on: {
      phase: (p) => {
        if (p === "password") $("waiting-text").textContent = t("provingPassword");
        if (p === "approval") $("waiting-text").textContent = t("waitingApproval");
        if (p === "session") startSession();
      },
      ending: (kind) => ended(kind),
      message: (m) => onMessage(m),
      frame: (bytes) => stream.frame(bytes),
      file: (bytes) => transfers.download?.piece(bytes),
      traffic: (n) => (stream.bytes += n),
    },
  });
  $("password").value = "";
  session.start();
}

function ended(kind) {
  const wasInSession = view === "session";
  leaveSession();
  session = null;
  if (kind === Ending.ended) {
    show("signin");
    toast(t("ended"));
    return;
  }
  $("refusal-text").textContent = t(kind === Ending.lost && wasInSession ? "lost" : kind);
  $("refusal").dataset.reason = kind;
  show("refusal");
}

// ---- the session ----

const stream = {
  width: 0,
  height: 0,
  frames: 0,
  bytes: 0,
  drawing: Promise.resolve(),
  frame(bytes) {
    // Frames are drawn in order; the agent sends the next once this one is acknowledged.
    this.drawing = this.drawing.then(async () => {
      try {
        const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
        const canvas = $("screen");
        if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
          canvas.width = bitmap.width;
          canvas.height = bitmap.height;
        }
        canvas.getContext("2d").drawImage(bitmap, 0, 0);
        bitmap.close();
        this.frames++;
        $("no-picture").hidden = true;
      } finally {
        session?.send({ type: "ack" });
      }
    });
  },
};

let keys = null;
let statsTimer = null;
let unread = 0;
let lastClipboardSent = null;

function startSession() {
  show("session");
  keys = new KeyTracker((m) => session?.send(m));
  $("no-picture").hidden = false;
  $("chat-list").replaceChildren();
  unread = 0;
  updateUnread();
  focusKeys();
  statsTimer = setInterval(updateStats, 1000);
}

function leaveSession() {
  keys?.releaseAll();
  keys = null;
  clearInterval(statsTimer);
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  transfers.reset();
  for (const p of document.querySelectorAll(".panel")) p.hidden = true;
  for (const b of document.querySelectorAll("[data-panel]")) b.setAttribute("aria-pressed", "false");
}

function onMessage(m) {
  switch (m.type) {
    case "screen":
      stream.width = m.width || 0;
      stream.height = m.height || 0;
      updateMonitors(m.monitors || 1, m.monitor || 0);
      break;
    case "chat":
      addChat(m.text || "", false);
      break;
    case "clipboard":
      remoteClipboard(m.text || "");
      break;
    case "file":
      transfers.upload?.reply(m);
      break;
    case "download":
      transfers.download?.control(m);
      break;
    case "fs":
      showListing(m);
      break;
  }
}

function updateMonitors(count, selected) {
  const picker = $("monitor");
  picker.hidden = count < 2;
  if (picker.options.length !== count) {
    picker.replaceChildren(
      ...Array.from({ length: count }, (_, i) => new Option(t("monitor", { n: i + 1 }), String(i))),
    );
  }
  picker.value = String(selected);
}

function updateStats() {
  const el = $("stats");
  if (!el.hidden) {
    const kb = (stream.bytes / 1024).toFixed(0);
    el.textContent = `fps ${stream.frames}\n${stream.width}×${stream.height}\n${kb} KiB/s`;
    el.dataset.fps = String(stream.frames);
  }
  stream.frames = 0;
  stream.bytes = 0;
}

// ---- pointer and keyboard ----

const wheel = new WheelAccumulator();
let pendingMove = null;

function pointAt(e) {
  return framePoint(e.clientX, e.clientY, $("screen").getBoundingClientRect(), $("screen").width, $("screen").height);
}

function sendInput(action, p, extra = {}) {
  session?.send({ type: "input", action, x: p.x, y: p.y, ...extra });
}

function setupPointer() {
  const canvas = $("screen");
  canvas.addEventListener("pointermove", (e) => {
    const p = pointAt(e);
    if (!p || view !== "session") return;
    // At most one move a display frame: the newest position wins.
    if (!pendingMove) requestAnimationFrame(() => {
      if (pendingMove) sendInput("move", pendingMove);
      pendingMove = null;
    });
    pendingMove = p;
  });
  canvas.addEventListener("pointerdown", (e) => {
    const p = pointAt(e);
    const button = buttonName(e.button);
    focusKeys();
    e.preventDefault();
    if (!p || !button || view !== "session") return;
    canvas.setPointerCapture(e.pointerId);
    pendingMove = null;
    sendInput("move", p);
    sendInput("down", p, { key: button });
  });
  canvas.addEventListener("pointerup", (e) => {
    const button = buttonName(e.button);
    if (!button || view !== "session") return;
    const rect = canvas.getBoundingClientRect();
    const p = pointAt(e) ?? framePoint(
      Math.min(Math.max(e.clientX, rect.left), rect.right - 1), Math.min(Math.max(e.clientY, rect.top), rect.bottom - 1),
      rect, canvas.width, canvas.height) ?? { x: 0, y: 0 };
    sendInput("up", p, { key: button });
  });
  canvas.addEventListener("contextmenu", (e) => e.preventDefault());
  canvas.addEventListener(
    "wheel",
    (e) => {
      e.preventDefault();
      const p = pointAt(e);
      if (!p || view !== "session") return;
      for (const { action, delta } of wheel.add(e.deltaX, e.deltaY, e.deltaMode)) sendInput(action, p, { delta });
    },
    { passive: false },
  );
}

function focusKeys() {
  if (view === "session") $("keys").focus({ preventScroll: true });
}

function setupKeys() {
  const area = $("keys");
  let afterDead = false;
  area.addEventListener("keydown", (e) => {
    if (!keys) return;
    if (composing(e)) {
      afterDead = e.key === "Dead";
      return; // the composed text comes through "input"/"compositionend"
    }
    const printable = e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;
    if (afterDead && printable) {
      afterDead = false;
      return; // the dead key's character arrives as typed text
    }
    afterDead = false;
    e.preventDefault();
    if (!e.repeat || !keys.held.has(e.code)) keys.down(e.code);
    else keys.send({ type: "input", action: "keydown", key: e.code });
  });
  area.addEventListener("keyup", (e) => {
    if (!keys) return;
    if (keys.up(e.code)) e.preventDefault();
  });
  area.addEventListener("input", (e) => {
    if (e.inputType === "insertText" && e.data) sendText(e.data);
    if (!e.isComposing) area.value = "";
  });
  area.addEventListener("compositionend", (e) => {
    if (e.data) sendText(e.data);
    area.value = "";
  });
  // Keys held when the page loses the keyboard would stay down on the computer: let them go.
  const release = () => keys?.releaseAll();
  area.addEventListener("blur", release);
  window.addEventListener("blur", release);
  document.addEventListener("visibilitychange", () => document.hidden && release());
}

function sendText(text) {
  session?.send({ type: "input", action: "text", text });
}

// ---- clipboard ----

function clipStatus(text) {
  $("clip-status").textContent = text;
}

async function remoteClipboard(text) {
  $("clip-remote").value = text;
  try {
    if (!document.hasFocus()) throw new Error("no focus");
    await navigator.clipboard.writeText(text);
    clipStatus(t("clipboardCopied"));
  } catch {
    clipStatus("");
  }
}

function sendClipboardText(text) {
  if (!text) return;
  lastClipboardSent = text;
  session?.send({ type: "clipboard", text });
  clipStatus(t("clipboardSent"));
}

async function sendLocalClipboard(quiet) {
  try {
    const text = await navigator.clipboard.readText();
    if (quiet && text === lastClipboardSent) return;
    sendClipboardText(text);
  } catch {
    if (!quiet) {
      clipStatus(t("clipboardDenied"));
      $("clip-paste").focus();
    }
  }
}

async function clipboardOnFocus() {
  // Only where reading is already allowed: the page never prompts by itself.
  if (view !== "session") return;
  try {
    const state = await navigator.permissions.query({ name: "clipboard-read" });
    if (state.state === "granted") sendLocalClipboard(true);
  } catch {}
}

// ---- files ----

const transfers = {
  upload: null,
  download: null,
  reset() {
    if (this.upload) this.upload.cancelled = true;
    this.upload = null;
    this.download = null;
  },
};

function transferRow(label) {
  const row = document.createElement("div");
  row.className = "transfer";
  const text = document.createElement("span");
  text.textContent = label;
  const bar = document.createElement("progress");
  bar.max = 1;
  bar.value = 0;
  row.append(text, bar);
  $("transfers").prepend(row);
  return {
    row,
    progress(done, total) {
      bar.max = Math.max(total, 1);
      bar.value = done;
      row.dataset.done = String(done);
    },
    finish(message, ok) {
      text.textContent = message;
      row.dataset.state = ok ? "done" : "failed";
      if (ok) bar.value = bar.max;
    },
  };
}

async function uploadFile(file) {
  if (!session || transfers.upload) return;
  openPanel("files");
  const row = transferRow(t("uploading", { name: file.name }));
  const upload = new Upload(session, file, (done, total) => row.progress(done, total));
  transfers.upload = upload;
  try {
    const done = await upload.run();
    row.finish(t("uploaded", { name: done.name || file.name, folder: done.text || "" }), true);
  } catch (err) {
    row.finish(t("transferFailed", { error: err.message }), false);
  } finally {
    if (transfers.upload === upload) transfers.upload = null;
  }
}

async function downloadFile(path, name) {
  if (!session || transfers.download) return;
  const row = transferRow(t("downloading", { name }));
  const download = new Download(session, path, (done, total) => row.progress(done, total));
  transfers.download = download;
  try {
    const { name: saved, blob } = await download.start();
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = saved;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
    row.finish(t("downloaded", { name: saved }), true);
  } catch (err) {
    row.finish(t("transferFailed", { error: err.message }), false);
  } finally {
    if (transfers.download === download) transfers.download = null;
  }
}

function setupDrop() {
  const stage = $("stage");
  let depth = 0;
  stage.addEventListener("dragenter", (e) => {
    if (!e.dataTransfer?.types.includes("Files")) return;
    depth++;
    $("drop").hidden = false;
  });
  stage.addEventListener("dragleave", () => {
    if (--depth <= 0) {
      depth = 0;
      $("drop").hidden = true;
    }
  });
  stage.addEventListener("dragover", (e) => e.preventDefault());
  stage.addEventListener("drop", (e) => {
    e.preventDefault();
    depth = 0;
    $("drop").hidden = true;
    const file = e.dataTransfer?.files?.[0];
    if (file) uploadFile(file);
  });
}

// ---- folders ----

let listingParent = "";

function listFolder(path) {
  session?.send({ type: "fs", action: "list", text: path });
}

function humanSize(n) {
  if (n < 1024) return `${n} B`;
  const units = ["KiB", "MiB", "GiB"];
  let i = -1;
  do {
    n /= 1024;
    i++;
  } while (n >= 1024 && i < units.length - 1);
  return `${n.toFixed(1)} ${units[i]}`;
}

function showListing(m) {
  const list = $("fs-list");
  if (m.action === "error") {
    $("fs-path").textContent = `${m.path || ""} — ${m.error || ""}`;
    return;
  }
  listingParent = m.parent ?? "";
  $("fs-up").disabled = !m.path;
  $("fs-path").textContent = m.path || t("places");
  const entries = Array.isArray(m.entries) ? m.entries : [];
  if (!entries.length) {
    const li = document.createElement("li");
    li.textContent = t("emptyFolder");
    list.replaceChildren(li);
    return;
  }
  list.replaceChildren(
    ...entries.map((entry) => {
      const li = document.createElement("li");
      const b = document.createElement("button");
      b.type = "button";
      b.dataset.path = String(entry.path ?? "");
      b.dataset.dir = String(!!entry.dir);
      const name = document.createElement("span");
      name.textContent = (entry.dir ? "▸ " : "") + String(entry.name ?? "");
      const size = document.createElement("small");
      size.textContent = entry.dir ? "" : humanSize(Number(entry.size) || 0);
      b.append(name, size);
      b.addEventListener("click", () => (entry.dir ? listFolder(String(entry.path)) : downloadFile(String(entry.path), String(entry.name))));
      li.append(b);
      return li;
    }),
  );
}

// ---- chat ----

function addChat(text, mine) {
  const li = document.createElement("li");
  li.className = mine ? "mine" : "theirs";
  const who = document.createElement("small");
  who.textContent = t(mine ? "you" : "them");
  const body = document.createElement("div");
  body.textContent = text;
  li.append(who, body);
  $("chat-list").append(li);
  li.scrollIntoView({ block: "end" });
  if (!mine && $("panel-chat").hidden) {
    unread++;
    updateUnread();
  }
}

function updateUnread() {
  $("unread").textContent = String(unread);
  $("unread").hidden = unread === 0;
}

// ---- panels and toolbar ----

function openPanel(name, toggle = false) {
  for (const p of document.querySelectorAll(".panel")) {
    const mine = p.id === `panel-${name}`;
    p.hidden = mine ? toggle && !p.hidden : true;
  }
  for (const b of document.querySelectorAll("[data-panel]"))
    b.setAttribute("aria-pressed", String(b.dataset.panel === name && !$(`panel-${name}`).hidden));
  if (name === "chat" && !$("panel-chat").hidden) {
    unread = 0;
    updateUnread();
    $("chat-input").focus();
  }
  if (name === "files" && !$("panel-files").hidden && !$("fs-list").children.length) listFolder("");
  if (name === "text" && !$("panel-text").hidden) $("text-input").focus();
  // The picture's element changed size: nothing else to do, the canvas scales by itself.
}

async function toggleFullscreen() {
  if (document.fullscreenElement) return document.exitFullscreen();
  await document.documentElement.requestFullscreen();
  // Where the browser offers it, system keys (Alt+Tab, Esc, Windows key) go to the computer too.
  await navigator.keyboard?.lock?.().catch(() => {});
  focusKeys();
}

function setupSession() {
  for (const b of document.querySelectorAll("[data-panel]")) b.addEventListener("click", () => openPanel(b.dataset.panel, true));
  $("tb-stats").addEventListener("click", () => {
    $("stats").hidden = !$("stats").hidden;
    $("tb-stats").setAttribute("aria-pressed", String(!$("stats").hidden));
  });
  $("tb-fullscreen").addEventListener("click", () => toggleFullscreen().catch(() => {}));
  document.addEventListener("fullscreenchange", () => {
    if (!document.fullscreenElement) navigator.keyboard?.unlock?.();
  });
  $("tb-end").addEventListener("click", () => session?.end(Ending.ended));
  $("monitor").addEventListener("change", (e) => {
    session?.send({ type: "monitor", monitor: Number(e.target.value) });
    focusKeys();
  });
  $("chat-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const text = $("chat-input").value.trim();
    if (!text || !session) return;
    session.send({ type: "chat", text });
    addChat(text, true);
    $("chat-input").value = "";
  });
  $("text-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const text = $("text-input").value;
    if (text) sendText(text);
    $("text-input").value = "";
    focusKeys();
  });
  $("clip-send").addEventListener("click", () => sendLocalClipboard(false));
  $("clip-paste-send").addEventListener("click", () => {
    sendClipboardText($("clip-paste").value);
    $("clip-paste").value = "";
  });
  $("upload").addEventListener("change", (e) => {
    const file = e.target.files?.[0];
    e.target.value = "";
    if (file) uploadFile(file);
  });
  $("fs-places").addEventListener("click", () => listFolder(""));
  $("fs-up").addEventListener("click", () => listFolder(listingParent));
  $("stage").addEventListener("click", focusKeys);
  window.addEventListener("focus", clipboardOnFocus);
}

function init() {
  translatePage();
  const saved = sessionStorage.getItem(CREDENTIAL_KEY);
  if (saved) {
    $("credential").value = saved;
    $("credential-box").open = true;
  }
  if (!secureEnough(location)) {
    signInError(t("insecure"));
    $("connect").disabled = true;
  }
  $("signin-form").addEventListener("submit", connect);
  $("cancel").addEventListener("click", () => session?.end(Ending.ended));
  $("back").addEventListener("click", () => {
    show("signin");
    $("password").focus();
  });
  setupPointer();
  setupKeys();
  setupDrop();
  setupSession();
  show("signin");
  $(($("agent-id").value ? "password" : "agent-id")).focus();
}

if (typeof document !== "undefined") init();
