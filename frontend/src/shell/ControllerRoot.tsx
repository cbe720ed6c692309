import { useEffect, useState } from "react";
import { ControllerContext } from "../controller/context";
import { createController, type Controller } from "../controller/controller";
import { AppView } from "./AppView";

/** The controller lives from the moment the legal gate opens until the page reloads. */
export function ControllerRoot({ make = createController }: { make?: () => Controller }) {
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
