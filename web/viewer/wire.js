// The protocol's one JSON record, written the way the agent and the relay write it: keys in the
// record's order, zero values left out ("type" always there), "<", ">", "&", U+2028 and U+2029
// escaped, text that is not well formed carried as U+FFFD. Readers accept any key order.

const fields = [
  ["type", "s"], ["id", "s"], ["code", "s"], ["accessKey", "s"], ["action", "s"], ["key", "s"],
  ["text", "s"], ["x", "i"], ["y", "i"], ["delta", "i"], ["width", "i"], ["height", "i"],
  ["platform", "s"], ["connected", "b"], ["configured", "b"], ["relay", "s"], ["error", "s"],
  ["sid", "s"], ["pub", "s"], ["confirm", "s"], ["token", "s"], ["name", "s"], ["caps", "l"],
  ["size", "i"], ["installed", "b"], ["canInstall", "b"], ["unattended", "b"], ["trusted", "b"],
  ["fp", "l"], ["version", "s"], ["monitors", "i"], ["monitor", "i"], ["remaining", "i"], ["url", "s"],
];

const escapes = (text) =>
  text.replace(/[<>&\u2028\u2029]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));

const str = (s) => escapes(JSON.stringify(String(s).toWellFormed()));

export function marshal(message) {
  const parts = [];
  for (const [key, kind] of fields) {
    const v = message[key];
    if (key !== "type") {
      if (v === undefined || v === null || v === "" || v === 0 || v === false) continue;
      if (kind === "l" && v.length === 0) continue;
    }
    let out;
    if (kind === "s") out = str(v ?? "");
    else if (kind === "i") out = String(Math.trunc(Number(v)));
    else if (kind === "b") out = v ? "true" : "false";
    else out = "[" + v.map(str).join(",") + "]";
    parts.push(`"${key}":${out}`);
  }
  return "{" + parts.join(",") + "}";
}

// One JSON object from a peer, or null. Keys are matched without letter case, as the agent does.
export function unmarshal(text) {
  let v;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const out = {};
  for (const [k, value] of Object.entries(v)) {
    const known = fields.find(([name]) => name.toLowerCase() === k.toLowerCase());
    out[known ? known[0] : k] = value;
  }
  return out;
}
