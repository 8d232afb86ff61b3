// Links meant for another window (target "_blank", or Ctrl/Shift held) open in
// the system's handler instead, for the schemes the system should handle.
(() => {
  "use strict";
  if (window.top !== window || !window.__ZORV_BRIDGE__) return;
  const external = new Set(["http:", "https:", "mailto:", "tel:"]);

  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!anchor) return;
    const wantsNewWindow = anchor.target === "_blank" || event.ctrlKey || event.shiftKey;
    if (!wantsNewWindow) return;
    let url;
    try {
      url = new URL(anchor.href, document.baseURI);
    } catch {
      return;
    }
    if (!external.has(url.protocol)) return;
    event.preventDefault();
    window.__ZORV_BRIDGE__.invoke("host_open_url", { url: url.href }).catch((error) => console.error(error));
  });
})();
