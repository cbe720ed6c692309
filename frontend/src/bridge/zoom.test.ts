import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createZoomController, ZOOM_STORAGE_KEY, type ZoomStorage } from "./zoom";

function memoryStorage(initial?: string): ZoomStorage & { values: Map<string, string> } {
  const values = new Map<string, string>();
  if (initial !== undefined) values.set(ZOOM_STORAGE_KEY, initial);
  return {
    values,
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => void values.set(key, value),
  };
}

let applied: number[];
const apply = (level: number) => {
  applied.push(level);
  return Promise.resolve();
};

beforeEach(() => {
  applied = [];
});

describe("zoom level at start", () => {
  it.each([
    [undefined, 1],
    ["1.2", 1.2],
    ["0.8", 0.8],
    ["1.05", 1],
    ["2", 1],
    ["", 1],
    ["big", 1],
  ])("stored %j starts at %s", (stored, level) => {
    expect(createZoomController(() => memoryStorage(stored), apply).current()).toBe(level);
  });

  it("starts at 1 when storage cannot be read", () => {
    const broken = () => {
      throw new Error("storage disabled");
    };
    expect(createZoomController(broken, apply).current()).toBe(1);
  });

  it("applies the level on restore and logs a failure", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await createZoomController(() => memoryStorage("1.3"), apply).restoreZoom();
    expect(applied).toEqual([1.3]);
    await createZoomController(
      () => memoryStorage(),
      () => Promise.reject("no view"),
    ).restoreZoom();
    expect(error).toHaveBeenCalledWith("Could not restore app zoom");
  });
});

describe("stepZoom", () => {
  it.each([
    ["1", "in", 1.1],
    ["1", "out", 0.9],
    ["1.5", "in", 1.6],
    ["0.9", "out", 0.8],
    ["1.4", "reset", 1],
  ] as const)("from %s, %s gives %s, stored and applied", async (start, direction, level) => {
    const storage = memoryStorage(start);
    const controller = createZoomController(() => storage, apply);
    await expect(controller.stepZoom(direction)).resolves.toBe(level);
    expect(storage.values.get(ZOOM_STORAGE_KEY)).toBe(String(level));
    expect(applied).toEqual([level]);
  });

  it.each([
    ["1.6", "in"],
    ["0.8", "out"],
    ["1", "reset"],
  ] as const)("at %s, %s changes, writes and applies nothing", async (start, direction) => {
    const storage = memoryStorage(start);
    const setItem = vi.spyOn(storage, "setItem");
    const controller = createZoomController(() => storage, apply);
    await expect(controller.stepZoom(direction)).resolves.toBe(Number(start));
    expect(setItem).not.toHaveBeenCalled();
    expect(applied).toEqual([]);
  });

  it("keeps the new level when storing or applying it fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const storage = memoryStorage();
    storage.setItem = () => {
      throw new Error("quota");
    };
    const controller = createZoomController(
      () => storage,
      () => Promise.reject("no view"),
    );
    await expect(controller.stepZoom("in")).resolves.toBe(1.1);
    expect(controller.current()).toBe(1.1);
    expect(error).toHaveBeenCalledWith("Could not update app zoom");
  });
});

describe("installZoomKeys", () => {
  let remove: () => void;
  afterEach(() => remove?.());

  const press = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent("keydown", { cancelable: true, bubbles: true, ...init });
    document.body.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it.each([
    [{ code: "Equal", ctrlKey: true }, 1.1],
    [{ code: "NumpadAdd", metaKey: true }, 1.1],
    [{ code: "Minus", ctrlKey: true }, 0.9],
    [{ code: "NumpadSubtract", ctrlKey: true }, 0.9],
    [{ code: "Digit0", ctrlKey: true }, 1],
    [{ code: "Numpad0", metaKey: true }, 1],
    [{ code: "Equal", ctrlKey: true, shiftKey: true }, 1.1],
    [{ code: "Equal" }, undefined],
    [{ code: "Equal", ctrlKey: true, altKey: true }, undefined],
    [{ code: "KeyA", ctrlKey: true }, undefined],
  ])("%j", async (init, level) => {
    const controller = createZoomController(() => memoryStorage(init.code.endsWith("0") ? "1.2" : undefined), apply);
    remove = controller.installZoomKeys(window);
    const prevented = press(init);
    await Promise.resolve();
    expect(prevented).toBe(level !== undefined);
    expect(applied).toEqual(level === undefined ? [] : [level]);
  });

  it("acts in the capture phase, before the page's own handlers", () => {
    const controller = createZoomController(() => memoryStorage(), apply);
    remove = controller.installZoomKeys(window);
    const seenByPage = vi.fn((event: Event) => event.stopPropagation());
    document.body.addEventListener("keydown", seenByPage, { once: true });
    expect(press({ code: "Equal", ctrlKey: true })).toBe(true);
    expect(controller.current()).toBe(1.1);
    expect(seenByPage).toHaveBeenCalled();
  });
});
