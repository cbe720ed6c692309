import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { installZoomKeys, restoreZoom } from "./client/zoom";
import "./styles.css";

void restoreZoom();
installZoomKeys();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
