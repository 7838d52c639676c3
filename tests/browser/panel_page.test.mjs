// The panel page as the agent serves it, fed with chosen status messages: what each state looks
// like, the digits, copying, the footer, translation, toasts, and what a refused or missing agent
// does to the page. Actions still go to the real agent behind the page.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";

import { Agent, launchBrowser, openPanel, shows, tempDir, text } from "./harness.mjs";

let temp, agent, browser;
let status; // what the next poll answers; null: the agent refuses the connection
let statusCode;

before(async () => {
  temp = tempDir();
  agent = await Agent.start(temp.dir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await agent?.quit();
  temp?.remove();
});

beforeEach(() => {
  status = { type: "status", action: "pronto", id: "123456789012", code: "12345678", relay: "wss://relay.example.com/remote" };
  statusCode = 200;
});

function panel(options = {}) {
  const answerPolls = (page) =>
    page.route("**/api/status", (route) => {
      if (status === null) return route.abort("connectionrefused");
      return route.fulfill({ status: statusCode, contentType: "application/json", body: JSON.stringify(status) });
    });
  const prepare = async (page) => {
    await answerPolls(page);
    if (options.prepare) await options.prepare(page);
  };
  return openPanel(browser, agent.pageURL, { ...options, prepare });
}


describe("the state table", () => {
  const rows = [
    ["em sessão", "live", "Em sessão", "Sessão em andamento", "Desligue o acesso para encerrar a sessão na hora.", "live", true],
    ["pedido", "live", "Pedido", "Alguém quer acessar", "Recuse se você não estiver esperando esta conexão.", "ask", true],
    ["pronto", "ok", "Pronto", "Pronto para receber conexão", "Passe o ID e a senha para quem vai acessar.", "ok", true],
    ["conectando", "busy", "Conectando…", "Conectando ao servidor", "Isso leva só alguns segundos.", "ok", true],
    ["desconectado", "err", "Sem conexão", "Sem conexão com o servidor", "Tentando de novo automaticamente.", "err", false],
    ["parado", "none", "Desligado", "Acesso remoto desligado", "Ninguém pode acessar este computador agora.", "off", false],
    ["hibernando", "none", "Desligado", "Acesso remoto desligado", "Ninguém pode acessar este computador agora.", "off", false],
  ];
  for (const [word, pill, label, headline, lead, mood, on] of rows) {
    test(`"${word}" shows its label, headline, lead, pill and mood`, async () => {
      status.action = word;
      const page = await panel();
      await shows(page, "#state-label", label);
      assert.equal(await text(page, "#headline"), headline);
      assert.equal(await text(page, "#lead"), lead);
      assert.equal(await page.getAttribute("#pill", "class"), `pill ${pill}`);
      assert.equal(await page.getAttribute("body", "data-state"), mood);
      assert.equal(await page.isVisible("#request"), word === "pedido");
      assert.equal(await page.isVisible("#live"), word === "em sessão");
      assert.equal(await page.isChecked("#allow"), on, "the access switch follows the state");
      assert.equal(await page.locator("#card").evaluate((el) => el.classList.contains("off")), !on);
      assert.equal(await page.title(), word === "em sessão" ? "Brevanta Remote · em sessão" : "Brevanta Remote");
      await page.context().close();
    });
  }
});

test("digits show in groups that copy without spaces; missing ones show placeholders", async () => {
  const page = await panel();
  await page.waitForSelector("#id .g");
  assert.deepEqual(await page.locator("#id .g").allTextContents(), ["123", "456", "789", "012"]);
  assert.deepEqual(await page.locator("#code .g").allTextContents(), ["1234", "5678"]);
  const selected = await page.evaluate(() => {
    getSelection().selectAllChildren(document.getElementById("id"));
    return getSelection().toString();
  });
  assert.equal(selected, "123456789012");
  assert.equal(await page.isDisabled("#copy-both"), false);

  status = { type: "status", action: "pronto" };
  await shows(page, "#id", "— — — —");
  assert.equal(await text(page, "#code"), "— —");
  assert.equal(await page.isDisabled("#copy-both"), true);
  await page.context().close();
});

test("copy buttons copy the bare digits; copy-both copies the two lines", async () => {
  const cases = [
    ["[data-copy=id]", "123456789012", "ID copiado"],
    ["[data-copy=code]", "12345678", "Senha copiada"],
    ["#copy-both", "ID: 123 456 789 012\nSenha: 12345678", "ID e senha copiados"],
  ];
  const page = await panel();
  await page.waitForSelector("#id .g");
  for (const [button, copied, toast] of cases) {
    await page.click(button);
    await shows(page, "#toast", toast);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), copied, button);
  }
  await page.context().close();
});

test("the footer shows the relay's host, with the port only when it is not the default", async () => {
  const cases = [
    ["wss://relay.example.com/remote", "relay.example.com"],
    ["wss://relay.example.com:443/remote", "relay.example.com"],
    ["wss://relay.example.com:8443/remote", "relay.example.com:8443"],
    ["ws://127.0.0.1:47900/", "127.0.0.1:47900"],
    ["", "servidor não definido"],
  ];
  const page = await panel({ locale: "en-GB" });
  for (const [relay, shown] of cases) {
    status = { ...status, relay };
    await shows(page, "#server", shown);
  }
  await page.context().close();
});

describe("translation", () => {
  const cases = [
    ["en-GB", "en", "Ready", "Reply to the technician…", "TLS connection · ", "Copy ID"],
    ["es-419", "es", "Listo", "Responder al técnico…", "Conexión TLS · ", "Copiar ID"],
    ["fr-FR", "pt-BR", "Pronto", "Responder ao técnico…", "Conexão TLS · ", "Copiar ID"],
    ["pt-PT", "pt-BR", "Pronto", "Responder ao técnico…", "Conexão TLS · ", "Copiar ID"],
  ];
  for (const [locale, lang, label, placeholder, footer, copyTitle] of cases) {
    test(`${locale} gives the page in "${lang}"`, async () => {
      const page = await panel({ locale });
      await shows(page, "#state-label", label);
      assert.equal(await page.getAttribute("html", "lang"), lang);
      assert.equal(await page.getAttribute("#chat-input", "placeholder"), placeholder);
      assert.equal(await page.locator(".tls > span").evaluate((el) => el.firstChild.nodeValue), footer);
      assert.equal(await page.getAttribute("[data-copy=id]", "title"), copyTitle);
      assert.equal(await page.getAttribute("[data-copy=id]", "aria-label"), copyTitle);
      await page.context().close();
    });
  }
});

test("a refused token turns the page stale and it asks its window to close", async () => {
  const page = await panel();
  await shows(page, "#state-label", "Pronto");
  statusCode = 403;
  await shows(page, "#state-label", "Desatualizado");
  assert.equal(await text(page, "#headline"), "Esta janela está desatualizada");
  assert.equal(await text(page, "#lead"), "Feche e abra de novo pelo ícone junto ao relógio.");
  assert.equal(await page.getAttribute("body", "data-state"), "off");
  assert.ok((await page.evaluate(() => window.closeAsked)) > 0);
  await page.context().close();
});

test("a vanished agent closes the page's state, and the page comes back when it answers again", async () => {
  status.action = "em sessão";
  status.size = 1;
  const page = await panel();
  await page.waitForSelector("#live", { state: "visible" });
  status = null;
  await shows(page, "#state-label", "Fechado");
  assert.equal(await text(page, "#headline"), "O Brevanta Remote foi fechado");
  assert.equal(await text(page, "#lead"), "Abra o programa de novo para permitir acesso.");
  for (const hidden of ["#live", "#request", "#chat"]) assert.equal(await page.isVisible(hidden), false, hidden);
  assert.equal(await page.getAttribute("#pill", "class"), "pill err");

  status = { type: "status", action: "pronto", id: "123456789012", code: "12345678" };
  await shows(page, "#state-label", "Pronto");
  assert.equal(await page.getAttribute("body", "data-state"), "ok");
  await page.context().close();
});

test("toasts: a received file once, short texts for 1.6 s, long ones for 6 s, the latest wins", async () => {
  status.text = "old.txt";
  const page = await panel();
  await page.clock.install();
  await page.reload();
  await page.clock.runFor(1100);
  await shows(page, "#state-label", "Pronto");
  assert.equal(await page.locator("#toast.show").count(), 0, "a name present at the first status raises no toast");

  status.text = "report.pdf";
  await page.clock.runFor(1000);
  await shows(page, "#toast", "Arquivo recebido: report.pdf (Downloads › Brevanta Remote)");
  assert.equal(await page.locator("#toast.show").count(), 1);
  await page.clock.runFor(5000);
  assert.equal(await page.locator("#toast.show").count(), 1, "a long toast stays 6 s");
  await page.clock.runFor(1100);
  assert.equal(await page.locator("#toast.show").count(), 0);
  assert.equal(await text(page, "#toast"), "Arquivo recebido: report.pdf (Downloads › Brevanta Remote)", "only once");

  await page.click("[data-copy=id]");
  await shows(page, "#toast", "ID copiado");
  await page.clock.runFor(1000);
  await page.click("[data-copy=code]");
  await shows(page, "#toast", "Senha copiada");
  await page.clock.runFor(1000);
  assert.equal(await page.locator("#toast.show").count(), 1, "the second toast restarted the timer");
  await page.clock.runFor(700);
  assert.equal(await page.locator("#toast.show").count(), 0);
  await page.context().close();
});

test("switches go back when the agent refuses, with the agent's text", async () => {
  status = { ...status, action: "parado", installed: true, unattended: false };
  const page = await panel();
  await page.waitForSelector("#unattended-row", { state: "visible" });
  await page.fill("#relay", "ftp://relay.example.com");
  await page.click("#allow");
  await page.waitForFunction(() => document.getElementById("message").textContent !== "");
  assert.equal(await page.isChecked("#allow"), false);
  assert.match(await page.getAttribute("#message", "class"), /error/);

  // The agent behind the page is not an installed copy, so it refuses.
  await page.click("#unattended");
  await shows(page, "#message", "Disponível só na versão instalada");
  assert.equal(await page.isChecked("#unattended"), false);
  await page.context().close();
});

test("rows follow the copy and the build: unattended when installed, install when standalone, manual when unset", async () => {
  const cases = [
    [{ installed: true, canInstall: false, configured: true }, { unattended: true, install: false, exit: false, manual: false }],
    [{ installed: false, canInstall: true, configured: false }, { unattended: false, install: true, exit: true, manual: true }],
  ];
  for (const [fields, visible] of cases) {
    status = { ...status, ...fields };
    const page = await panel();
    await shows(page, "#state-label", "Pronto");
    assert.equal(await page.isVisible("#unattended-row"), visible.unattended);
    assert.equal(await page.isVisible("#install"), visible.install);
    assert.equal(await page.isVisible("#exit"), visible.exit);
    assert.equal(await page.isVisible("#manual"), visible.manual);
    await page.context().close();
  }
});

test("the chat box shows in a session even when empty, and hides when the history is cleared", async () => {
  status.action = "em sessão";
  const page = await panel();
  await page.waitForSelector("#chat", { state: "visible" });
  assert.equal(await page.locator("#chat-list > *").count(), 0);
  status = { ...status, action: "pronto" };
  await page.waitForSelector("#chat", { state: "hidden" });
  await page.context().close();
});

test("at the 200-line limit a new technician line still shows, and an unchanged list is left alone", async () => {
  const line = (i, from = "local") => ({ from, text: `linha ${i}`, time: `2026-12-15T10:00:${String(i % 60).padStart(2, "0")}.${i}Z` });
  let lines = Array.from({ length: 200 }, (_, i) => line(i));
  status = { ...status, action: "em sessão", size: 200 };
  const page = await panel({
    prepare: (p) => p.route("**/api/chat", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify(lines) })),
  });
  await shows(page, "#chat-list > :last-child > div", "linha 199");
  await page.evaluate(() => document.querySelector("#chat-list > :first-child").setAttribute("data-seen", "1"));
  // Two more polls with the same count and the same last line.
  await page.waitForResponse("**/api/chat");
  await page.waitForResponse("**/api/chat");
  assert.equal(await page.locator("#chat-list [data-seen]").count(), 1, "an unchanged list is not rebuilt");

  lines = [...lines.slice(1), line(200, "tecnico")];
  await shows(page, "#chat-list > :last-child > div", "linha 200");
  assert.equal(await page.locator("#chat-list > *").count(), 200);
  assert.equal(await page.evaluate(() => document.activeElement.id), "chat-input");
  await page.context().close();
});
