// The viewer page as the relay serves it, and its sign-in against the real relay and agent where
// nobody at the computer is involved: the headers and types of every file, the policy holding in
// the browser, an unknown ID, a wrong password, the lockout that follows, a relay that is gone,
// the technician's language and credential. Screenshots of sign-in and of a refusal.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { execFileSync } from "node:child_process";

import { Relay, startRelayWith, tempDir } from "../browser/harness.mjs";
import { launchBrowser, openViewer, pageURL, readyAgent, screenshot, signIn, view } from "./viewer_harness.mjs";

const webRoot = path.join(path.dirname(fileURLToPath(import.meta.url)), "../../web/viewer");
let temp, relay, agent, browser;

before(async () => {
  temp = tempDir();
  relay = await Relay.start(temp.dir);
  agent = await readyAgent(temp.dir, relay);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await agent?.quit();
  await relay?.stop();
  temp?.remove();
});

const refusalText = (page) => page.locator("#refusal-text").textContent();

test("every file of web/viewer is served with its type, the policy and nosniff", async () => {
  const files = readdirSync(webRoot, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.relative(webRoot, path.join(e.parentPath ?? e.path, e.name)));
  assert.ok(files.includes("index.html") && files.includes("vendor/noble-curves/ed25519.js"), files.join(" "));
  const base = pageURL(relay);
  const host = new URL(base).host;
  for (const name of ["", ...files]) {
    const res = await fetch(base + name);
    assert.equal(res.status, 200, name);
    const type = res.headers.get("content-type");
    if (name === "" || name.endsWith(".html")) assert.equal(type, "text/html; charset=utf-8", name);
    else if (name.endsWith(".js")) assert.equal(type, "text/javascript; charset=utf-8", name);
    else if (name.endsWith(".css")) assert.equal(type, "text/css; charset=utf-8", name);
    else assert.match(type, /^text\/plain/, name);
    assert.equal(res.headers.get("x-content-type-options"), "nosniff", name);
    assert.equal(res.headers.get("cache-control"), "no-cache", name);
    const csp = res.headers.get("content-security-policy");
    assert.match(csp, new RegExp(`connect-src 'self' ws://${host.replace(/\./g, "\\.")};`), name);
    assert.match(csp, /script-src 'self';/, name);
    assert.doesNotMatch(csp, /unsafe/, name);
    // Served byte for byte.
    assert.ok(Buffer.from(await res.arrayBuffer()).equals(readFileSync(path.join(webRoot, name || "index.html"))), name);
  }
  const etag = (await fetch(base + "app.js")).headers.get("etag");
  assert.equal((await fetch(base + "app.js", { headers: { "If-None-Match": etag } })).status, 304);
  assert.equal((await fetch(base + "nothing-here.js")).status, 404);
  assert.equal((await fetch(base, { method: "POST" })).status, 405);
  // The viewer's WebSocket path stays a WebSocket path.
  assert.equal((await fetch(base + "viewer")).status, 404);
});

test("the page loads under its policy, and the policy stops inline script", async () => {
  const page = await openViewer(browser, relay);
  await page.waitForSelector("#signin:not([hidden])");
  assert.equal(await page.title(), "Brevanta Remote · visualizador");
  assert.equal(await page.locator("#connect").textContent(), "Conectar");
  console.log("screenshot:", await screenshot(page, "viewer-signin"));
  // Script the page did not bring itself is refused, as an element or as an attribute.
  const violated = await page.evaluate(async () => {
    const seen = [];
    document.addEventListener("securitypolicyviolation", (e) => seen.push(e.effectiveDirective));
    const s = document.createElement("script");
    s.textContent = "window.inlineRan = 1";
    document.body.append(s);
    const img = document.createElement("img");
    img.setAttribute("onerror", "window.attributeRan = 1");
    img.src = "data:,";
    document.body.append(img);
    for (let i = 0; i < 200 && seen.length < 2; i++) await new Promise((r) => setTimeout(r, 10));
    return seen.sort();
  });
  assert.equal(await page.evaluate(() => window.inlineRan), undefined);
  assert.equal(await page.evaluate(() => window.attributeRan), undefined);
  assert.deepEqual(violated, ["script-src-attr", "script-src-elem"]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("an ID nobody has is told in plain words", async () => {
  const page = await openViewer(browser, relay);
  await signIn(page, "999999999999", "12345678");
  await view(page, "refusal");
  assert.equal(await refusalText(page), "Nenhum computador com esse ID está conectado agora.");
  await page.context().close();
});

test("a wrong password is refused, and after several the lockout is told apart", async () => {
  const page = await openViewer(browser, relay);
  await signIn(page, agent.id, agent.password + "9");
  await view(page, "refusal");
  assert.equal(await refusalText(page), "Senha incorreta. Confira com a pessoa no computador.");
  console.log("screenshot:", await screenshot(page, "viewer-refusal-wrong-password"));
  // The agent locks after five failures: the next attempt is refused for that, even with the right password.
  for (let i = 0; i < 4; i++) {
    await page.click("#back");
    await signIn(page, agent.id, agent.password + "9");
    await view(page, "refusal");
  }
  await page.click("#back");
  await signIn(page, agent.id, agent.password);
  await view(page, "refusal");
  assert.equal(await refusalText(page), "Muitas tentativas com senha errada. Aguarde alguns minutos e tente de novo.");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the technician's language: English and Spanish pages, credential kept for the tab and sent", async () => {
  const english = await openViewer(browser, relay, { locale: "en-GB" });
  assert.equal(await english.locator("#connect").textContent(), "Connect");
  const joins = [];
  english.on("websocket", (ws) => ws.on("framesent", (f) => typeof f.payload === "string" && joins.push(f.payload)));
  await signIn(english, "999999999999", "1", "tech-credential-1");
  await view(english, "refusal");
  assert.equal(await english.locator("#refusal-text").textContent(), "No computer with that ID is connected right now.");
  assert.deepEqual(joins, ['{"type":"join","id":"999999999999","token":"tech-credential-1"}']);
  await english.reload();
  assert.equal(await english.inputValue("#credential"), "tech-credential-1", "kept in the tab's session storage");
  await english.context().close();

  const spanish = await openViewer(browser, relay, { locale: "es-MX" });
  assert.equal(await spanish.locator("#connect").textContent(), "Conectar");
  assert.equal(await spanish.locator("label[for=password]").textContent(), "Contraseña");
  assert.equal(await spanish.inputValue("#credential"), "", "another tab starts without it");
  await spanish.context().close();
});

test("a relay that is gone is told as unreachable", async () => {
  const other = tempDir();
  const gone = await Relay.start(other.dir);
  const page = await openViewer(browser, gone);
  await gone.stop();
  await signIn(page, agent.id, agent.password);
  await view(page, "refusal");
  assert.equal(await refusalText(page), "Não foi possível falar com o relay. Confira a rede e tente de novo.");
  await page.context().close();
  other.remove();
});

test("over https with the relay's certificate the page signs in through wss", async () => {
  const tls = tempDir();
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "1",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
    "-keyout", path.join(tls.dir, "key.pem"), "-out", path.join(tls.dir, "cert.pem"),
  ], { stdio: "ignore" });
  const secure = await startRelayWith(tls.dir, { cert: "cert.pem", key: "key.pem" });
  try {
    assert.match(secure.url, /^wss:\/\/127\.0\.0\.1:\d+$/);
    const context = await browser.newContext({ locale: "pt-BR", ignoreHTTPSErrors: true });
    const page = await context.newPage();
    const sockets = [];
    page.on("websocket", (ws) => sockets.push(ws.url()));
    const res = await page.goto(secure.url.replace(/^wss/, "https") + "/");
    assert.match(res.headers()["content-security-policy"], new RegExp(`connect-src 'self' wss://${new URL(res.url()).host}`));
    assert.equal(await page.isEnabled("#connect"), true);
    await signIn(page, "999999999999", "12345678");
    await view(page, "refusal");
    assert.equal(await page.locator("#refusal-text").textContent(), "Nenhum computador com esse ID está conectado agora.");
    assert.deepEqual(sockets, [secure.url + "/viewer"]);
    await context.close();
  } finally {
    await secure.stop();
    tls.remove();
  }
});
