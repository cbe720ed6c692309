import { describe, expect, it } from "vitest";
import { menuCommand, type NavigationCommand } from "./menuEvents";
import { shortcutCommand, type ShortcutKey } from "./shortcuts";

const ctrl = (key: string): ShortcutKey => ({ key, ctrlKey: true, metaKey: false });
const meta = (key: string): ShortcutKey => ({ key, ctrlKey: false, metaKey: true });
const plain = (key: string): ShortcutKey => ({ key, ctrlKey: false, metaKey: false });

describe("keyboard shortcuts", () => {
  const outside = { inApplication: false, paletteOpen: false };
  const inside = { inApplication: true, paletteOpen: false };
  const cases: [string, ShortcutKey, typeof outside, NavigationCommand | undefined][] = [
    ["Ctrl+K toggles the palette", ctrl("k"), outside, { kind: "palette", mode: "toggle" }],
    ["Command+K as well", meta("K"), outside, { kind: "palette", mode: "toggle" }],
    ["Ctrl+N creates", ctrl("N"), outside, { kind: "new-conversation" }],
    ["Ctrl+, opens Settings", ctrl(","), outside, { kind: "view", view: "settings" }],
    ["Ctrl+1 creates a Claude conversation", ctrl("1"), outside, { kind: "new-conversation", backend: "claude" }],
    ["Ctrl+2 creates a ChatGPT conversation", ctrl("2"), inside, { kind: "new-conversation", backend: "codex" }],
    ["Super+2 is the desktop's", meta("2"), outside, undefined],
    ["Ctrl+[ steps back", ctrl("["), outside, { kind: "navigate", step: -1 }],
    ["Ctrl+] steps forward", ctrl("]"), outside, { kind: "navigate", step: 1 }],
    ["Ctrl+3 is nobody's", ctrl("3"), outside, undefined],
    ["a plain k is typing", plain("k"), outside, undefined],
    ...(["k", "K", "n", ",", "[", "]"].map((key) => [
      `inside the application Ctrl+${key} is the menu's`,
      ctrl(key),
      inside,
      undefined,
    ]) as [string, ShortcutKey, typeof outside, undefined][]),
    [
      "Escape closes an open palette",
      plain("Escape"),
      { inApplication: true, paletteOpen: true },
      { kind: "palette", mode: "close" },
    ],
    ["Escape without a palette is left alone", plain("Escape"), inside, undefined],
  ];
  it.each(cases)("%s", (_, key, context, command) => {
    expect(shortcutCommand(key, context)).toEqual(command);
  });

  it("uses Command for the agent keys where the system has it", () => {
    expect(shortcutCommand(meta("1"), { ...outside, agentModifier: "meta" })).toEqual({
      kind: "new-conversation",
      backend: "claude",
    });
    expect(shortcutCommand(ctrl("1"), { ...outside, agentModifier: "meta" })).toBeUndefined();
  });
});

describe("menu events", () => {
  it.each([
    ["menu:preferences", null, { kind: "view", view: "settings" }],
    ["menu:new_chat", null, { kind: "new-conversation" }],
    ["menu:command_palette", null, { kind: "palette", mode: "open" }],
    ["menu:navigation", "back", { kind: "navigate", step: -1 }],
    ["menu:navigation", "forward", { kind: "navigate", step: 1 }],
    ["menu:navigation", "sideways", { kind: "navigate", step: 1 }],
    ["menu:view", "wallets", { kind: "view", view: "wallets" }],
    ["menu:view", "chat", { kind: "view", view: "chat" }],
    ["menu:view", "settings", undefined],
    ["menu:view", 3, undefined],
    ["menu:other", null, undefined],
  ])("%s %j", (event, payload, command) => {
    expect(menuCommand(event, payload)).toEqual(command);
  });
});

describe("input wiring", () => {
  it("menu events from the bridge reach the runner until ended", async () => {
    const { FakeTransport } = await import("../bridge/fakeTransport");
    const { installMenuEvents } = await import("./input");
    const transport = new FakeTransport();
    const seen: unknown[] = [];
    const end = installMenuEvents(
      (command) => seen.push(command),
      (event, handler) => transport.listen(event, handler),
    );
    await Promise.resolve();
    transport.emit("menu:view", "plugins");
    transport.emit("menu:command_palette", null);
    end();
    transport.emit("menu:new_chat", null);
    expect(seen).toEqual([
      { kind: "view", view: "plugins" },
      { kind: "palette", mode: "open" },
    ]);
    expect(transport.listenerCount("menu:view")).toBe(0);
  });

  it("keys act and prevent their default only while not paused", async () => {
    const { installShortcuts } = await import("./input");
    const seen: unknown[] = [];
    let paused = true;
    const end = installShortcuts((command) => seen.push(command), {
      context: () => ({ inApplication: false, paletteOpen: false }),
      paused: () => paused,
    });
    const press = () => {
      const event = new KeyboardEvent("keydown", { key: "k", ctrlKey: true, cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press()).toBe(false);
    paused = false;
    expect(press()).toBe(true);
    end();
    expect(press()).toBe(false);
    expect(seen).toEqual([{ kind: "palette", mode: "toggle" }]);
  });
});
