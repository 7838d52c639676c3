// The viewer's rules that need no browser: where a pointer lands on the frame, how wheel deltas
// become notches, which keys are held, what a refusal means, where the page may run, and the
// technician's language.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { chooseLanguage, t } from "../../web/viewer/i18n.js";
import { KeyTracker, WheelAccumulator, buttonName, composing, framePoint } from "../../web/viewer/input.js";
import { Ending, endingForDenial, endingForRelayError, relaySocketURL } from "../../web/viewer/session.js";
import { secureEnough } from "../../web/viewer/app.js";

describe("pointer positions on a frame shown with its aspect kept", () => {
  // An element at (10, 20) of 800×600 showing a 1600×900 frame: scale 0.5, 450 high, bars of 75 above and below.
  const rect = { left: 10, top: 20, width: 800, height: 600 };
  const cases = [
    [10, 95, { x: 0, y: 0 }, "top-left corner of the picture"],
    [410, 320, { x: 800, y: 450 }, "the middle"],
    [809.9, 544.9, { x: 1599, y: 899 }, "the last pixel"],
    [410, 94, null, "the bar above"],
    [410, 546, null, "the bar below"],
    [9, 300, null, "left of the element"],
  ];
  for (const [cx, cy, expected, what] of cases)
    test(what, () => assert.deepEqual(framePoint(cx, cy, rect, 1600, 900), expected));

  test("a tall frame gets bars at the sides", () => {
    const tall = { left: 0, top: 0, width: 1000, height: 500 };
    assert.equal(framePoint(100, 250, tall, 500, 1000), null);
    assert.deepEqual(framePoint(375, 0, tall, 500, 1000), { x: 0, y: 0 });
    assert.deepEqual(framePoint(500, 250, tall, 500, 1000), { x: 250, y: 500 });
  });

  test("no frame yet, no position", () => assert.equal(framePoint(1, 1, rect, 0, 0), null));
});

describe("wheel deltas in notches of 120", () => {
  const cases = [
    ["a mouse notch down in pixels", [[0, 100, 0]], [[{ action: "wheel", delta: -120 }]]],
    ["a notch up in lines", [[0, -3, 1]], [[{ action: "wheel", delta: 120 }]]],
    ["a page", [[0, 1, 2]], [[{ action: "wheel", delta: -120 }]]],
    ["two notches at once", [[0, 200, 0]], [[{ action: "wheel", delta: -240 }]]],
    ["right on the horizontal wheel", [[100, 0, 0]], [[{ action: "hwheel", delta: 120 }]]],
    ["trackpad steps add up", [[0, 40, 0], [0, 40, 0], [0, 40, 0]], [[], [], [{ action: "wheel", delta: -120 }]]],
    ["steps that go back cancel out", [[0, 60, 0], [0, -60, 0], [0, 60, 0]], [[], [], []]],
    ["both wheels together", [[100, -100, 0]], [[{ action: "wheel", delta: 120 }, { action: "hwheel", delta: 120 }]]],
  ];
  for (const [what, events, expected] of cases)
    test(what, () => {
      const w = new WheelAccumulator();
      assert.deepEqual(events.map(([dx, dy, mode]) => w.add(dx, dy, mode)), expected);
    });
});

describe("keys", () => {
  test("buttons by name", () => assert.deepEqual([0, 1, 2, 3].map(buttonName), ["left", "middle", "right", null]));

  test("held keys are let go once each, in the order pressed, and only held ones", () => {
    const sent = [];
    const k = new KeyTracker((m) => sent.push(`${m.action} ${m.key}`));
    k.down("ShiftLeft");
    k.down("KeyA");
    assert.equal(k.up("KeyA"), true);
    assert.equal(k.up("KeyB"), false);
    k.down("ControlLeft");
    k.releaseAll();
    k.releaseAll();
    assert.deepEqual(sent, ["keydown ShiftLeft", "keydown KeyA", "keyup KeyA", "keydown ControlLeft", "keyup ShiftLeft", "keyup ControlLeft"]);
    assert.equal(k.down("Unidentified"), false);
  });

  test("composition and dead keys are left to the text", () => {
    const cases = [
      [{ key: "a", keyCode: 65, isComposing: false }, false],
      [{ key: "Dead", keyCode: 222, isComposing: false }, true],
      [{ key: "Process", keyCode: 229, isComposing: false }, true],
      [{ key: "a", keyCode: 65, isComposing: true }, true],
    ];
    for (const [e, expected] of cases) assert.equal(composing(e), expected, JSON.stringify(e));
  });
});

describe("refusals in plain words", () => {
  test("the relay's errors", () => {
    assert.equal(endingForRelayError("Computador não encontrado"), Ending.unknownId);
    assert.equal(endingForRelayError("Computador ocupado"), Ending.busy);
  });
  test("the agent's denials", () => {
    assert.equal(endingForDenial("Muitas tentativas com senha errada. Aguarde alguns minutos.", 0), Ending.lockout);
    assert.equal(endingForDenial("O acesso foi recusado no computador remoto.", 2000), Ending.refused);
    assert.equal(endingForDenial("O acesso foi recusado no computador remoto.", 30500), Ending.timedOut);
  });
  test("every ending has a text in each language", () => {
    for (const kind of Object.values(Ending))
      for (const lang of ["pt", "en", "es"]) assert.notEqual(t(kind, {}, lang), kind, `${kind} in ${lang}`);
  });
});

test("the page runs over https, or over http on loopback only", () => {
  const cases = [
    ["https://relay.example.org/", true],
    ["http://127.0.0.1:4000/", true],
    ["http://127.8.9.1:4000/", true],
    ["http://localhost:4000/", true],
    ["http://[::1]:4000/", true],
    ["http://relay.example.org/", false],
    ["http://192.168.0.10:4000/", false],
    ["http://127.0.0.1.example.org/", false],
  ];
  for (const [url, ok] of cases) assert.equal(secureEnough(new URL(url)), ok, url);
  assert.equal(relaySocketURL(new URL("https://relay.example.org:8443/?x")), "wss://relay.example.org:8443/viewer");
  assert.equal(relaySocketURL(new URL("http://127.0.0.1:4000/")), "ws://127.0.0.1:4000/viewer");
});

test("the language follows the browser's, Portuguese otherwise", () => {
  const cases = [["pt-BR", "pt"], ["en-GB", "en"], ["es-419", "es"], ["ES", "es"], ["de-DE", "pt"], ["", "pt"], [undefined, "pt"]];
  for (const [tag, lang] of cases) assert.equal(chooseLanguage(tag), lang, String(tag));
  assert.equal(t("uploaded", { name: "a.txt", folder: "/home" }, "en"), "a.txt sent to /home");
});
