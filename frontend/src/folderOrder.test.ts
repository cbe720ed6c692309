// The folders of the page form layers: a file imports from its own folder and from folders below it, never
// from a folder above it. The files at the top of src/ (App, main) are the composition root above them all.
// The subfolders of a folder of side-by-side parts (each full-page view) import nothing from one another: what two
// of them share lives in the folder itself or below it.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { describe, expect, it } from "vitest";

// Bottom to top. A new folder of src/ gets its place here.
const LAYERS = [
  "test", // test set-up
  "client", // records, text, ids, runtime readiness, the legal notice, starter prompts: plain data and rules
  "bridge", // the backend's commands and events, stored documents, zoom
  "kit", // shared widgets: dialogs, marks, menus, empty and loading states, focus rules, window dragging
  "frame", // the page surface and menus
  "store", // the application state and the controller's extension points
  "navigation", // the conversation list, history and shortcuts
  "automations", // automation actions and schedule rules
  "updates", // the updater
  "markdown", // message rendering
  "composer", // the message field
  "chat", // the conversation view
  "controller", // the controller that joins them, with the runtime probe and the account steps
  "dialogs", // conversation dialogs
  "palette", // the command palette
  "sidebar", // the sidebar
  "views", // the full-page views
  "preview", // the stand-in backend outside the application
  "shell", // the composition root: mounts every view and dialog
] as const;

// Folders whose subfolders stand side by side.
const SIDE_BY_SIDE = ["views"] as const;

const IMPORT = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)["'](\.{1,2}\/[^"']+)["']/gm;

function lineOf(text: string, index: number): number {
  return text.slice(0, index).split("\n").length;
}

/**
 * Every import that reaches a higher layer or a side-by-side subfolder, and every folder missing from `layers`, as
 * "chat/ChatView.tsx:13 imports shell/Modal" / "extra is in no layer". `files` maps paths relative to the
 * source root ("chat/ChatView.tsx") to their text; files at the root are above every layer.
 */
function layeringFaults(
  files: ReadonlyMap<string, string>,
  layers: readonly string[],
  sideBySide: readonly string[] = [],
): string[] {
  const faults = new Set<string>();
  const rank = (path: string) => {
    const [folder = "", ...rest] = path.split("/");
    return rest.length === 0 ? layers.length : layers.indexOf(folder);
  };
  // Both in subfolders of one side-by-side folder, and not the same subfolder.
  const crossesSides = (path: string, target: string) => {
    const [folder, part, ...rest] = path.split("/");
    const [targetFolder, targetPart, ...targetRest] = target.split("/");
    return (
      sideBySide.includes(folder ?? "") &&
      folder === targetFolder &&
      rest.length > 0 &&
      targetRest.length > 0 &&
      part !== targetPart
    );
  };
  for (const [path, text] of [...files].sort(([a], [b]) => (a < b ? -1 : 1))) {
    const own = rank(path);
    if (own < 0) {
      faults.add(`${path.split("/")[0]} is in no layer`);
      continue;
    }
    for (const match of text.matchAll(IMPORT)) {
      const target = join(dirname(path), match[1] ?? "")
        .split(sep)
        .join("/");
      const rankOfTarget = rank(target);
      if (rankOfTarget > own || crossesSides(path, target))
        faults.add(`${path}:${lineOf(text, match.index)} imports ${target}`);
    }
  }
  return [...faults];
}

function sourceFiles(root: string): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (folder: string) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(ts|tsx)$/.test(entry.name))
        files.set(relative(root, path).split(sep).join("/"), readFileSync(path, "utf8"));
    }
  };
  walk(root);
  return files;
}

describe("folder order", () => {
  it("finds upward imports and unplaced folders", () => {
    const files = new Map([
      ["low/a.ts", 'import { b } from "./b";\nimport React from "react";\n'],
      ["low/sub/c.ts", '// ok\nexport { t } from "../../top/t";\n'],
      [
        "mid/m.tsx",
        'import { a } from "../low/a";\nimport type { T } from "../top/t";\n' +
          'import "../top/top.css";\nconst lazy = () => import("../top/t");\n',
      ],
      ["top/t.ts", 'import { m } from "../mid/m";\n'],
      ["extra/e.ts", 'import { t } from "../top/t";\n'],
      ["extra/f.ts", ""],
      ["top/one/v.tsx", 'import { w } from "../two/w";\nimport { s } from "../shared";\nimport { x } from "./x";\n'],
      ["top/two/w.tsx", 'import { t } from "../../top/one/v";\n'],
      ["main.tsx", 'import { t } from "./top/t";\n'],
    ]);
    expect(layeringFaults(files, ["low", "mid", "top"], ["top"])).toEqual([
      "extra is in no layer",
      "low/sub/c.ts:2 imports top/t",
      "mid/m.tsx:2 imports top/t",
      "mid/m.tsx:3 imports top/top.css",
      "mid/m.tsx:4 imports top/t",
      "top/one/v.tsx:1 imports top/two/w",
      "top/two/w.tsx:1 imports top/one/v",
    ]);
  });

  it("holds for the page's source", () => {
    const root = resolve(dirname(new URL(import.meta.url).pathname));
    expect(layeringFaults(sourceFiles(root), LAYERS, SIDE_BY_SIDE)).toEqual([]);
  });
});
