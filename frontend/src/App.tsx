import { useEffect, useState } from "react";
import { ControllerContext } from "./controller/context";
import { createController, type Controller } from "./controller/controller";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import { LegalGate } from "./shell/LegalGate";
import { AppView } from "./shell/AppView";

/** The controller lives from the moment the legal gate opens until the page reloads. */
function ControllerRoot({ make = createController }: { make?: () => Controller }) {
  const [controller] = useState(make);
  useEffect(() => {
    void controller.start();
  }, [controller]);
  return (
    <ControllerContext.Provider value={controller}>
      <AppView />
    </ControllerContext.Provider>
  );
}

export function App() {
  return (
    <ErrorBoundary>
      <LegalGate>
        <ControllerRoot />
      </LegalGate>
    </ErrorBoundary>
  );
}
