// Files both ways, as the agent expects them (src/agent/file_receiver.cpp, download.cpp): an
// upload is "begin", pieces of 256 KiB with at most 4 MiB the agent has not acknowledged, "end";
// a download is "get", then pieces, each acknowledged with the total so far, then "end".
import { KIND_FILE } from "./secure.js";

export const PIECE = 262144;
export const WINDOW = 4 << 20;

// Waits for the agent's "file" answers one at a time.
class Replies {
  constructor() {
    this.queue = [];
    this.waiters = [];
  }
  push(m) {
    const w = this.waiters.shift();
    if (w) w(m);
    else this.queue.push(m);
  }
  next() {
    if (this.queue.length) return Promise.resolve(this.queue.shift());
    return new Promise((resolve) => this.waiters.push(resolve));
  }
}

export class Upload {
  // session: sendSealed/send; onProgress(sent bytes acknowledged, size).
  constructor(session, file, onProgress) {
    this.session = session;
    this.file = file;
    this.onProgress = onProgress;
    this.replies = new Replies();
    this.cancelled = false;
  }

  // The agent's "file" message for this upload.
  reply(m) {
    this.replies.push(m);
  }

  async expect(action) {
    const m = await this.replies.next();
    if (m.action !== action) throw new Error(m.error || m.action || "?");
    return m;
  }

  // The agent's "done" (name, text: its folder); throws with the agent's error text.
  async run() {
    const size = this.file.size;
    this.session.send({ type: "file", action: "begin", name: this.file.name, size });
    await this.expect("ready");
    let sent = 0, acked = 0;
    const awaitAck = async () => {
      const m = await this.expect("ack");
      acked = Math.max(acked, Math.min(m.size || 0, sent));
      this.onProgress(acked, size);
    };
    while (sent < size) {
      if (this.cancelled) {
        this.session.send({ type: "file", action: "cancel" });
        throw new Error("cancelado");
      }
      while (sent - acked >= WINDOW) await awaitAck();
      const piece = new Uint8Array(await this.file.slice(sent, sent + PIECE).arrayBuffer());
      await this.session.sendSealed(KIND_FILE, piece);
      sent += piece.length;
    }
    while (acked < sent) await awaitAck();
    this.session.send({ type: "file", action: "end" });
    return this.expect("done");
  }
}

export class Download {
  constructor(session, path, onProgress) {
    this.session = session;
    this.path = path;
    this.onProgress = onProgress;
    this.pieces = [];
    this.received = 0;
    this.size = 0;
    this.name = "";
    this.done = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
  }

  start() {
    this.session.send({ type: "download", action: "get", text: this.path });
    return this.done;
  }

  // A "download" message.
  control(m) {
    if (m.action === "begin") {
      this.name = m.name || "download";
      this.size = m.size || 0;
      this.onProgress(0, this.size, this.name);
    } else if (m.action === "end") {
      if ((m.size || 0) !== this.received) return this.reject(new Error("tamanho diferente do anunciado"));
      this.resolve({ name: this.name, blob: new Blob(this.pieces, { type: "application/octet-stream" }) });
    } else if (m.action === "error") {
      this.reject(new Error(m.error || "?"));
    }
  }

  piece(bytes) {
    this.pieces.push(bytes.slice());
    this.received += bytes.length;
    this.session.send({ type: "download", action: "ack", size: this.received });
    this.onProgress(this.received, this.size, this.name);
  }

  cancel() {
    this.session.send({ type: "download", action: "cancel" });
    this.reject(new Error("cancelado"));
  }
}
