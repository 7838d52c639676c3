// The panel page against the real agent, our relay and a technician: access switched on from the
// page, a request approved and one denied, the chat both ways, a received file, the end of a
// session, a refusing and a lost relay, a stale window and Close. Screenshots of the main states go to
// SCREENSHOT_DIR.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { Agent, Relay, Technician, launchBrowser, openPanel, screenshot, shows, tempDir, text } from "./harness.mjs";

let temp, relay, agent, browser, page;

before(async () => {
  temp = tempDir();
  relay = await Relay.start(temp.dir);
  agent = await Agent.start(temp.dir);
  browser = await launchBrowser();
  page = await openPanel(browser, agent.pageURL);
});

after(async () => {
  await browser?.close();
  await agent?.quit();
  await relay?.stop();
  temp?.remove();
});

const grouped = (digits, n) => digits.match(new RegExp(`.{1,${n}}`, "g"));

test("access switched on from the page's own relay fields reaches the relay and shows ready", async () => {
  await shows(page, "#state-label", "Desligado");
  assert.equal(await page.isVisible("#manual"), true, "a build without a default relay asks for one");
  await page.fill("#relay", `  ${relay.url}  `);
  await page.fill("#access-key", Relay.accessKey);
  await page.click("#allow");
  await shows(page, "#state-label", "Pronto");

  const s = await agent.status();
  assert.deepEqual(await page.locator("#id .g").allTextContents(), grouped(s.id, 3));
  assert.deepEqual(await page.locator("#code .g").allTextContents(), grouped(s.code, 4));
  assert.equal(await text(page, "#server"), new URL(relay.url.replace(/^ws/, "http")).host);
  console.log("screenshot:", await screenshot(page, "ready"));

  const english = await openPanel(browser, agent.pageURL, { locale: "en-GB" });
  await shows(english, "#state-label", "Ready");
  console.log("screenshot:", await screenshot(english, "ready-english"));
  await english.context().close();
});

test("a request approved from the page admits the technician, who gets frames", async () => {
  const s = await agent.status();
  const technician = Technician.start();
  try {
    await technician.send(`join ${relay.url} ${s.id} ${s.code}`);
    await page.waitForSelector("#request", { state: "visible" });
    await shows(page, "#state-label", "Pedido");
    assert.equal(await page.getAttribute("body", "data-state"), "ask");
    console.log("screenshot:", await screenshot(page, "request"));

    await page.click("#approve");
    assert.equal(await technician.send("admitted"), "frame");
    await page.waitForSelector("#live", { state: "visible" });
    await shows(page, "#state-label", "Em sessão");
    assert.equal(await page.title(), "Brevanta Remote · em sessão");

    // A technician's line is text, never markup, and brings the reply field forward.
    const line = `<img src=x onerror="window.injected=1"> olá <b>você</b>`;
    await technician.send(`chat ${line}`);
    await page.waitForSelector(".chat-msg.tecnico");
    assert.equal(await page.locator(".chat-msg.tecnico > div").textContent(), line);
    assert.equal(await page.locator(".chat-msg.tecnico small").textContent(), "Técnico");
    assert.equal(await page.locator("#chat-list img, #chat-list b").count(), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);
    assert.equal(await page.evaluate(() => document.activeElement.id), "chat-input");

    await page.fill("#chat-input", "  pode entrar  ");
    await page.click("#chat-form button");
    assert.equal(await technician.send("heard"), "pode entrar");
    await page.waitForSelector(".chat-msg.local");
    assert.equal(await page.locator(".chat-msg.local > div").textContent(), "pode entrar");
    assert.equal(await page.locator(".chat-msg.local small").textContent(), "Você");
    console.log("screenshot:", await screenshot(page, "session-chat"));

    await technician.send("upload relatorio.txt conteúdo do relatório");
    await shows(page, "#toast", "Arquivo recebido: relatorio.txt (Downloads › Brevanta Remote)");

    await page.click("#end");
    await shows(page, "#toast", "Sessão encerrada");
    await shows(page, "#state-label", "Pronto");
    await page.waitForSelector("#chat", { state: "hidden" });
  } finally {
    await technician.stop();
  }
});

test("a request denied from the page turns the technician away", async () => {
  const s = await agent.until((x) => x.action === "pronto");
  const technician = Technician.start();
  try {
    await technician.send(`join ${relay.url} ${s.id} ${s.code}`);
    await page.waitForSelector("#request", { state: "visible" });
    await page.click("#deny");
    assert.match(await technician.send("admitted"), /^denied /);
    await shows(page, "#state-label", "Pronto");
    assert.equal(await page.isVisible("#request"), false);
  } finally {
    await technician.stop();
  }
});

test("a new password from the page shows at once", async () => {
  const before = (await agent.status()).code;
  await page.click("#new-password");
  await shows(page, "#toast", "Nova senha gerada");
  const after = (await agent.status()).code;
  assert.notEqual(after, before);
  assert.deepEqual(await page.locator("#code .g").allTextContents(), grouped(after, 4));
});

test("a window whose token the agent does not know turns stale", async () => {
  const stale = await openPanel(browser, `${agent.base}/#k=${"f".repeat(48)}`);
  await shows(stale, "#state-label", "Desatualizado");
  assert.ok((await stale.evaluate(() => window.closeAsked)) > 0);
  console.log("screenshot:", await screenshot(stale, "stale"));
  await stale.context().close();
});

test("a relay that refuses the key shows no connection, in red, with its reason", async () => {
  await page.click("#allow");
  await shows(page, "#state-label", "Desligado");
  await page.fill("#access-key", "not-the-key");
  await page.click("#allow");
  await shows(page, "#state-label", "Sem conexão");
  assert.equal(await page.getAttribute("#pill", "class"), "pill err");
  assert.equal(await page.getAttribute("body", "data-state"), "err");
  assert.equal(await page.isChecked("#allow"), false);
  assert.equal(await page.getAttribute("#message", "class"), "message error");
  assert.equal(await text(page, "#message"), (await agent.status()).error);
  console.log("screenshot:", await screenshot(page, "disconnected"));
});

test("a lost relay sends the page back to connecting", async () => {
  await page.fill("#access-key", Relay.accessKey);
  await page.click("#allow");
  await shows(page, "#state-label", "Pronto");
  await relay.stop();
  await shows(page, "#state-label", "Conectando…");
  assert.equal(await page.isChecked("#allow"), true);
});

test("Close ends the program and the page says so", async () => {
  await page.click("#exit");
  assert.deepEqual(await agent.program.exited, { code: 0, signal: null });
  await shows(page, "#state-label", "Fechado");
  assert.ok((await page.evaluate(() => window.closeAsked)) > 0);
  assert.equal(await page.isDisabled("#allow"), true);
});
