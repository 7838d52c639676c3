"use strict";
// The token arrives in the address's fragment, which never reaches a server.
const token = new URLSearchParams(location.hash.slice(1)).get("k") || "";

async function refresh() {
  const res = await fetch("/api/status", { headers: { "X-Tovarelink-Token": token } });
  if (!res.ok) return;
  const s = await res.json();
  document.getElementById("id").textContent = s.id || "…";
  document.getElementById("code").textContent = s.code || "…";
  document.getElementById("action").textContent = s.action || "";
}

translatePage();
refresh();
setInterval(refresh, 1000);
