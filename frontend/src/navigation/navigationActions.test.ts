import { describe, expect, it } from "vitest";
import { FakeTransport } from "../bridge/fakeTransport";
import type { ControllerContext } from "../controller/extensions";
import { createAppStore, initialState } from "../controller/state";
import { installMenuEvents } from "./input";
import { createNavigation } from "./navigationActions";
import { conversation } from "./testStore";

function setup() {
  const store = createAppStore({ ...initialState("claude", [conversation("a"), conversation("b")]), booting: true });
  const transport = new FakeTransport();
  const context = { store, inApp: true, now: () => 1, recordActivity: () => {} } as unknown as ControllerContext;
  const navigation = createNavigation(context, {
    installMenuEvents: (run) => installMenuEvents(run, (event, handler) => transport.listen(event, handler)),
  });
  const remove = navigation.install!();
  return { store, transport, navigation, remove };
}

describe("navigation in the controller's store", () => {
  it("menu events act while booting; keys wait for the shell", async () => {
    const { store, transport, remove } = setup();
    await Promise.resolve();
    transport.emit("menu:command_palette", null);
    expect(store.getState().paletteOpen).toBe(true);
    transport.emit("menu:command_palette", null); // opens, never toggles
    expect(store.getState().paletteOpen).toBe(true);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "1", ctrlKey: true }));
    expect(store.getState().conversations).toHaveLength(2);
    store.setState({ booting: false });
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "1", ctrlKey: true }));
    expect(store.getState().conversations).toHaveLength(3);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(store.getState().paletteOpen).toBe(false);
    remove();
    expect(transport.listenerCount("menu:view")).toBe(0);
  });

  it("records changes from any cause and steps through them from the menu", async () => {
    const { store, transport, navigation, remove } = setup();
    await Promise.resolve();
    transport.emit("menu:view", "plugins");
    navigation.openConversation("b");
    expect(store.getState().history.map((entry) => `${entry.view}:${entry.activeId}`)).toEqual([
      "chat:a",
      "plugins:a",
      "chat:b",
    ]);
    transport.emit("menu:navigation", "back");
    expect(store.getState()).toMatchObject({ view: "plugins", activeId: "a", historyIndex: 1 });
    transport.emit("menu:navigation", "forward");
    expect(store.getState()).toMatchObject({ view: "chat", activeId: "b", historyIndex: 2 });
    expect(store.getState().history).toHaveLength(3);
    remove();
  });
});
