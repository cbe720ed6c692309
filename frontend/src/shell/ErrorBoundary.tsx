import { Component, type ReactNode } from "react";
import { ProductMark } from "../kit/ProductMark";

export const RENDER_FAILURE_LOG = "Brisal Desktop could not render a view";
export const ERROR_TITLE = "Something went wrong";
export const ERROR_TEXT =
  "Your conversations and settings are still stored locally. Reload the app to recover this window.";
export const RELOAD_LABEL = "Reload Brisal Desktop";

interface State {
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode; reload?: () => void }, State> {
  override state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  override componentDidCatch(): void {
    console.error(RENDER_FAILURE_LOG);
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    const reload = this.props.reload ?? (() => window.location.reload());
    return (
      <div className="gate-screen">
        <div className="gate-card error-card" role="alert">
          <ProductMark size={32} />
          <p className="error-card-eyebrow">Brisal Desktop</p>
          <h1 className="error-card-title">{ERROR_TITLE}</h1>
          <p className="error-card-text">{ERROR_TEXT}</p>
          <button type="button" className="button primary" onClick={reload}>
            {RELOAD_LABEL}
          </button>
        </div>
      </div>
    );
  }
}
