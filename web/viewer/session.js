// One visit to a computer: the WebSocket to the relay, "join", the CPace exchange in the viewer
// role, then the sealed channel. Knows nothing of the page: it reports through the `on` handlers
// and takes what to send through its methods.
import * as secure from "./secure.js";
import { marshal, unmarshal } from "./wire.js";

// The agent's refusals, as it words them (src/agent/admission.h) and as the relay does.
const LOCKOUT_TEXT = "Muitas tentativas";
const RELAY_UNKNOWN_ID = "Computador não encontrado";
const RELAY_BUSY = "Computador ocupado";
// The agent refuses by itself once nobody has answered for this long (approvalTimeout); a refusal
// that comes later than this after the password was accepted is read as nobody having answered.
export const APPROVAL_TIMEOUT_MS = 30000;
const PAKE_TIMEOUT_MS = 20000;

// Why a visit ended before or during the session.
export const Ending = Object.freeze({
  wrongPassword: "wrongPassword",
  lockout: "lockout",
  refused: "refused",
  timedOut: "timedOut",
  busy: "busy",
  unknownId: "unknownId",
  unreachable: "unreachable",
  notVerified: "notVerified",
  lost: "lost",
  ended: "ended",
});

// Which ending a relay "error" or an agent "denied" text means.
export function endingForRelayError(text) {
  if (text === RELAY_UNKNOWN_ID) return Ending.unknownId;
  if (text === RELAY_BUSY) return Ending.busy;
  return Ending.unreachable;
}

export function endingForDenial(text, msSincePassword) {
  if (String(text).startsWith(LOCKOUT_TEXT)) return Ending.lockout;
  return msSincePassword >= APPROVAL_TIMEOUT_MS - 1000 ? Ending.timedOut : Ending.refused;
}

// The relay's viewer path on the page's own origin.
export function relaySocketURL(location) {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/viewer`;
}

export class Session {
  constructor({ url, id, password, token, on }) {
    this.url = url;
    this.id = id;
    this.password = password;
    this.token = token || "";
    this.on = on; // { phase(name), ending(kind, detail), message(m), frame(bytes), file(bytes), traffic(n) }
    this.phase = "connecting";
    this.closed = false;
    this.sendChain = Promise.resolve();
    this.receiveChain = Promise.resolve();
    this.timer = null;
  }

  start() {
    let ws;
    try {
      ws = new WebSocket(this.url);
    } catch {
      return this.end(Ending.unreachable);
    }
    this.ws = ws;
    ws.binaryType = "arraybuffer";
    let opened = false;
    ws.onopen = () => {
      opened = true;
      ws.send(marshal({ type: "join", id: this.id, token: this.token }));
      this.setPhase("password");
      this.deadline(PAKE_TIMEOUT_MS, Ending.timedOut);
    };
    ws.onmessage = (e) => {
      if (typeof e.data === "string") this.receiveChain = this.receiveChain.then(() => this.control(e.data));
      else {
        const frame = new Uint8Array(e.data);
        this.on.traffic?.(frame.length);
        this.receiveChain = this.receiveChain.then(() => this.sealed(frame));
      }
      this.receiveChain = this.receiveChain.catch((err) => this.end(Ending.lost, String(err?.message || err)));
    };
    ws.onclose = () => {
      if (this.closed) return;
      // Whatever was received before the close is handled first: a refusal may be in it.
      this.receiveChain.then(() => {
        if (this.closed) return;
        this.end(opened ? Ending.lost : Ending.unreachable);
      });
    };
  }

  setPhase(name) {
    this.phase = name;
    this.on.phase?.(name);
  }

  deadline(ms, ending) {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.end(ending), ms);
  }

  async control(text) {
    if (this.closed) return;
    const m = unmarshal(text);
    if (!m) return;
    switch (m.type) {
      case "error":
        return this.end(endingForRelayError(m.error), m.error);
      case "pake":
        return this.answerPake(m);
      case "auth_failed":
        return this.end(Ending.wrongPassword);
      case "auth_ok":
        this.passwordAccepted = Date.now();
        return;
      case "pake_ok": {
        const tag = secure.fromBase64(m.confirm || "");
        if (!this.keys || !(await secure.checkAgent(this.keys, tag))) return this.end(Ending.notVerified);
        this.channel = await secure.Channel.forViewer(this.keys);
        this.passwordAccepted ??= Date.now();
        this.setPhase("approval");
        this.deadline(APPROVAL_TIMEOUT_MS + 15000, Ending.timedOut);
        return;
      }
      case "denied":
        return this.end(endingForDenial(m.error, Date.now() - (this.passwordAccepted ?? Date.now())), m.error);
    }
  }

  async answerPake(m) {
    const sid = secure.fromBase64(m.sid || "");
    const agentY = secure.fromBase64(m.pub || "");
    if (!sid || !agentY) return this.end(Ending.notVerified);
    const party = await secure.newParty(this.id, this.password, sid);
    try {
      this.keys = await secure.finish(party, agentY);
    } catch {
      return this.end(Ending.notVerified);
    }
    this.passwordSent = true;
    this.ws.send(
      marshal({ type: "pake", pub: secure.toBase64(party.Y), confirm: secure.toBase64(this.keys.tagViewer) }),
    );
  }

  async sealed(frame) {
    if (this.closed || !this.channel) return;
    const { kind, payload } = await this.channel.open(frame);
    if (this.phase !== "session") {
      clearTimeout(this.timer);
      this.setPhase("session");
    }
    if (kind === secure.KIND_JSON) {
      const m = unmarshal(new TextDecoder().decode(payload));
      if (m) this.on.message?.(m);
    } else if (kind === secure.KIND_FRAME) {
      this.on.frame?.(payload);
    } else if (kind === secure.KIND_FILE) {
      this.on.file?.(payload);
    }
  }

  // Sends in call order, whatever the sealing takes; resolves once handed to the socket.
  sendSealed(kind, payload) {
    const p = this.sendChain.then(async () => {
      if (this.closed || !this.channel) return;
      const frame = await this.channel.seal(kind, payload);
      this.ws.send(frame);
    });
    this.sendChain = p.catch(() => {});
    return p;
  }

  send(message) {
    return this.sendSealed(secure.KIND_JSON, new TextEncoder().encode(marshal(message)));
  }

  // Bytes the socket still holds: the upload keeps this low so input is not stuck behind it.
  get buffered() {
    return this.ws ? this.ws.bufferedAmount : 0;
  }

  end(kind, detail) {
    if (this.closed) return;
    this.closed = true;
    clearTimeout(this.timer);
    if (this.keys) for (const k of ["a2v", "v2a", "confirmA", "confirmV"]) this.keys[k].fill(0);
    try {
      this.ws?.close();
    } catch {}
    this.on.ending?.(kind, detail);
  }
}
