// Every stylesheet in one file at start-up, in this cascade order, also those of the parts loaded on demand.
import "./composer/composer.css";
import "./chat/chat.css";
import "./palette/palette.css";
import "./sidebar/sidebar.css";
import "./views/views.css";
import "./dialogs/dialogs.css";
import "./updates/updates.css";
import "./frame/frame.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App, preloadShell } from "./App";
import { hasBridge, setFallbackTransport } from "./bridge/transport";
import { installZoomKeys, restoreZoom } from "./bridge/zoom";
import { preloadConsent } from "./shell/LegalGate";
import "@fontsource-variable/inter/wght.css";
import "./styles.css";

async function start() {
  // Outside the application, development builds answer from sample state; release builds carry none of it.
  if (import.meta.env.DEV && !hasBridge()) {
    const { previewBackend } = await import("./preview/previewBackend");
    const preview = previewBackend(window.location.search);
    setFallbackTransport(() => preview);
  }
  void restoreZoom();
  installZoomKeys();
  preloadConsent();
  preloadShell();

  const root = document.getElementById("root");
  if (root) {
    createRoot(root).render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
  }
}

void start();
