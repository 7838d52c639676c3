// How the agent opens its panel: the browser it starts gets an address with a single-use code,
// never the token, and the page trades the code for the token once. Another copy of the address
// is worth nothing, and the agent logs the attempt.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { eventually, launchBrowser, openPanel, shows, startProgram, tempDir } from "./harness.mjs";

let temp, agent, browser;
const started = () => path.join(temp.dir, "browser-started");

before(async () => {
  temp = tempDir();
  // The browser the agent finds first on the search path records its arguments, one per line.
  const bin = path.join(temp.dir, "bin");
  mkdirSync(bin);
  const script = `#!/bin/sh\nprintf '%s\\n' "$@" > "${started()}.part" && mv "${started()}.part" "${started()}"\n`;
  writeFileSync(path.join(bin, "chromium"), script);
  chmodSync(path.join(bin, "chromium"), 0o755);
  const home = path.join(temp.dir, "home");
  mkdirSync(home);
  agent = startProgram(process.env.AGENT_EXE, ["-listen", "127.0.0.1:0"], {
    PATH: `${bin}:${process.env.PATH}`,
    HOME: home,
    TOVARELINK_IDENTITY_FILE: path.join(temp.dir, "identity.json"),
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await agent?.stop();
  temp?.remove();
});

async function browserArguments() {
  await eventually(() => existsSync(started()), "the agent starts a browser");
  return readFileSync(started(), "utf8").trimEnd().split("\n");
}

test("the agent opens an app window whose address carries a one-time code that the page trades once", async () => {
  const args = await browserArguments();
  assert.equal(args.length, 3, args.join(" "));
  const url = new URL(args[0].replace(/^--app=/, ""));
  assert.deepEqual(args.slice(1), ["--window-size=400,640", "--no-first-run"]);
  assert.match(url.hash, /^#c=[0-9a-f]{16,}$/, "only a launch code travels in the address");

  const page = await openPanel(browser, url.href);
  await shows(page, "#state-label", "Desligado");
  assert.equal(await page.evaluate(() => location.hash), "", "the page drops the code from its address");
  assert.equal((await page.locator("#id .g").allTextContents()).join("").length, 12);

  const again = await openPanel(browser, url.href);
  await shows(again, "#state-label", "Desatualizado");
  await eventually(() => agent.stderr.includes("código de abertura desconhecido ou já usado"), "the reuse is logged");
  await shows(page, "#state-label", "Desligado");
});
