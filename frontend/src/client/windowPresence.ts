// Whether the user can be looking at the page: its window shown and holding the focus. The web view reports
// both through the document (visibilitychange when the window is hidden or shown, focus and blur when another
// application takes the focus or gives it back).

export interface WindowPresence {
  /** The window is shown and has the focus. */
  active(): boolean;
  /** Calls `changed` whenever that may have changed; returns the removal. */
  watch(changed: () => void): () => void;
}

export const documentPresence: WindowPresence = {
  active: () => document.visibilityState === "visible" && document.hasFocus(),
  watch(changed) {
    window.addEventListener("focus", changed);
    window.addEventListener("blur", changed);
    document.addEventListener("visibilitychange", changed);
    return () => {
      window.removeEventListener("focus", changed);
      window.removeEventListener("blur", changed);
      document.removeEventListener("visibilitychange", changed);
    };
  },
};
