// What the viewer's browser tests add to the panel's harness: the agent switched on against our
// relay, the viewer page opened from the relay, its sign-in, and the X probe program.
import assert from "node:assert/strict";

import { Agent, Relay, eventually, launchBrowser, screenshot, startProgram } from "../browser/harness.mjs";

export { eventually, launchBrowser, screenshot };

export const pageURL = (relay) => relay.url.replace(/^ws/, "http") + "/";

// The agent, connected to `relay` and ready: its ID and password in `agent.id`, `agent.password`.
export async function readyAgent(dir, relay) {
  const agent = await Agent.start(dir);
  await agent.post("/api/start", { relay: relay.url, accessKey: Relay.accessKey });
  const s = await agent.until((x) => x.action === "pronto" && /^\d{12}$/.test(x.id || "") && x.code);
  agent.id = s.id;
  agent.password = s.code;
  return agent;
}

export async function openViewer(browser, relay, { locale = "pt-BR", viewport = { width: 1280, height: 860 } } = {}) {
  const context = await browser.newContext({ locale, viewport, reducedMotion: "reduce", acceptDownloads: true });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(pageURL(relay)).origin });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e));
  await page.goto(pageURL(relay));
  return page;
}

export async function signIn(page, id, password, credential = "") {
  await page.fill("#agent-id", id);
  await page.fill("#password", password);
  if (credential) {
    await page.click("#credential-box summary");
    await page.fill("#credential", credential);
  }
  await page.click("#connect");
}

// Waits until the page shows the view `name` ("signin", "waiting", "refusal", "session").
export async function view(page, name, timeout = 20000) {
  await eventually(async () => (await page.getAttribute("body", "data-view")) === name, `the ${name} view`, timeout);
}

// The colour of the canvas pixel at a fraction of its frame.
export async function canvasColor(page, fx, fy) {
  return page.evaluate(
    ([fx, fy]) => {
      const c = document.getElementById("screen");
      const [r, g, b] = c.getContext("2d").getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data;
      return [r, g, b];
    },
    [fx, fy],
  );
}

export const near = (a, b, tolerance = 12) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// The X desktop's other program (x_probe.cpp): one command, one answer.
export class XProbe {
  static start() {
    const p = new XProbe();
    p.program = startProgram(process.env.X_PROBE_EXE, [], {});
    return p;
  }
  async send(command) {
    this.program.child.stdin.write(command + "\n");
    const answer = await this.program.line(() => true, 10000);
    assert.match(answer, /^ok( |$)/, `x_probe ${command}`);
    const rest = answer.slice(3);
    return rest ? JSON.parse(rest) : null;
  }
  stop() {
    this.program.child.stdin.end();
    return this.program.stop();
  }
}
