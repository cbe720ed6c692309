import { ProductLoader } from "../kit/ProductLoader";

/** The full-window loading surface; a press on its background moves the window. */
export function BootScreen() {
  return (
    <div className="boot-screen" data-app-drag-region data-testid="boot-screen">
      <ProductLoader />
    </div>
  );
}
