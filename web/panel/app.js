"use strict";
// The page is opened with a single-use launch code in the address's fragment (which never reaches
// a server, and which is all another user could read off the browser's command line). It trades
// the code once for the panel token and keeps the token for this tab only.
const tokenKey = "tovarelink-token";

async function panelToken() {
  const code = new URLSearchParams(location.hash.slice(1)).get("c");
  if (code) {
    history.replaceState(null, "", location.pathname);  // a reload must not spend the code again
    const res = await fetch("/launch", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code }),
    });
    if (res.ok) sessionStorage.setItem(tokenKey, (await res.json()).token);
  }
  return sessionStorage.getItem(tokenKey) || "";
}

async function refresh(token) {
  const res = await fetch("/api/status", { headers: { "X-Tovarelink-Token": token } });
  if (!res.ok) return;
  const s = await res.json();
  document.getElementById("id").textContent = s.id || "…";
  document.getElementById("code").textContent = s.code || "…";
  document.getElementById("action").textContent = s.action || "";
}

translatePage();
panelToken().then((token) => {
  refresh(token);
  setInterval(() => refresh(token), 1000);
});
