// A scripted stand-in for the native bridge, for tests.
import type { Transport, Unlisten } from "./transport";

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeTransport implements Transport {
  /** Every invoke in call order. */
  readonly calls: FakeCall[] = [];
  /** "listen <event>", "invoke <cmd>" and "unlisten <event>" in the order they happened. */
  readonly log: string[] = [];
  private readonly answers = new Map<string, Answer>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  /**
   * Scripts the answer to `cmd`: the function's value (or promise) settles the call; a thrown value rejects it.
   * A command without an answer rejects with "unexpected command <cmd>".
   */
  answer(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    this.log.push(`invoke ${cmd}`);
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.reject(`unexpected command ${cmd}`);
    try {
      return Promise.resolve(answer(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    this.log.push(`listen ${event}`);
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    const entry = (payload: unknown) => handler(payload);
    set.add(entry);
    return Promise.resolve(() => {
      if (set.delete(entry)) this.log.push(`unlisten ${event}`);
    });
  }

  /** Delivers `payload` to every current listener of `event`. */
  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
