// Long answers in the real window, past what the page reads whole while it draws them: once finished, and once
// opened again from the sidebar, each is drawn as the parser reads its whole text, whichever answer of the session
// it is and however it streamed, the page having drawn a head of it before the rest came or not. The shapes are
// those whose blocks read otherwise in a part of the text: a heading underlined after a definition, a definition's
// line inside an HTML block, a list after an item that holds only indented code, and a list item defining a label
// that links elsewhere use. A fold the reader opened, and a selection, stay on their text when the whole text is read;
// an answer opened after the page's process came back is busy until drawn whole.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { inPage, pollInPage, waitInPage } from "./harness.mjs";
import { startReader, typeAndSend } from "./onboard.mjs";
import { pageSessions } from "./page_sessions.mjs";

const event = (text) =>
  JSON.stringify({
    type: "stream_event",
    event: { type: "content_block_delta", delta: { type: "text_delta", text } },
  });

/** The stand-in's lines for `deltas`; with `hold`, it holds the turn after delta `holdAfter` until the file `hold`
 * exists. */
const replay = (deltas, session, hold, holdAfter = 0) =>
  [
    JSON.stringify({
      type: "system",
      subtype: "init",
      session_id: session,
      cwd: "/ignored",
    }),
    ...deltas.map(event).flatMap((line, i) => (hold && i === holdAfter ? [line, `wait-for ${hold}`] : [line])),
    JSON.stringify({
      type: "result",
      subtype: "success",
      is_error: false,
      result: "done",
    }),
    "",
  ].join("\n");

const oneDelta = (text) => [text];
const byLines = (text) => text.split(/(?<=\n)/);
/** The text up to and with `mark`, then the rest. */
const cutAfter = (mark) => (text) => {
  const at = text.indexOf(mark) + mark.length;
  return [text.slice(0, at), text.slice(at)];
};

let app;
const { killWebProcess, pageBack, detach } = pageSessions(() => app);

before(async () => {
  app = await startReader();
});

after(async () => {
  await detach();
  await app?.stop();
});

/** The last answer once it is finished and drawn as it stays (not busy), holding `args[0]`. */
const settled = `
  const message = [...document.querySelectorAll("[data-testid=message-assistant]")].at(-1);
  const md = message?.dataset.status === "complete" && message.querySelector("[data-testid=markdown]");
  return md && md.getAttribute("aria-busy") !== "true" && md.textContent.includes(args[0]);`;

/** The answer streaming, drawn up to where it holds `args[0]`. */
const drawnSoFar = `
  const message = [...document.querySelectorAll("[data-testid=message-assistant]")].at(-1);
  const md = message?.dataset.status === "streaming" && message.querySelector("[data-testid=markdown]");
  return md && md.getAttribute("aria-busy") !== "true" && md.textContent.includes(args[0]);`;

/** Starts a new conversation whose answer the stand-in replays from `lines`. */
async function ask(lines, paced) {
  writeFileSync(join(app.home, ".fake", "replay.jsonl"), lines);
  await inPage(app.driver, `document.querySelector(".sidebar-new")?.click();`);
  await waitInPage(app.driver, 200, `return document.querySelector("[data-testid=welcome]")`, "a new conversation");
  await inPage(app.driver, typeAndSend, `Tell me everything @scenario:${paced ? "replay-paced" : "replay"}`);
}

/** Sends a message in a new conversation, the stand-in answering `shape.text` in `shape.deltas`; waits for it. With
 * `shape.held`, the rest after the first delta comes once the page has drawn that delta, showing `shape.held`. */
async function answer(shape, session) {
  const hold = shape.held && `${session}-drawn`;
  await ask(replay(shape.deltas(shape.text), session, hold), hold);
  if (hold) {
    await waitInPage(app.driver, 1200, drawnSoFar, `the head of the answer of ${session}`, shape.held);
    writeFileSync(join(app.home, ".fake", hold), "");
  }
  const done = await pollInPage(app.driver, 1200, settled, shape.mark);
  assert.ok(done, `the answer of ${session} settled: ${JSON.stringify(await inPage(app.driver, answerState))}`);
}

/** The last answer's state, for a failure's message. */
const answerState = `
  const message = [...document.querySelectorAll("[data-testid=message-assistant]")].at(-1);
  const md = message?.querySelector("[data-testid=markdown]");
  return { status: message?.dataset.status, busy: md?.getAttribute("aria-busy"), text: md?.textContent.length };`;

/** Opens the conversation at `index` in the sidebar's order (newest first) and waits for its answer. */
async function reopen(index, shape) {
  await inPage(app.driver, `document.querySelectorAll(".sidebar-entry-main")[args[0]].click();`, index);
  await waitInPage(app.driver, 1200, settled, "the answer opened again", shape.mark);
}

/** What the last answer draws: its headings, list items, footnote marks and links, and how often `args[0]` shows. */
const drawing = `
  const md = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
  return {
    headings: [...md.querySelectorAll("h1, h2, h3")].map((h) => h.textContent),
    items: [...md.querySelectorAll("li")].map((li) => li.textContent.trim()),
    marks: md.querySelectorAll("[data-footnote-ref], section[data-footnotes]").length,
    links: [...md.querySelectorAll("a.md-link")].map((a) => [a.textContent, a.getAttribute("href")]),
    shown: md.textContent.split(args[0]).length - 1,
  };`;

const heading = (deltas) => ({
  deltas,
  mark: "x".repeat(20),
  shows: "Heading",
  check: (drawn) => assert.deepEqual([drawn.headings, drawn.shown], [["Heading"], 1]),
  text: `${"x".repeat(4080)}\n\n[a]: x\nHeading\n---\n\n${"y".repeat(45051)}`,
});
const listAfterCode = `1.\n\n    a\n2. b\n\n${"y".repeat(49137)}`;
const listAfter = (deltas) => ({
  text: listAfterCode,
  deltas,
  mark: "y".repeat(20),
  shows: "2. b",
  check: (drawn) => assert.deepEqual([drawn.items, drawn.shown], [["", "b"], 0]),
});
const paragraphs = (count) =>
  Array.from({ length: count }, (_, i) => `Paragraph ${i} of a long answer, nothing else to report for this line.`);

const SHAPES = [
  {
    name: "a heading underlined after a definition, in one delta",
    ...heading(oneDelta),
  },
  {
    name: "a heading underlined after a definition, drawn up to the underline before the rest comes",
    ...heading(cutAfter("Heading\n")),
    held: "Heading",
  },
  {
    name: "a heading underlined after a definition at the end of a 56 KB answer, a line a delta",
    text: `${paragraphs(760).join("\n\n")}\n\n[a]: https://example.com/a\nHeading under a definition\n---\n\nSee [a].`,
    deltas: byLines,
    mark: "Paragraph 0 of",
    shows: "Heading under a definition",
    check: (drawn) =>
      assert.deepEqual(
        [drawn.headings, drawn.shown, drawn.links],
        [["Heading under a definition"], 1, [["a", "https://example.com/a"]]],
      ),
  },
  {
    name: "a definition's line inside an HTML block, in one delta",
    text: `${`${"a".repeat(72)}\n\n`.repeat(361)}<script>\n${`${"x".repeat(10)}\n\n`.repeat(482)}[^n]: x\n\n</script>\n\n${`See[^n]. ${"w".repeat(175)}\n\n`.repeat(3)}${"y".repeat(16068)}`,
    deltas: oneDelta,
    mark: "a".repeat(20),
    shows: "See[^n].",
    check: (drawn) => assert.deepEqual([drawn.marks, drawn.shown], [0, 3]),
  },
  { name: "a list after an item holding only indented code, a line a delta", ...listAfter(byLines) },
  {
    name: "a list after an item holding only indented code, in two deltas",
    ...listAfter((text) => [text.slice(0, 45984), text.slice(45984)]),
  },
  {
    name: "a list after an item holding only indented code, drawn up to the list's end before the rest comes",
    ...listAfter(cutAfter("2. b\n")),
    held: "b",
  },
  {
    name: "a list item defining a label that links after it use, in one delta",
    text: `${Array.from({ length: 700 }, (_, i) => `Paragraph ${i} of a long answer, with [docs] links.`).join("\n\n")}\n\n- first\n\n  [docs]: https://example.com/right\n\n      code in the item\n- second [docs]\n\n${"Then [docs].\n".repeat(20)}\n[docs]: https://example.com/wrong\n`,
    deltas: oneDelta,
    mark: "Paragraph 0 of a long answer",
    shows: "code in the item",
    check: (drawn) => {
      const targets = [...new Set(drawn.links.filter(([text]) => text === "docs").map(([, href]) => href))];
      assert.deepEqual([drawn.links.length, targets, drawn.items.length], [721, ["https://example.com/right"], 2]);
    },
  },
];

/** The longest of the shapes' answers. */
const LONGEST = 2;

// One answer each, in one session: the first of it, then later ones.
for (const [i, shape] of SHAPES.entries()) {
  test(`${shape.name}: drawn as its whole text reads once finished`, async () => {
    await answer(shape, `sess-long-${i}`);
    shape.check(await inPage(app.driver, drawing, shape.shows));
  });
}

test("each opened again from the sidebar is drawn as its whole text reads", async () => {
  const faults = [];
  // The sidebar lists the newest first.
  for (const [i, shape] of [...SHAPES].reverse().entries()) {
    await reopen(i, shape);
    try {
      shape.check(await inPage(app.driver, drawing, shape.shows));
    } catch (error) {
      faults.push(`${shape.name}: ${error.message}`);
    }
  }
  assert.deepEqual(faults, []);
});

/** A long code block of `name`'s lines, which folds. */
const longCode = (name) =>
  `\`\`\`\n${Array.from({ length: 1100 }, (_, i) => `${name} ${String(i).padStart(4, "0")} code`).join("\n")}\n\`\`\``;

test("a fold opened while the answer streams stays on its block, and a selection on its text, once the whole text is read", async () => {
  // The text read whole counts a block fewer before the code blocks than the text read as it came.
  const head = "1.\n\n    a\n2. bravo words\n\n1. c\n\n";
  const deltas = [head, `${longCode("first")}\n\n${longCode("second")}\n\n`, "The last line.\n"];
  await ask(replay(deltas, "sess-long-fold", "sess-long-fold-opened", 1), true);
  const folds = `
    const message = [...document.querySelectorAll("[data-testid=message-assistant]")].at(-1);
    return message?.dataset.status === "streaming" && message.querySelectorAll("[data-testid=md-fold]").length === 2;`;
  await waitInPage(app.driver, 1200, folds, "both blocks folded");
  await inPage(app.driver, `[...document.querySelectorAll("[data-testid=md-fold]")].at(-2).click();`);
  await waitInPage(app.driver, 1200, drawnSoFar, "the first block opened", "first 1099 code");
  // The reader selects words that the whole text draws as a list item's.
  await inPage(
    app.driver,
    `const md = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
     const walker = document.createTreeWalker(md, NodeFilter.SHOW_TEXT);
     let node = walker.nextNode();
     while (node && !node.data.includes(args[0])) node = walker.nextNode();
     const at = node.data.indexOf(args[0]);
     getSelection().setBaseAndExtent(node, at, node, at + args[0].length);`,
    "bravo words",
  );
  writeFileSync(join(app.home, ".fake", "sess-long-fold-opened"), "");
  await waitInPage(app.driver, 1200, settled, "the answer read whole", "The last line.");
  const seen = await inPage(
    app.driver,
    `const md = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
     return {
       items: [...md.querySelectorAll("li")].map((li) => li.textContent.trim()),
       first: md.textContent.includes("first 1099 code"),
       second: md.textContent.includes("second 1099 code"),
       folds: md.querySelectorAll("[data-testid=md-fold]").length,
       selected: getSelection().toString(),
     };`,
  );
  assert.deepEqual(seen, {
    items: ["", "bravo words", "c"],
    first: true,
    second: false,
    folds: 1,
    selected: "bravo words",
  });
});

test("a long answer opened from the sidebar after the page's process came back is busy until drawn whole", async () => {
  const driver = await pageBack(await killWebProcess());
  assert.ok(driver, "the page did not come back");
  await waitInPage(
    driver,
    400,
    `return document.querySelectorAll(".sidebar-entry-main").length > args[0]`,
    "the sidebar",
    SHAPES.length,
  );
  // Each change to the page is looked at before the engine can paint it: the answer drawn in part is busy.
  await inPage(
    driver,
    `const before = new Set(document.querySelectorAll("[data-testid=markdown]"));
     window.__answerDraws = [];
     new MutationObserver(() => {
       const md = [...document.querySelectorAll("[data-testid=markdown]")].find((one) => !before.has(one));
       if (md) window.__answerDraws.push({ drawn: md.textContent.length, busy: md.getAttribute("aria-busy") === "true" });
     }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
     // Newest first: the answer of the fold test, then the shapes' in reverse.
     document.querySelectorAll(".sidebar-entry-main")[args[0]].click();`,
    SHAPES.length - LONGEST,
  );
  await waitInPage(driver, 1200, settled, "the answer opened again", SHAPES[LONGEST].mark);
  const draws = await inPage(driver, "return window.__answerDraws");
  const whole = draws.at(-1).drawn;
  assert.deepEqual(
    draws.filter(({ drawn, busy }) => drawn > 0 && drawn < whole && !busy),
    [],
    `drawn in part without the busy mark, of ${whole}`,
  );
});
