"use strict";
// Texts of the page by language; Portuguese is the default.
const texts = {
  pt: { title: "Tovarelink", id: "ID", code: "Senha" },
  en: { title: "Tovarelink", id: "ID", code: "Password" },
};
function translatePage() {
  const lang = navigator.language.startsWith("pt") ? "pt" : "en";
  for (const el of document.querySelectorAll("[data-t]")) el.textContent = texts[lang][el.dataset.t];
}
