import { lazy, Suspense } from "react";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import { LegalGate } from "./shell/LegalGate";
import { BootScreen } from "./shell/BootScreen";

// Everything past the legal gate comes from its own chunk, so that the first screen waits only for the gate;
// preloadShell starts loading it alongside the gate's first read.
const loadShell = () => import("./shell/ControllerRoot");
const ControllerRoot = lazy(() => loadShell().then((m) => ({ default: m.ControllerRoot })));

export function preloadShell(): void {
  loadShell().catch(() => {}); // a failed load shows when the gate opens
}

export function App() {
  return (
    <ErrorBoundary>
      <LegalGate>
        <Suspense fallback={<BootScreen />}>
          <ControllerRoot />
        </Suspense>
      </LegalGate>
    </ErrorBoundary>
  );
}
