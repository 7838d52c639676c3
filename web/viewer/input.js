// The technician's mouse and keyboard as the agent takes them (src/agent/input.cpp): positions in
// the frame's pixels, buttons by name, wheels in units of 120 a notch, keys by their W3C `code`
// down and up, and typed text (IME, dead keys, the "type text" box) as "text".

// The frame pixel under a point of an element that shows the frame with object-fit: contain, or
// null in the bars beside or above it.
export function framePoint(clientX, clientY, rect, frameW, frameH) {
  if (!frameW || !frameH || rect.width <= 0 || rect.height <= 0) return null;
  const scale = Math.min(rect.width / frameW, rect.height / frameH);
  const shownW = frameW * scale, shownH = frameH * scale;
  const left = rect.left + (rect.width - shownW) / 2, top = rect.top + (rect.height - shownH) / 2;
  const fx = (clientX - left) / scale, fy = (clientY - top) / scale;
  if (fx < 0 || fy < 0 || fx >= frameW || fy >= frameH) return null;
  return { x: Math.min(frameW - 1, Math.floor(fx)), y: Math.min(frameH - 1, Math.floor(fy)) };
}

export const NOTCH = 120;
const buttonNames = ["left", "middle", "right"];
export const buttonName = (button) => buttonNames[button] ?? null;

// Wheel deltas add up until they make whole notches: a trackpad's small steps are not lost, and a
// mouse's notch (100 pixels, 3 lines or a page) is one notch. Positive is away from the user, as
// on Windows; for the horizontal wheel, to the right.
export class WheelAccumulator {
  constructor() {
    this.rest = { wheel: 0, hwheel: 0 };
  }
  static units(delta, mode) {
    if (mode === 1) return delta * (NOTCH / 3);
    if (mode === 2) return delta * NOTCH;
    return delta * (NOTCH / 100);
  }
  // [{action, delta}] to send for one WheelEvent's deltas.
  add(deltaX, deltaY, mode) {
    const out = [];
    const step = (action, units) => {
      this.rest[action] += units;
      const notches = Math.trunc(this.rest[action] / NOTCH);
      if (notches !== 0) {
        this.rest[action] -= notches * NOTCH;
        out.push({ action, delta: notches * NOTCH });
      }
    };
    if (deltaY) step("wheel", -WheelAccumulator.units(deltaY, mode));
    if (deltaX) step("hwheel", WheelAccumulator.units(deltaX, mode));
    return out;
  }
}

// A keydown the agent takes as a key, or one that belongs to text being composed (IME, a dead
// key): that text comes as "text" once composed.
export function composing(e) {
  return e.isComposing || e.key === "Process" || e.key === "Dead" || e.keyCode === 229;
}

// Keys the browser or the system keeps for itself even in full screen; nothing is sent for them.
const reserved = new Set(["", "Unidentified", "Fn", "FnLock"]);

// Keeps what is held so that it can all be let go when the page loses the keyboard.
export class KeyTracker {
  constructor(send) {
    this.send = send;
    this.held = new Set();
  }
  down(code) {
    if (reserved.has(code)) return false;
    this.held.add(code);
    this.send({ type: "input", action: "keydown", key: code });
    return true;
  }
  up(code) {
    if (!this.held.delete(code)) return false;
    this.send({ type: "input", action: "keyup", key: code });
    return true;
  }
  releaseAll() {
    for (const code of [...this.held]) this.up(code);
  }
}
