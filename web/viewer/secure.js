// The viewer's side of the key exchange and the sealed channel, byte for byte as the agent does
// them (src/secure): CPace over ristretto255 with SHA-512, keys and tags with SHA-256 and
// HMAC-SHA-256, and AES-256-GCM frames counter ‖ ciphertext(kind ‖ payload) ‖ tag with the
// sender's direction byte as associated data. Hashes and the cipher come from WebCrypto; the group
// from @noble/curves.
import { ristretto255, ristretto255_hasher } from "./vendor/noble-curves/ed25519.js";

export const LABEL = "Brevanta Remote CPace v1";
export const KIND_JSON = 1;
export const KIND_FRAME = 2;
export const KIND_FILE = 3;
export const DIR_AGENT_TO_VIEWER = 1;
export const DIR_VIEWER_TO_AGENT = 2;
export const FRAME_OVERHEAD = 25;

const Point = ristretto255.Point;
const subtle = () => globalThis.crypto.subtle;
const utf8 = (s) => new TextEncoder().encode(s);

export class AuthError extends Error {
  constructor() {
    super("senha incorreta");
    this.name = "AuthError";
  }
}

export function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

async function digest(name, ...parts) {
  return new Uint8Array(await subtle().digest(name, concat(...parts)));
}

export function randomBytes(n) {
  return globalThis.crypto.getRandomValues(new Uint8Array(n));
}

function numberLE(bytes) {
  let n = 0n;
  for (let i = bytes.length - 1; i >= 0; i--) n = (n << 8n) | BigInt(bytes[i]);
  return n;
}

// The password-derived generator: SHA-512(LABEL ‖ 0 ‖ id ‖ 0 ‖ password ‖ 0 ‖ sid), mapped as
// RFC 9496 maps 64 uniform bytes.
export async function generator(id, password, sid) {
  const zero = new Uint8Array([0]);
  const h = await digest("SHA-512", utf8(LABEL), zero, utf8(id), zero, utf8(password), zero, sid);
  return ristretto255_hasher.deriveToCurve(h);
}

// The viewer's party. `wide`: the 64 bytes the secret scalar is reduced from; drawn when not given.
export async function newParty(id, password, sid, wide) {
  const g = await generator(id, password, sid);
  for (;;) {
    const bytes = wide ?? randomBytes(64);
    const scalar = Point.Fn.create(numberLE(bytes));
    if (!wide) bytes.fill(0);
    if (scalar === 0n) {
      if (wide) throw new Error("the scalar reduces to zero");
      continue;
    }
    return { sid: Uint8Array.from(sid), scalar, Y: g.multiply(scalar).toBytes() };
  }
}

async function hmac(key, data) {
  const k = await subtle().importKey("raw", key, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  return new Uint8Array(await subtle().sign("HMAC", k, data));
}

export function equalBytes(a, b) {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a[i] ^ b[i];
  return diff === 0;
}

// Finishes with the agent's element: the session keys, or AuthError for an element that is not a
// valid, non-identity ristretto255 encoding.
export async function finish(party, agentY) {
  if (!(agentY instanceof Uint8Array) || agentY.length !== 32 || agentY.every((b) => b === 0)) throw new AuthError();
  let K;
  try {
    K = Point.fromBytes(agentY).multiply(party.scalar);
  } catch {
    throw new AuthError();
  }
  if (K.is0()) throw new AuthError();
  const transcript = concat(utf8(LABEL), party.sid, agentY, party.Y);
  const isk = await digest("SHA-512", utf8("ISK"), transcript, K.toBytes());
  const derive = (label) => digest("SHA-256", isk, utf8(label));
  const keys = {
    transcript,
    a2v: await derive("a2v"),
    v2a: await derive("v2a"),
    confirmA: await derive("confirm-a"),
    confirmV: await derive("confirm-v"),
  };
  isk.fill(0);
  keys.tagAgent = await hmac(keys.confirmA, transcript);
  keys.tagViewer = await hmac(keys.confirmV, transcript);
  return keys;
}

export async function checkAgent(keys, tag) {
  return tag instanceof Uint8Array && equalBytes(tag, keys.tagAgent);
}

function nonce(counter) {
  const iv = new Uint8Array(12);
  new DataView(iv.buffer).setBigUint64(4, counter);
  return iv;
}

// One direction each way, with strict counters. Calls of seal must not overlap one another, nor
// calls of open: the counter is taken when a call starts and a frame must leave in counter order.
export class Channel {
  static async create(outKey, inKey, outDir, inDir) {
    const key = (raw, use) => subtle().importKey("raw", raw, { name: "AES-GCM" }, false, [use]);
    const c = new Channel();
    c.outKey = await key(outKey, "encrypt");
    c.inKey = await key(inKey, "decrypt");
    c.outDir = new Uint8Array([outDir]);
    c.inDir = new Uint8Array([inDir]);
    c.outCounter = 0n;
    c.inCounter = 0n;
    return c;
  }

  static forViewer(keys) {
    return Channel.create(keys.v2a, keys.a2v, DIR_VIEWER_TO_AGENT, DIR_AGENT_TO_VIEWER);
  }

  async seal(kind, payload = new Uint8Array(0)) {
    const counter = this.outCounter++;
    const iv = nonce(counter);
    const plain = new Uint8Array(payload.length + 1);
    plain[0] = kind;
    plain.set(payload, 1);
    const sealed = new Uint8Array(
      await subtle().encrypt({ name: "AES-GCM", iv, additionalData: this.outDir, tagLength: 128 }, this.outKey, plain),
    );
    const frame = new Uint8Array(8 + sealed.length);
    frame.set(iv.subarray(4), 0);
    frame.set(sealed, 8);
    return frame;
  }

  // { kind, payload }; throws for a frame out of order or altered.
  async open(frame) {
    if (frame.length < FRAME_OVERHEAD) throw new Error("mensagem fora de ordem ou adulterada");
    const counter = new DataView(frame.buffer, frame.byteOffset, 8).getBigUint64(0);
    if (counter !== this.inCounter) throw new Error("mensagem fora de ordem ou adulterada");
    let plain;
    try {
      plain = new Uint8Array(
        await subtle().decrypt(
          { name: "AES-GCM", iv: nonce(counter), additionalData: this.inDir, tagLength: 128 },
          this.inKey,
          frame.subarray(8),
        ),
      );
    } catch {
      throw new Error("mensagem fora de ordem ou adulterada");
    }
    this.inCounter++;
    return { kind: plain[0], payload: plain.subarray(1) };
  }
}

export function toBase64(bytes) {
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s);
}

export function fromBase64(text) {
  try {
    return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}
