// The browser viewer's exchange, channel and JSON (web/viewer/secure.js, wire.js) run on the same
// fixed inputs as the agent's C++ (the viewer_vectors program): each step is compared on its own,
// so a difference names the step where the two sides differ.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";

import * as secure from "../../web/viewer/secure.js";
import { marshal, unmarshal } from "../../web/viewer/wire.js";

const exe = process.env.VECTORS_EXE;
if (!exe) throw new Error("VECTORS_EXE is not set: run these tests through ctest");
const vectors = JSON.parse(execFileSync(exe, { encoding: "utf8" }));

const bytes = (hex) => Uint8Array.from(hex.match(/../g) ?? [], (h) => parseInt(h, 16));
const hex = (b) => Buffer.from(b).toString("hex");

describe("the exchange matches the agent's, step by step", () => {
  for (const [n, v] of vectors.exchanges.entries()) {
    test(`exchange ${n} (password ${JSON.stringify(v.password)})`, async () => {
      const sid = bytes(v.sid);
      const g = await secure.generator(v.id, v.password, sid);
      assert.equal(hex(g.toBytes()), v.generator, "generator");

      const agent = await secure.newParty(v.id, v.password, sid, bytes(v.wideAgent));
      assert.equal(hex(agent.Y), v.agentY, "agent element");
      const viewer = await secure.newParty(v.id, v.password, sid, bytes(v.wideViewer));
      assert.equal(hex(viewer.Y), v.viewerY, "viewer element");

      const keys = await secure.finish(viewer, bytes(v.agentY));
      assert.equal(hex(keys.transcript), v.transcript, "transcript");
      assert.equal(hex(keys.a2v), v.a2v, "key a2v");
      assert.equal(hex(keys.v2a), v.v2a, "key v2a");
      assert.equal(hex(keys.confirmA), v.confirmA, "key confirm-a");
      assert.equal(hex(keys.confirmV), v.confirmV, "key confirm-v");
      assert.equal(hex(keys.tagViewer), v.tagViewer, "viewer's tag");
      assert.equal(await secure.checkAgent(keys, bytes(v.tagAgent)), true, "agent's tag accepted");
      const wrong = bytes(v.tagAgent);
      wrong[31] ^= 1;
      assert.equal(await secure.checkAgent(keys, wrong), false, "an altered agent tag is refused");
    });
  }

  test("another password gives other keys and a tag the agent would refuse", async () => {
    const v = vectors.exchanges[0];
    const viewer = await secure.newParty(v.id, v.password + "0", bytes(v.sid), bytes(v.wideViewer));
    const keys = await secure.finish(viewer, bytes(v.agentY));
    assert.notEqual(hex(keys.tagViewer), v.tagViewer);
    assert.equal(await secure.checkAgent(keys, bytes(v.tagAgent)), false);
  });

  test("elements that are no group element, or the identity, are refused", async () => {
    const v = vectors.exchanges[0];
    const viewer = await secure.newParty(v.id, v.password, bytes(v.sid), bytes(v.wideViewer));
    const bad = [new Uint8Array(32), new Uint8Array(31), new Uint8Array(32).fill(0xff), bytes(v.agentY).map((b, i) => (i === 0 ? b ^ 1 : b))];
    for (const y of bad) await assert.rejects(secure.finish(viewer, y), secure.AuthError, hex(y));
  });
});

describe("the sealed channel matches the agent's", () => {
  const keysOf = async () => {
    const v = vectors.exchanges[0];
    const viewer = await secure.newParty(v.id, v.password, bytes(v.sid), bytes(v.wideViewer));
    return secure.finish(viewer, bytes(v.agentY));
  };

  test("frames the viewer seals are the agent's bytes, counter after counter", async () => {
    const channel = await secure.Channel.forViewer(await keysOf());
    for (const [i, f] of vectors.viewerToAgent.entries())
      assert.equal(hex(await channel.seal(f.kind, bytes(f.payload))), f.frame, `frame ${i}`);
  });

  test("frames the agent sealed open to their kind and payload", async () => {
    const channel = await secure.Channel.forViewer(await keysOf());
    for (const [i, f] of vectors.agentToViewer.entries()) {
      const opened = await channel.open(bytes(f.frame));
      assert.equal(opened.kind, f.kind, `kind of frame ${i}`);
      assert.equal(hex(opened.payload), f.payload, `payload of frame ${i}`);
    }
  });

  test("an altered, skipped, repeated or truncated frame is refused, and refusing counts nothing", async () => {
    const frames = vectors.agentToViewer.map((f) => bytes(f.frame));
    const cases = [
      ["a flipped ciphertext bit", (c) => c.open(frames[0].map((b, i) => (i === 10 ? b ^ 4 : b)))],
      ["a flipped tag bit", (c) => c.open(frames[0].map((b, i, a) => (i === a.length - 1 ? b ^ 1 : b)))],
      ["the second frame first", (c) => c.open(frames[1])],
      ["a frame shorter than a sealed empty payload", (c) => c.open(frames[0].subarray(0, 24))],
      ["a frame of the viewer's own direction", async (c) => c.open(bytes(vectors.viewerToAgent[0].frame))],
    ];
    for (const [what, attempt] of cases) {
      const channel = await secure.Channel.forViewer(await keysOf());
      await assert.rejects(attempt(channel), /fora de ordem ou adulterada/, what);
      assert.equal((await channel.open(frames[0])).kind, vectors.agentToViewer[0].kind, `${what}: the real frame still opens`);
    }
    const channel = await secure.Channel.forViewer(await keysOf());
    await channel.open(frames[0]);
    await assert.rejects(channel.open(frames[0]), /fora de ordem/, "a repeated frame");
  });
});

describe("messages are written as the agent writes them", () => {
  // Keys in another order, zero values present: the writer must order them and leave zeros out.
  const scrambled = (m) => {
    const extras = { x: 0, text: "", trusted: false, caps: [], monitor: 0, url: "" };
    const all = { ...extras, ...m };
    return Object.fromEntries(Object.entries(all).reverse());
  };
  for (const text of vectors.messages) {
    test(text, () => {
      const m = JSON.parse(text);
      assert.equal(marshal(scrambled(m)), text);
      assert.deepEqual(unmarshal(text), m);
    });
  }

  test("lone surrogates travel as U+FFFD, keys are read in any letter case", () => {
    assert.equal(marshal({ type: "chat", text: "a\ud800b" }), '{"type":"chat","text":"a\ufffdb"}');
    assert.deepEqual(unmarshal('{"TYPE":"ack","Size":3}'), { type: "ack", size: 3 });
    assert.equal(unmarshal("[1]"), null);
    assert.equal(unmarshal("{"), null);
  });
});
