import "./views/fonts.css";
import "./views/theme.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { markAuthStoreHydrated, useAuthStore } from "./core/session";
import { App } from "./views/App";

const rootElement = document.getElementById("root");
if (!rootElement) throw new Error("Root element #root not found");

createRoot(rootElement).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The session is read while its store is created; once the start-up script has
// run, make sure a finished read has opened the gate.
queueMicrotask(() => {
  if (useAuthStore.persist.hasHydrated()) markAuthStoreHydrated();
});
