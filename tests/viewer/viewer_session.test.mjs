// A whole visit in Chromium against the real relay and agent on the test's X server: the right
// password, the wait, approval through the agent's panel API, the X screen's picture on the
// canvas, clicks, wheels, keys and text reaching an X window, a lost focus letting a held key go,
// the clipboard both ways, a file up and down with progress, the folder browser, the chat both
// ways with its unread mark, a second monitor, a busy computer, the end, and a refusal at the
// computer. Screenshots of the wait, the session with the chat open and the refusal.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { Relay, tempDir } from "../browser/harness.mjs";
import {
  XProbe,
  canvasColor,
  eventually,
  launchBrowser,
  near,
  openViewer,
  readyAgent,
  screenshot,
  signIn,
  view,
} from "./viewer_harness.mjs";

let temp, relay, agent, browser, probe, page;
const colour = [32, 160, 96];

before(async () => {
  temp = tempDir();
  relay = await Relay.start(temp.dir);
  agent = await readyAgent(temp.dir, relay);
  browser = await launchBrowser();
  probe = XProbe.start();
  await probe.send(`window ${colour.join(" ")}`);
});

after(async () => {
  await browser?.close();
  await agent?.quit();
  await relay?.stop();
  await probe?.stop();
  temp?.remove();
});

const approve = (allow) => agent.post("/api/approve", { allow });

// Waits until the agent has a request to answer, then answers it.
async function answerWhenAsked(allow) {
  await agent.until((s) => s.action === "pedido", 15000);
  await approve(allow);
}

test("the right password waits for the person, and once approved the X screen shows on the canvas", async () => {
  page = await openViewer(browser, relay);
  await signIn(page, agent.id, agent.password);
  await eventually(
    async () => (await page.locator("#waiting-text").textContent()) === "Aguardando a pessoa no computador aceitar o acesso…",
    "the wait for approval",
    15000,
  );
  console.log("screenshot:", await screenshot(page, "viewer-waiting-approval"));
  await answerWhenAsked(true);
  await view(page, "session");
  await eventually(async () => near(await canvasColor(page, 0.5, 0.5), colour), "the probe's colour on the canvas", 15000);
  assert.ok(near(await canvasColor(page, 0.05, 0.95), colour), "the whole frame is the window");
  const size = await page.evaluate(() => [document.getElementById("screen").width, document.getElementById("screen").height]);
  assert.ok(Math.abs(size[0] / size[1] - 1280 / 800) < 0.01, `frame keeps the screen's aspect: ${size}`);
  // The overlay counts what arrives.
  await page.click("#tb-stats");
  await eventually(async () => /fps \d+\n\d+×\d+\n\d+ KiB\/s/.test(await page.locator("#stats").textContent()), "the statistics");
  await page.click("#tb-stats");
  assert.deepEqual(page.errors, []);
});

// The point of the canvas over the frame's (fx, fy), in page coordinates.
async function canvasPoint(fx, fy) {
  const box = await page.locator("#screen").boundingBox();
  const [w, h] = await page.evaluate(() => [document.getElementById("screen").width, document.getElementById("screen").height]);
  const scale = Math.min(box.width / w, box.height / h);
  const left = box.x + (box.width - w * scale) / 2, top = box.y + (box.height - h * scale) / 2;
  return { x: left + fx * w * scale, y: top + fy * h * scale };
}

test("clicks land where the technician points, both wheels turn", async () => {
  await probe.send("reset");
  const cases = [
    [0.25, 0.5, "left", 1],
    [0.75, 0.25, "right", 3],
    [0.5, 0.75, "middle", 2],
  ];
  for (const [fx, fy, button] of cases) {
    const p = await canvasPoint(fx, fy);
    await page.mouse.click(p.x, p.y, { button });
  }
  await eventually(async () => (await probe.send("clicks")).length >= cases.length, "three clicks on the X window");
  const clicks = await probe.send("clicks");
  for (const [i, [fx, fy, , xButton]] of cases.entries()) {
    const [x, y, b] = clicks[i];
    assert.equal(b, xButton, `button of click ${i}`);
    assert.ok(Math.abs(x - fx * 1280) <= 4 && Math.abs(y - fy * 800) <= 4, `click ${i} at ${x},${y}`);
  }

  await probe.send("reset");
  const p = await canvasPoint(0.5, 0.5);
  await page.mouse.move(p.x, p.y);
  for (const [dx, dy] of [[0, 100], [0, -100], [100, 0], [-100, 0]]) await page.mouse.wheel(dx, dy);
  await eventually(async () => (await probe.send("clicks")).length >= 4, "four wheel clicks");
  assert.deepEqual((await probe.send("clicks")).map((c) => c[2]), [5, 4, 7, 6]);
});

test("keys by code, a shifted character, and text typed as text reach the X window", async () => {
  await probe.send("reset");
  await page.locator("#screen").click();
  await page.keyboard.press("KeyA");
  await page.keyboard.press("KeyB");
  await page.keyboard.down("Shift");
  await page.keyboard.press("Digit1");
  await page.keyboard.press("KeyC");
  await page.keyboard.up("Shift");
  await page.keyboard.insertText("Olá ação");
  await eventually(async () => (await probe.send("typed")) === "ab!COlá ação", "typed on the X window", 15000);

  // The "type text" box sends its text as text too.
  await page.click("#tb-text");
  await page.fill("#text-input", "{x}");
  await page.press("#text-input", "Enter");
  await eventually(async () => (await probe.send("typed")) === "ab!COlá ação{x}", "the typed box's text", 15000);
  await page.click("#tb-text");
});

test("a key held when the page loses the keyboard is let go on the computer", async () => {
  await page.locator("#screen").click();
  await page.keyboard.down("Shift");
  await eventually(async () => (await probe.send("held Shift_L")) === 1, "Shift held on the X server");
  await page.evaluate(() => document.getElementById("keys").blur());
  await eventually(async () => (await probe.send("held Shift_L")) === 0, "Shift let go on the X server");
  await page.keyboard.up("Shift");
});

test("the clipboard goes both ways", async () => {
  await page.click("#tb-clipboard");
  // The computer's copy arrives in the page and in the technician's clipboard.
  await probe.send("copy copiado lá ✓");
  await eventually(async () => (await page.inputValue("#clip-remote")) === "copiado lá ✓", "the remote copy in the page", 10000);
  await eventually(async () => (await page.evaluate(() => navigator.clipboard.readText())) === "copiado lá ✓", "in the browser's clipboard");
  // The technician's clipboard goes to the computer.
  await page.evaluate(() => navigator.clipboard.writeText("daqui <para> lá"));
  await page.click("#clip-send");
  await eventually(async () => (await probe.send("paste")) === "daqui <para> lá", "the technician's text on the X clipboard", 10000);
  // And the paste box where the browser does not allow reading.
  await page.fill("#clip-paste", "colado à mão");
  await page.click("#clip-paste-send");
  await eventually(async () => (await probe.send("paste")) === "colado à mão", "the pasted text on the X clipboard", 10000);
  await page.click("#tb-clipboard");
});

const received = () => path.join(agent.home, "Downloads", "Brevanta Remote");

test("a file goes up with its progress, shows in the folder browser and comes back down the same", async () => {
  const data = randomBytes(1536 * 1024 + 7);
  const local = path.join(temp.dir, "relatório de teste.bin");
  writeFileSync(local, data);
  await page.click("#tb-files");
  await page.evaluate(() => {
    window.progressSeen = [];
    new MutationObserver((records) => {
      for (const r of records) if (r.attributeName === "data-done") window.progressSeen.push(Number(r.target.dataset.done));
    }).observe(document.getElementById("transfers"), { subtree: true, attributes: true, attributeFilter: ["data-done"] });
  });
  await page.setInputFiles("#upload", local);
  await page.waitForSelector(".transfer[data-state=done]", { timeout: 20000 });
  assert.ok(readFileSync(path.join(received(), "relatório de teste.bin")).equals(data), "the bytes on the computer");
  const seen = await page.evaluate(() => window.progressSeen);
  assert.equal(seen.at(-1), data.length, "the progress ends at the size");
  assert.ok(seen.some((n) => n > 0 && n < data.length), `the progress moved through the file: ${seen}`);
  assert.match(await page.locator(".transfer[data-state=done] span").textContent(), /^relatório de teste\.bin enviado para /);

  // The folder browser: the places, then into Downloads › Brevanta Remote, and back up.
  // The Files panel listed the places when it opened, before the upload made Downloads: wait for
  // the new listing rather than read the old one.
  await page.click("#fs-places");
  await page
    .waitForFunction(() => [...document.querySelectorAll("#fs-list button span")].some((e) => e.textContent === "▸ Downloads"))
    .catch(() => {});
  const places = await page.locator("#fs-list button span").allTextContents();
  assert.ok(places.includes("▸ Downloads") && places.includes("▸ Pasta do usuário"), places.join(", "));
  await page.locator("#fs-list button", { hasText: "Downloads" }).click();
  await page.locator("#fs-list button", { hasText: "Brevanta Remote" }).click();
  await page.waitForSelector(`#fs-list button[data-path$="relatório de teste.bin"]`);
  assert.equal(await page.locator("#fs-path").textContent(), received());
  assert.equal(await page.locator(`#fs-list button[data-path$="relatório de teste.bin"] small`).textContent(), "1.5 MiB");

  // Down again: the saved bytes are the file's.
  const saved = page.waitForEvent("download");
  await page.locator(`#fs-list button[data-path$="relatório de teste.bin"]`).click();
  const download = await saved;
  assert.equal(download.suggestedFilename(), "relatório de teste.bin");
  assert.ok(readFileSync(await download.path()).equals(data), "the downloaded bytes");
  await page.waitForSelector(".transfer:first-child[data-state=done]");
  assert.equal(await page.locator(".transfer:first-child span").textContent(), "relatório de teste.bin baixado");

  await page.click("#fs-up");
  await page.waitForSelector(`#fs-list button[data-path="${received()}"]`);

  // A file dropped on the picture goes up the same way.
  const dropped = await page.evaluateHandle(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["solto na imagem"], "solto.txt", { type: "text/plain" }));
    return dt;
  });
  await page.dispatchEvent("#stage", "dragenter", { dataTransfer: dropped });
  assert.equal(await page.isVisible("#drop"), true, "the drop hint shows");
  await page.dispatchEvent("#stage", "drop", { dataTransfer: dropped });
  await page.waitForSelector('.transfer[data-state=done]:has-text("solto.txt enviado para")');
  assert.equal(await page.isVisible("#drop"), false);
  assert.equal(readFileSync(path.join(received(), "solto.txt"), "utf8"), "solto na imagem");
  await page.click("#tb-files");
});

test("the chat goes both ways, with an unread mark while it is closed", async () => {
  await agent.post("/api/chat", { text: "oi, <b>pode</b> ver?" });
  await page.waitForSelector("#unread:not([hidden])");
  assert.equal(await page.locator("#unread").textContent(), "1");
  await page.click("#tb-chat");
  await page.waitForSelector("#unread", { state: "hidden" });
  assert.equal(await page.locator("#chat-list li.theirs div").textContent(), "oi, <b>pode</b> ver?");
  assert.equal(await page.locator("#chat-list b").count(), 0, "text, never markup");
  await page.fill("#chat-input", "  estou vendo, obrigado  ");
  await page.press("#chat-input", "Enter");
  await eventually(async () => {
    const history = await (await fetch(`${agent.base}/api/chat`, { headers: { "X-Tovarelink-Token": agent.token } })).json();
    return history?.some((l) => l.from === "tecnico" && l.text === "estou vendo, obrigado");
  }, "the technician's line at the agent");
  assert.equal(await page.locator("#chat-list li.mine div").textContent(), "estou vendo, obrigado");
  console.log("screenshot:", await screenshot(page, "viewer-session-chat"));
  await page.click("#tb-chat");
});

test("another viewer is told the computer is busy", async () => {
  const second = await openViewer(browser, relay);
  await signIn(second, agent.id, agent.password);
  await view(second, "refusal");
  assert.equal(await second.locator("#refusal-text").textContent(), "Esse computador já está em atendimento com outro técnico.");
  await second.context().close();
});

test("a second monitor shows in the picker and switching follows it", async (t) => {
  // The right half of the screen as a monitor of its own, beside the whole screen the server lists.
  const name = `viewer-test-${process.pid}`;
  try {
    execFileSync("xrandr", ["--setmonitor", name, "640/170x800/270+640+0", "none"]);
  } catch (err) {
    t.skip(`this X server takes no monitors of our own: ${err.message}`);
    return;
  }
  try {
    // The agent tells the monitors with a changed picture: repaint until it has told the new count.
    const colours = [[200, 40, 40], colour];
    for (let i = 0; !(await page.isVisible("#monitor")); i++) {
      assert.ok(i < 40, "the agent never told of the second monitor");
      await probe.send(`window ${colours[i % 2].join(" ")}`);
      await page.waitForSelector("#monitor:not([hidden])", { timeout: 500 }).catch(() => {});
    }
    assert.deepEqual(await page.locator("#monitor option").allTextContents(), ["Monitor 1", "Monitor 2"]);
    assert.equal(await page.inputValue("#monitor"), "0");
    const ratio = () => page.evaluate(() => document.getElementById("screen").width / document.getElementById("screen").height);
    await eventually(async () => Math.abs((await ratio()) - 1280 / 800) < 0.02, "a frame of the whole screen");
    await page.selectOption("#monitor", "1");
    await eventually(async () => Math.abs((await ratio()) - 640 / 800) < 0.02, "a frame of the right half", 15000);
    assert.equal(await page.inputValue("#monitor"), "1");
    await probe.send("reset");
    const p = await canvasPoint(0.5, 0.5);
    await page.mouse.click(p.x, p.y);
    await eventually(async () => (await probe.send("clicks")).length === 1, "a click on the second monitor");
    const [[x, y]] = await probe.send("clicks");
    assert.ok(Math.abs(x - 960) <= 4 && Math.abs(y - 400) <= 4, `the click lands on the second monitor: ${x},${y}`);
  } finally {
    execFileSync("xrandr", ["--delmonitor", name]);
  }
});

test("ending the session goes back to sign-in, and a refusal at the computer is told", async () => {
  await page.click("#tb-end");
  await view(page, "signin");
  assert.equal(await page.locator("#toast").textContent(), "Sessão encerrada.");
  await agent.until((s) => s.action === "pronto");

  await signIn(page, agent.id, agent.password);
  await answerWhenAsked(false);
  await view(page, "refusal");
  assert.equal(await page.locator("#refusal-text").textContent(), "A pessoa no computador recusou o acesso.");
  console.log("screenshot:", await screenshot(page, "viewer-refusal-at-computer"));
  assert.deepEqual(page.errors, []);
});
