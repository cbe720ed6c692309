// The only code that touches the native bridge. Everything else reaches the backend through `getTransport()`.

/** The object the desktop shell injects into the top frame before any page script runs. */
export interface IpcBridge {
  /** Rejects with the error text. */
  invoke(cmd: string, args?: object): Promise<unknown>;
  /** As `invoke`, with the arguments object given as its JSON text. */
  invokeJson?(cmd: string, argsJson: string): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  /** The cores the application may run on; 0 or absent where it did not say. */
  readonly cores?: number;
}

declare global {
  interface Window {
    __IPC__?: IpcBridge;
  }
}

/** Ends a subscription; no payload reaches the handler once it has been called. */
export type Unlisten = () => void;

export interface Transport {
  /** Settles with the command's JSON result or rejects with its error (a text from the backend). */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** As `invoke`, with the arguments object given as its JSON text; where absent, `invoke` gets it parsed. */
  invokeJson?(cmd: string, argsJson: string): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

/** Whether the page runs inside the application, with the native bridge present. */
export function hasBridge(): boolean {
  return typeof window !== "undefined" && window.__IPC__ != null;
}

/**
 * The cores the page may count on: the engine's count, bounded by the cores the application may run on (a
 * machine's engine reports all its cores, however few the process is given).
 */
export function usableCores(): number {
  const engine = globalThis.navigator?.hardwareConcurrency || 2;
  const application = typeof window !== "undefined" ? window.__IPC__?.cores : undefined;
  return application && application > 0 ? Math.min(engine, application) : engine;
}

export function bridgeTransport(ipc: IpcBridge): Transport {
  return {
    invoke(cmd, args = {}) {
      // The shell's bridge script writes the message; it mends lone surrogates, which the backend cannot read.
      return ipc.invoke(cmd, args);
    },
    invokeJson: ipc.invokeJson && ((cmd, argsJson) => ipc.invokeJson!(cmd, argsJson)),
    async listen(event, handler) {
      let active = true;
      // What the handler returns goes back to the bridge, which waits on it where the event asks for that.
      const id = await ipc.listen(event, (payload) => (active ? handler(payload) : undefined));
      return () => {
        if (!active) return;
        active = false;
        Promise.resolve()
          .then(() => ipc.unlisten(event, id))
          .catch(() => {});
      };
    },
  };
}

export const NO_BRIDGE_ERROR = "Brisal Desktop is not available in this window.";

/** Answers every command with a failure; used when the page is opened outside the application. */
export const unavailableTransport: Transport = {
  invoke: () => Promise.reject(NO_BRIDGE_ERROR),
  listen: () => Promise.resolve(() => {}),
};

let current: Transport | undefined;
let fallback: () => Transport = () => unavailableTransport;

export function getTransport(): Transport {
  current ??= window.__IPC__ ? bridgeTransport(window.__IPC__) : fallback();
  return current;
}

/** Chooses what `getTransport` gives when there is no bridge (the preview backend). */
export function setFallbackTransport(make: () => Transport): void {
  fallback = make;
}

/** Replaces the transport (tests); returns the operation that restores the previous one. */
export function setTransport(transport: Transport): () => void {
  const previous = current;
  current = transport;
  return () => {
    current = previous;
  };
}

export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return getTransport().invoke(cmd, args) as Promise<T>;
}

export function invokeJson<T>(cmd: string, argsJson: string): Promise<T> {
  const transport = getTransport();
  return (
    transport.invokeJson ? transport.invokeJson(cmd, argsJson) : transport.invoke(cmd, JSON.parse(argsJson))
  ) as Promise<T>;
}

export function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  return getTransport().listen(event, handler);
}
