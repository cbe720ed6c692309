import { afterEach, describe, expect, it, vi } from "vitest";
import { bridgeTransport, usableCores, type IpcBridge } from "./transport";

function fakeBridge() {
  const handlers = new Map<number, (payload: unknown) => void>();
  let nextId = 1;
  const bridge = {
    invoke: vi.fn<IpcBridge["invoke"]>(() => Promise.resolve(null)),
    listen: vi.fn<IpcBridge["listen"]>((_event, handler) => {
      const id = nextId++;
      handlers.set(id, handler);
      return Promise.resolve(id);
    }),
    unlisten: vi.fn<IpcBridge["unlisten"]>(() => Promise.resolve()),
  };
  const emit = (payload: unknown) => handlers.forEach((handler) => handler(payload));
  return { bridge, emit };
}

describe("bridge transport", () => {
  afterEach(() => {
    delete window.__IPC__;
  });

  it("hands the arguments over as they are: the bridge script writes them, lone surrogates mended", async () => {
    const { bridge } = fakeBridge();
    const args = { key: "conversations", value: [{ title: "Hi \uD83D" }] };
    await bridgeTransport(bridge).invoke("save_local_state", args);
    expect(vi.mocked(bridge.invoke).mock.calls[0]![1]).toBe(args);
  });

  it("sends an empty object for a command without arguments and passes the error text through", async () => {
    const { bridge } = fakeBridge();
    bridge.invoke.mockImplementationOnce(() => Promise.reject("This conversation is already running."));
    await expect(bridgeTransport(bridge).invoke("probe_runtimes")).rejects.toBe(
      "This conversation is already running.",
    );
    expect(bridge.invoke).toHaveBeenCalledWith("probe_runtimes", {});
  });

  it("stops delivering at once when unlistened and tells the bridge", async () => {
    const { bridge, emit } = fakeBridge();
    const seen: unknown[] = [];
    const unlisten = await bridgeTransport(bridge).listen("agent-event", (payload) => seen.push(payload));
    emit(1);
    unlisten();
    emit(2);
    unlisten();
    await Promise.resolve();
    await Promise.resolve();
    expect(seen).toEqual([1]);
    expect(bridge.unlisten).toHaveBeenCalledTimes(1);
    expect(bridge.unlisten).toHaveBeenCalledWith("agent-event", 1);
  });

  it.each([
    ["the engine's count where the application says nothing", 8, undefined, 8],
    ["the application's where it is given fewer cores", 8, 2, 2],
    ["the engine's where it counts fewer", 4, 6, 4],
    ["the engine's where the application could not tell", 8, 0, 8],
  ])("counts the usable cores: %s", (_, engine, application, expected) => {
    vi.spyOn(navigator, "hardwareConcurrency", "get").mockReturnValue(engine);
    window.__IPC__ = { ...fakeBridge().bridge, cores: application };
    expect(usableCores()).toBe(expected);
    vi.restoreAllMocks();
  });

  it("ignores a failed native unlisten", async () => {
    const { bridge } = fakeBridge();
    bridge.unlisten.mockImplementation(() => {
      throw new Error("gone");
    });
    const unlisten = await bridgeTransport(bridge).listen("menu:view", () => {});
    expect(() => unlisten()).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

  it.each([
    ["with the bridge injected", true],
    ["without it", false],
  ])("picks its transport on first use, %s", async (_, injected) => {
    vi.resetModules();
    const { bridge } = fakeBridge();
    if (injected) window.__IPC__ = bridge;
    const fresh = await import("./transport");
    expect(fresh.hasBridge()).toBe(injected);
    const outcome = fresh.getTransport().invoke("list_skills");
    if (injected) {
      await expect(outcome).resolves.toBeNull();
      expect(bridge.invoke).toHaveBeenCalledWith("list_skills", {});
    } else {
      await expect(outcome).rejects.toBe(fresh.NO_BRIDGE_ERROR);
    }
  });
});
