// What the panel's browser tests stand on: our relay and agent as real programs, the technician's
// side as a line-driven program, and Debian's Chromium driven by playwright-core (installed into
// the build folder). Every wait is a bounded poll or an event, never a fixed sleep.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run these tests through ctest`);
  return value;
};

const { chromium } = createRequire(path.join(env("PLAYWRIGHT_DIR"), "node_modules", "/"))("playwright-core");

export const screenshotDir = env("SCREENSHOT_DIR");
mkdirSync(screenshotDir, { recursive: true });

// A child process whose standard output is read line by line.
class Program {
  constructor(exe, args, extraEnv, stdinOpen = true) {
    this.exe = path.basename(exe);
    this.child = spawn(exe, args, {
      env: { ...process.env, ...extraEnv },
      stdio: [stdinOpen ? "pipe" : "ignore", "pipe", "pipe"],
    });
    this.lines = [];
    this.waiters = [];
    this.stderr = "";
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: this.child.stdout }).on("line", (line) => {
      this.lines.push(line);
      this.waiters.splice(0).forEach((wake) => wake());
    });
    this.child.stderr.on("data", (d) => {
      this.stderr += d;
    });
  }

  // The next unread output line that `match` accepts (earlier unread lines are dropped).
  async line(match = () => true, timeout = 15000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      while (this.lines.length) {
        const line = this.lines.shift();
        if (match(line)) return line;
      }
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`${this.exe}: no such line in ${timeout} ms; its log:\n${this.stderr}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGTERM");
    return this.exited;
  }
}

export function startProgram(exe, args, extraEnv) {
  return new Program(exe, args, extraEnv);
}

// Waits, in short steps, until `check` holds.
export async function eventually(check, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`never happened: ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export class Relay {
  static async start(dir) {
    const config = path.join(dir, "relay.json");
    writeFileSync(config, JSON.stringify({ listen: "127.0.0.1:0", accessKeys: [Relay.accessKey] }));
    const relay = new Relay();
    relay.program = new Program(env("RELAY_EXE"), ["--config", config], {}, false);
    const prefix = "BREVANTA_RELAY_LISTEN ";
    relay.url = (await relay.program.line((l) => l.startsWith(prefix))).slice(prefix.length);
    return relay;
  }

  stop() {
    return this.program.stop();
  }
}
Relay.accessKey = "browser-test-access-key";

// The agent in embedded mode: the test chooses the panel token and reads the listening address
// from standard output; closing standard input ends the program.
export class Agent {
  static async start(dir) {
    const agent = new Agent();
    agent.token = "b".repeat(8) + Math.random().toString(16).slice(2).padEnd(24, "0") + "c".repeat(16);
    agent.home = path.join(dir, "home");
    mkdirSync(agent.home, { recursive: true });
    agent.program = new Program(env("AGENT_EXE"), ["-embedded"], {
      HOME: agent.home,
      TOVARELINK_CONTROL_TOKEN: agent.token,
      TOVARELINK_IDENTITY_FILE: path.join(dir, "identity.json"),
    });
    const prefix = "TOVARELINK_LISTEN ";
    agent.address = (await agent.program.line((l) => l.startsWith(prefix))).slice(prefix.length);
    agent.base = `http://${agent.address}`;
    return agent;
  }

  // The page as a program that embeds the agent opens it: the token in the address's fragment.
  get pageURL() {
    return `${this.base}/#k=${this.token}`;
  }

  async status() {
    const res = await fetch(`${this.base}/api/status`, { headers: { "X-Tovarelink-Token": this.token } });
    return res.json();
  }

  async post(route, body = {}) {
    const res = await fetch(`${this.base}${route}`, {
      method: "POST",
      headers: { "X-Tovarelink-Token": this.token, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${route}: ${res.status} ${await res.text()}`);
  }

  // Waits until the agent's own status satisfies `accept`.
  async until(accept, timeout = 15000) {
    const deadline = Date.now() + timeout;
    let s;
    while (Date.now() < deadline) {
      s = await this.status();
      if (accept(s)) return s;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`the agent's status never got there; last: ${JSON.stringify(s)}`);
  }

  // Ends the program the way a parent does: by closing its standard input.
  async quit() {
    this.program.child.stdin.end();
    return this.program.exited;
  }
}

// The technician's side: each call is one command line, answered by one line.
export class Technician {
  static start() {
    const t = new Technician();
    t.program = new Program(env("TECHNICIAN_EXE"), [], {});
    return t;
  }

  async send(command, timeout = 25000) {
    this.program.child.stdin.write(command + "\n");
    const answer = await this.program.line(() => true, timeout);
    if (!answer.startsWith("ok")) throw new Error(`technician: ${command}: ${answer}`);
    return answer.slice(3);
  }

  stop() {
    this.program.child.stdin.end();
    return this.program.stop();
  }
}

export function tempDir() {
  const dir = mkdtempSync(path.join(tmpdir(), "brevanta-panel-"));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// A page of the panel at the app window's size; `prepare` runs before the page loads. Asking the
// window to close is recorded rather than done, so the test can see that the page asked.
export async function openPanel(browser, url, { locale = "pt-BR", origin, prepare } = {}) {
  const context = await browser.newContext({
    locale,
    viewport: { width: 400, height: 640 },
    reducedMotion: "reduce",
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: origin || new URL(url).origin });
  await context.addInitScript(() => {
    window.closeAsked = 0;
    window.close = () => {
      window.closeAsked += 1;
    };
  });
  const page = await context.newPage();
  if (prepare) await prepare(page);
  await page.goto(url);
  return page;
}

export async function screenshot(page, name) {
  const file = path.join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

export const text = (page, selector) => page.locator(selector).textContent();

// Waits until `selector` shows `expected`. Polls from here, not in the page, whose clock a test may
// have taken over.
export async function shows(page, selector, expected, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline && (await text(page, selector)) !== expected) await new Promise((r) => setTimeout(r, 25));
  assert.equal(await text(page, selector), expected, selector);
}

// A relay whose configuration adds `extra` (technicians' credentials, say) to what Relay.start writes.
export async function startRelayWith(dir, extra) {
  const config = path.join(dir, "relay.json");
  writeFileSync(config, JSON.stringify({ listen: "127.0.0.1:0", accessKeys: [Relay.accessKey], ...extra }));
  const relay = new Relay();
  relay.program = startProgram(env("RELAY_EXE"), ["--config", config]);
  const prefix = "BREVANTA_RELAY_LISTEN ";
  relay.url = (await relay.program.line((l) => l.startsWith(prefix))).slice(prefix.length);
  return relay;
}
