// Proves that module scripts from the app's origin run under its policy.
document.getElementById("script-ran").textContent = "page script ran";
window.__TEST_PAGE_READY__ = true;
