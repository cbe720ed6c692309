// The platform as far as keys go: which modifier the agent shortcuts use and how a shortcut is written.
// A Mac writes "⌘1" and takes Command; Linux writes "Ctrl+1" and takes Control (the desktop owns Super).
export type KeyPlatform = "mac" | "linux";

export function keyPlatform(navigator: Pick<Navigator, "platform"> | undefined = globalThis.navigator): KeyPlatform {
  return /^(Mac|iPhone|iPad)/.test(navigator?.platform ?? "") ? "mac" : "linux";
}

/** How Command or Control with `key` is written on `platform`: "⌘Enter" on a Mac, "Ctrl+Enter" on Linux. */
export function shortcutLabel(key: string, platform: KeyPlatform = keyPlatform()): string {
  return platform === "mac" ? `⌘${key}` : `Ctrl+${key}`;
}
