// A long Markdown answer in the real window: all of its text stays in the page (select-all and copy through the
// system clipboard, Tab from its first link to its last, the engine's find, a focused link kept while the view
// moves), and a folded block keeps the reader's word (opened while it streams it stays open, focus goes to the
// rest, its copy control copies it whole), and answers read as the standard parser reads them (a citation list that
// holds no definitions, a footnote after a rule, a definition after a heading, a long answer after a lazy list
// item, indented code after a block quote opened again after the page loads), and are laid out as a reader expects
// (a line break draws one new line, a wide table scrolls with its words whole), and footnotes lead to their notes
// and back within their own answer, by keyboard, with two answers in one conversation; a stored conversation
// opened from the sidebar shows its end once drawn. Screenshots of the long
// answer, of a rich one and of a wide table at both window sizes, light and dark for the first two (the dark ones
// from a second application under GTK_THEME=Adwaita:dark), and of a note reached from its mark, go to
// BRISAL_SCREENSHOT_DIR.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Key } from "selenium-webdriver";
import { atWindowSizes, DEFAULT_SIZE, inPage, pollInPage, pressKeys, settleLayout, startApplication, waitInPage } from "./harness.mjs";
import { installStandIns, onboard, startReader, typeAndSend } from "./onboard.mjs";

const NEEDLE = "Needle-in-the-middle 4242";
const LINK_EVERY = 20;

/** A Markdown answer of about `bytes` characters: paragraphs with a link every LINK_EVERY, headings, a list, a
 * table and code, NEEDLE in the middle. */
function longAnswer(bytes) {
  const parts = [];
  let length = 0;
  for (let i = 0; length < bytes; i++) {
    let part = `Paragraph ${i}: the wallet moved a little today, ünïcode 😀, nothing else to report for this line.`;
    if (i % LINK_EVERY === 0) part += ` See [link ${i / LINK_EVERY}](https://example.com/p/${i}).`;
    if (i % 100 === 50) part = `## Section ${i}\n\n${part}\n\n- item a of ${i}\n- item b of ${i}`;
    if (i % 300 === 150) part += `\n\n| Asset | Amount |\n|---|---|\n| USDC | ${i} |\n\n\`\`\`json\n{ "row": ${i} }\n\`\`\``;
    parts.push(part);
    length += part.length + 2;
  }
  parts.splice(parts.length >> 1, 0, NEEDLE);
  return parts.join("\n\n");
}

const event = (text) =>
  JSON.stringify({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text } } });
/** The stand-in's lines for `text` in `count` deltas, none cut inside a surrogate pair (JSON with a lone surrogate
 * is refused on the way in). */
const replay = (text, count, session) => {
  const size = Math.ceil(text.length / count);
  const cuts = [0];
  for (let i = 1; i < count; i++) {
    let at = Math.min(i * size, text.length);
    if (/[\ud800-\udbff]/.test(text[at - 1] ?? "")) at++;
    cuts.push(Math.max(at, cuts.at(-1)));
  }
  cuts.push(text.length);
  return [
    JSON.stringify({ type: "system", subtype: "init", session_id: session, cwd: "/ignored" }),
    ...cuts.slice(1).map((end, i) => event(text.slice(cuts[i], end))),
    JSON.stringify({ type: "result", subtype: "success", is_error: false, result: "done" }),
    "",
  ].join("\n");
};

const LONG = longAnswer(200_000);
const LINKS = (LONG.match(/\[link \d+\]/g) ?? []).length;
/** Its blocks, each one element in the page: no part holds a blank line but between its blocks. */
const LONG_BLOCKS = LONG.split("\n\n").length;

/** An answer with most of what Markdown draws. */
const RICH = [
  "## Portfolio summary",
  "Your **wallet** moved a little today, see the [dashboard](https://example.com/dash) and the notes[^n].",
  "- USDC up *0.4 %*\n- ETH ~~down~~ flat\n  - staked: `12.5`",
  "1. Check the balance\n2. [Zoom in](brisal-desktop://settings/zoom/in)",
  "| Asset | Amount | Change |\n|:--|--:|:-:|\n| USDC | 1,204.50 | +0.4 % |\n| ETH | 3.20 | 0 |",
  "> Quoted advice: keep a reserve.",
  "```json\n{ \"asset\": \"USDC\", \"amount\": 1204.5 }\n```",
  "- [x] Reviewed\n- [ ] Rebalanced",
  "---",
  "As shown in [1].",
  "[1]: Smith, J. (2020). On effects.",
  "[^n]: Figures from the last close.",
].join("\n\n");

let app;
const until = (body, what, ...args) => waitInPage(app.driver, 600, body, what, ...args);

/** Sends a message in a new conversation with the stand-in replaying `lines`; callers wait for the answer with
 * `finished`. */
async function answer(application, lines, scenario = "replay") {
  writeFileSync(join(application.home, ".fake", "replay.jsonl"), lines);
  await inPage(application.driver, `document.querySelector(".sidebar-new")?.click();`);
  await waitInPage(application.driver, 200, `return document.querySelector("[data-testid=welcome]")`, "a new conversation");
  await inPage(application.driver, typeAndSend, `Tell me everything @scenario:${scenario}`);
}

// The last answer is finished, holds args[0], and all of its blocks are drawn (filled in over some frames after it
// arrives): args[1] elements at its top level when given, else something in every group. A group is drawn a few
// blocks at a time, so only the count tells a whole long answer.
const finished = `
  const message = [...document.querySelectorAll("[data-testid=message-assistant]")].at(-1);
  const md = message?.dataset.status === "complete" && message.querySelector("[data-testid=markdown]");
  if (!md || md.getAttribute("aria-busy") === "true" || !md.textContent.includes(args[0])) return null;
  if (args[1] !== undefined) return md.querySelectorAll(":scope > .md-group > *").length === args[1] ? true : null;
  return [...md.querySelectorAll(".md-group")].every((group) => group.childElementCount > 0) ? true : null;`;


before(async () => {
  app = await startReader();
  await answer(app, replay(LONG, 40, "sess-long"));
  await until(finished, "the long answer, whole", LONG.slice(-40), LONG_BLOCKS);
});

after(async () => {
  await app?.stop();
});

test("the long answer's blocks are all in the page, the engine skips what is off screen, and the chat is at its end", async () => {
  const drawn = await inPage(
    app.driver,
    `const md = document.querySelector("[data-testid=markdown]");
     return {
       visibility: getComputedStyle(md.querySelector(".md-group")).contentVisibility,
       links: md.querySelectorAll("a.md-link").length,
       hasNeedle: md.textContent.includes(args[0]),
     };`,
    NEEDLE,
  );
  assert.deepEqual(drawn, { visibility: "auto", links: LINKS, hasNeedle: true });
  // The view follows the blocks drawn last on the frames after them: what the reader sees is where it comes to
  // rest. The distances seen on the way tell a view that stopped short from one still under way.
  const reached = await pollInPage(
    app.driver,
    100,
    `const chat = document.querySelector("[data-testid=chat-scroll]");
     const fromEnd = Math.round(chat.scrollHeight - chat.scrollTop - chat.clientHeight - parseFloat(getComputedStyle(chat).paddingBottom));
     return fromEnd <= 8 || (window.__fromEnd = [...(window.__fromEnd ?? []), fromEnd].slice(-12), null);`,
  );
  const seen = reached ? [] : await inPage(app.driver, `return window.__fromEnd ?? [];`);
  assert.ok(reached, `the chat's view at its end; its distance from there, last seen: ${seen.join(", ")} px`);
});

test("screenshots of the long answer at both sizes", async () => {
  await inPage(app.driver, `document.querySelector("[data-testid=composer-field]").focus(); getSelection().removeAllRanges();`);
  await atWindowSizes(app.driver, "markdown-long-light", () => settleLayout(app.driver, { paint: true }));
});

test("select-all and copy through the system clipboard give the whole answer", async () => {
  await inPage(app.driver, `document.activeElement?.blur(); getSelection().removeAllRanges();`);
  pressKeys(app, "ctrl+a");
  const selected = await inPage(app.driver, `return getSelection().toString().length;`);
  pressKeys(app, "ctrl+c");
  await inPage(
    app.driver,
    `const field = document.createElement("textarea");
     field.id = "paste-target";
     document.body.append(field);
     field.focus();`,
  );
  pressKeys(app, "ctrl+v");
  const pasted = await until(
    `const value = document.getElementById("paste-target")?.value;
     return value && value.length > 1000 ? value : null;`,
    "the pasted text",
  );
  await inPage(app.driver, `document.getElementById("paste-target").remove();`);
  assert.ok(pasted.length >= selected * 0.9, `pasted ${pasted.length} of ${selected} selected characters`);
  // Every paragraph of the answer, in order.
  let at = 0;
  for (const part of LONG.split("\n\n").filter((one) => one.startsWith("Paragraph"))) {
    const line = part.split(" See [")[0];
    const found = pasted.indexOf(line, at);
    assert.ok(found >= 0, `the pasted text lacks "${line}"`);
    at = found + line.length;
  }
  assert.ok(pasted.includes(NEEDLE));
});

test("Tab goes from the answer's first link to its last, through every one", async () => {
  await inPage(app.driver, `document.querySelector("[data-testid=markdown] a.md-link").focus();`);
  const actions = app.driver.actions({ async: true });
  for (let i = 1; i < LINKS; i++) {
    await actions.clear();
    await actions.sendKeys(Key.TAB).perform();
    const focused = await inPage(
      app.driver,
      `const links = [...document.querySelectorAll("[data-testid=markdown] a.md-link")];
       return links.indexOf(document.activeElement);`,
    );
    assert.equal(focused, i, `Tab ${i} reached link ${focused}`);
  }
});

test("the engine's find reaches the middle of the answer", async () => {
  const found = await inPage(
    app.driver,
    `getSelection().removeAllRanges();
     document.querySelector("[data-testid=chat-scroll]").scrollTop = 0;
     const hit = window.find(args[0], false, false, true);
     const selection = getSelection();
     const md = document.querySelector("[data-testid=markdown]");
     return { hit, text: selection.toString(), inAnswer: md.contains(selection.anchorNode) };`,
    NEEDLE,
  );
  assert.deepEqual(found, { hit: true, text: NEEDLE, inAnswer: true });
});

test("a focused link keeps the focus while the view moves away and back", async () => {
  const kept = await inPage(
    app.driver,
    `const links = [...document.querySelectorAll("[data-testid=markdown] a.md-link")];
     const link = links[links.length >> 1];
     link.focus();
     const scroller = document.querySelector("[data-testid=chat-scroll]");
     const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     for (const top of [0, scroller.scrollHeight, 0, scroller.scrollHeight]) {
       scroller.scrollTop = top;
       await frames();
       await new Promise((r) => setTimeout(r, 150));
     }
     return { same: document.activeElement === link, connected: link.isConnected };`,
  );
  assert.deepEqual(kept, { same: true, connected: true });
});

/** Where the last copy control is, what a click at its centre would reach, the view, and the clicks the page saw. */
const copyState = `
  const button = [...document.querySelectorAll("button[aria-label='Copy the whole block']")].at(-1);
  const scroller = document.querySelector("[data-testid=chat-scroll]");
  const rect = button?.getBoundingClientRect();
  const hit = rect && document.elementFromPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
  return {
    rect: rect && [rect.x, rect.y, rect.width, rect.height].map(Math.round),
    view: [scroller.scrollTop, scroller.clientHeight, scroller.scrollHeight].map(Math.round),
    hit: hit && (button.contains(hit) ? "the control" : hit.outerHTML.slice(0, 120)),
    clicks: window.__clicks ?? [],
  };`;

test("a block opened while it streams stays open, focus goes to its rest, and a folded one copies whole", async () => {
  const code = Array.from({ length: 2500 }, (_, i) => `const line${i} = ${i}; // code line ${i}`).join("\n");
  const block = `\`\`\`js\n${code}\n\`\`\``;
  const text = `Intro before the code.\n\n${block}\n\nAfter the code.`;
  writeFileSync(join(app.home, ".fake", "replay-pace-ms"), "40");
  // The stand-in holds the turn after 60 of its 150 deltas, the code well past the fold and not yet closed, until
  // the test has opened the fold: under load the fold is drawn late, and the answer must still be streaming then.
  const lines = replay(text, 150, "sess-fold").split("\n");
  lines.splice(1 + 60, 0, "wait-for fold-opened");
  await answer(app, lines.join("\n"), "replay-paced");
  await until(`return document.querySelector("[data-testid=message-assistant][data-status=streaming] [data-testid=md-fold]")`, "the fold");
  const fold = await app.driver.findElement({ css: "[data-testid=message-assistant][data-status=streaming] [data-testid=md-fold]" });
  await inPage(app.driver, `document.querySelector("[data-testid=message-assistant][data-status=streaming] [data-testid=md-fold]").focus();`);
  const name = await fold.getAccessibleName();
  assert.match(name, /^Show the rest · [\d,]+ more characters$/);
  // Clicked in the page: the view follows the streaming answer to its end, under a pointer that WebDriver aimed
  // a moment before.
  await inPage(app.driver, `document.querySelector("[data-testid=message-assistant][data-status=streaming] [data-testid=md-fold]").click();`);
  // Until the rest is drawn the control keeps the focus; then focus is where the rest begins.
  const focused = await until(
    `const active = document.activeElement;
     window.__fellToBody ||= active === document.body;
     return active?.dataset?.testid === "md-revealed" ? { inCode: !!active.closest("pre"), fell: window.__fellToBody } : null;`,
    "focus at the revealed text",
  );
  assert.deepEqual(focused, { inCode: true, fell: false });
  const streaming = await inPage(app.driver, `return [...document.querySelectorAll("[data-testid=message-assistant]")].at(-1).dataset.status;`);
  assert.equal(streaming, "streaming");
  writeFileSync(join(app.home, ".fake", "fold-opened"), "");
  await until(finished, "the folded answer, finished", "After the code.");
  const scrolled = await inPage(
    app.driver,
    `const scroller = document.querySelector("[data-testid=chat-scroll]");
     for (const top of [0, scroller.scrollHeight]) {
       scroller.scrollTop = top;
       await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     }
     const md = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
     return { folds: md.querySelectorAll("[data-testid=md-fold]").length, last: md.textContent.includes("code line 2499") };`,
  );
  assert.deepEqual(scrolled, { folds: 0, last: true });

  // The same answer drawn at once stays folded; its copy control copies the whole block.
  await answer(app, replay(text, 3, "sess-fold-copy"));
  await until(finished, "the folded answer drawn at once", "After the code.");
  await inPage(
    app.driver,
    `const write = navigator.clipboard.writeText.bind(navigator.clipboard);
     navigator.clipboard.writeText = (value) => { window.__copied = value; return write(value); };
     document.addEventListener("click", (event) => (window.__clicks ??= []).push(event.target.outerHTML.slice(0, 120)), true);`,
  );
  // The reader scrolls to the block: their wheel lets go of the view held at the chat's end.
  await inPage(
    app.driver,
    `document.querySelector("[data-testid=chat-scroll]").dispatchEvent(new WheelEvent("wheel", { bubbles: true }));
     [...document.querySelectorAll("[data-testid=markdown]")].at(-1).querySelector("button[aria-label='Copy the whole block']").scrollIntoView();`,
  );
  const copies = await app.driver.findElements({ css: "button[aria-label='Copy the whole block']" });
  await copies.at(-1).click();
  const copied = await pollInPage(app.driver, 600, `return window.__copied ?? null;`);
  assert.ok(copied, `the copied block: ${JSON.stringify(await inPage(app.driver, copyState))}`);
  assert.equal(copied, block);
});

/** The text of the last answer, and what it draws. */
const lastAnswer = `
  const md = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
  return {
    text: md.textContent,
    links: [...md.querySelectorAll("a.md-link")].map((a) => [a.textContent, a.getAttribute("href")]),
    notes: [...md.querySelectorAll("section[data-footnotes] li")].map((li) => li.textContent.trim()),
    refs: [...md.querySelectorAll("sup")].filter((sup) => !sup.closest("section[data-footnotes]")).map((sup) => sup.textContent),
    folds: md.querySelectorAll("[data-testid=md-fold]").length,
    // The footnote section's heading: its text, and whether it takes any room on screen.
    label: [...md.querySelectorAll("section[data-footnotes] > h2")].map((h) => [h.textContent, h.getBoundingClientRect().width > 1]),
    paragraphs: md.querySelectorAll(":scope > .md-group > p").length,
    html: md.innerHTML.slice(0, 2000),
  };`;

const count = (text, part) => text.split(part).length - 1;

test("answers read as the standard parser reads them", async () => {
  const citations = ["Smith, J. (2020). On effects.", "Doe, A. (2021). More.", "Roe, B. (2019). Less.", "Poe, C. (2018). None.", "Li, D. (2017). All."];
  // Each with the text that shows once it is drawn, and what shows once its references are drawn resolved.
  const cases = [
    ["a citation that is no definition", "As shown in [1].\n\n[1]: Smith, J. (2020). On effects.", "On effects."],
    [
      "a long answer ending in a citation list",
      `${longAnswer(30_000)}\n\nSee [1] and [2].\n\n${citations.map((one, i) => `[${i + 1}]: ${one}`).join("\n")}`,
      "(2017). All.",
    ],
    ["a footnote after a rule", "Text[^a].\n\n---\n[^a]: The note.", "The note."],
    ["a definition after a heading", "See [1].\n\n## References\n[1]: https://example.com/one", "References"],
  ];
  const drawn = {};
  for (const [name, text, last] of cases) {
    await answer(app, replay(text, 20, `sess-${name.replaceAll(" ", "-")}`));
    await until(finished, name, last);
    // A block drawn anew with its definitions follows the rest by a frame or two.
    for (let tries = 0; tries < 50; tries++) {
      drawn[name] = await inPage(app.driver, lastAnswer);
      if (drawn[name].refs.length > 0 || drawn[name].links.length > 0 || !/\[\^?\w\]:\s*http|\[\^/.test(text)) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  assert.equal(count(drawn["a citation that is no definition"].text, "Smith, J. (2020). On effects."), 1);
  for (const one of citations) assert.equal(count(drawn["a long answer ending in a citation list"].text, one), 1, one);
  const rule = drawn["a footnote after a rule"];
  assert.deepEqual([rule.refs, rule.notes.map((note) => note.replace(/\s*↩.*$/, ""))], [["1"], ["The note."]], rule.html);
  assert.deepEqual(rule.label, [["Footnotes", false]]);
  assert.deepEqual(drawn["a definition after a heading"].links, [["1", "https://example.com/one"]]);
});

test("an answer opened again after the page loads reads as the parser reads its whole text", async () => {
  // Indented code after a block quote that ends in a fence: the parser ends the first code block at its blank line.
  const text = "> ```\n> x\n> ```\n    start\n\n    # c\n\n    end\n\n[a]: https://example.com/a";
  const standard = ["x\n", "start\n", "# c\n\nend\n"];
  const codes = `
    const md = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
    const pres = md && md.getAttribute("aria-busy") !== "true" ? [...md.querySelectorAll("pre")] : [];
    return pres.length > 0 && md.textContent.includes("start") ? pres.map((pre) => pre.textContent) : null;`;
  await answer(app, replay(text, 12, "sess-reopened"));
  await until(finished, "the answer after a block quote", "start");
  assert.deepEqual(await until(codes, "its code blocks"), standard);
  // Stored within a second; the page loaded anew shows the conversation it showed.
  await inPage(app.driver, `await new Promise((r) => setTimeout(r, 1500));`);
  await app.driver.navigate().refresh();
  await until(`return document.querySelector("[data-testid=sidebar-entry]")`, "the page loaded anew");
  await inPage(
    app.driver,
    `if (!document.querySelector("[data-testid=markdown]"))
       (document.querySelector(".sidebar-entry.active .sidebar-entry-main") ??
        document.querySelector(".sidebar-entry-main")).click();`,
  );
  assert.deepEqual(await until(codes, "its code blocks drawn anew"), standard);
});

test("a line break in an answer's text draws one new line, in a paragraph as in a list item; code keeps its spaces", async () => {
  const text = "Hard  \nbreak\n\nSoft `a  b`\nbreak\n\nOne line\n\n- hard\\\n  break\n- soft\n  break\n- one line\n- with\n  - a list";
  await answer(app, replay(text, 4, "sess-breaks"));
  await until(finished, "the answer with line breaks", "a list");
  // As the reader sees it: the chat at its end, the answer in view and laid out. Each element's height in lines: of
  // the paragraph and of the list item that hold one line.
  const lines = await until(
    `const chat = document.querySelector("[data-testid=chat-scroll]");
     const fromEnd = chat.scrollHeight - chat.scrollTop - chat.clientHeight - parseFloat(getComputedStyle(chat).paddingBottom);
     const md = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
     const height = (element) => element.getBoundingClientRect().height;
     const [hard, soft, one] = [...md.querySelectorAll(":scope > .md-group > p")].map(height);
     const [hardItem, softItem, oneItem, listItem] = [...md.querySelectorAll(":scope > .md-group > ul > li")].map(height);
     if (fromEnd > 8 || !(one > 0 && oneItem > 0)) return null;
     return [hard / one, soft / one, hardItem / oneItem, softItem / oneItem, listItem / oneItem].map((n) => Math.round(n * 10) / 10);`,
    "the answer at the chat's end, laid out",
  );
  assert.deepEqual(lines, [2, 2, 2, 2, 2]);
  const code = `return [...document.querySelectorAll("[data-testid=markdown]")].at(-1).querySelector("p code").innerText;`;
  assert.equal(await inPage(app.driver, code), "a  b");
});

test("a table too wide for the view scrolls, its words whole, at both window sizes", async () => {
  const cells = (word) => Array.from({ length: 10 }, (_, i) => `${word} ${i} that is rather long`).join(" | ");
  await answer(app, replay(`| ${cells("Column")} |\n|${"---|".repeat(10)}\n| ${cells("value")} |`, 4, "sess-wide"));
  await until(finished, "the wide table", "value 9");
  // The words of the table's cells that the engine drew over more than one line.
  const broken = `const table = [...document.querySelectorAll("[data-testid=markdown] table")].at(-1);
    table.scrollIntoView({ block: "center" });
    const range = document.createRange();
    const split = [];
    for (const cell of table.querySelectorAll("th, td")) {
      const text = cell.firstChild;
      for (const { 0: word, index } of text.data.matchAll(/\\S+/g)) {
        range.setStart(text, index);
        range.setEnd(text, index + word.length);
        const lines = [...range.getClientRects()].filter((rect) => rect.width > 0).map((rect) => Math.round(rect.top));
        if (new Set(lines).size > 1) split.push(word);
      }
    }
    return { split, scrolls: table.scrollWidth > table.clientWidth };`;
  const found = [];
  await atWindowSizes(app.driver, "markdown-wide-table", async () => {
    await settleLayout(app.driver, { paint: true });
    found.push(await inPage(app.driver, broken));
  });
  assert.deepEqual(found, [
    { split: [], scrolls: true },
    { split: [], scrolls: true },
  ]);
});

test("a long answer of short paragraphs after a lazy list item is whole without unfolding anything", async () => {
  const paragraphs = [];
  for (let i = 0, length = 0; length < 200_000; i++) {
    paragraphs.push(`Short paragraph ${i} of a long answer, a few words more, ünïcode 😀.`);
    length += paragraphs.at(-1).length + 2;
  }
  const text = `- item\nlazy\n  \`\`\`\n\n${paragraphs.join("\n\n")}`;
  await answer(app, replay(text, 200, "sess-lazy"));
  await waitInPage(app.driver, 3000, finished, "the long answer after a lazy line", paragraphs.at(-1));
  const shown = await inPage(app.driver, lastAnswer);
  assert.equal(shown.folds, 0);
  assert.equal(shown.paragraphs, paragraphs.length);
  assert.ok(shown.text.includes(paragraphs[paragraphs.length >> 1]));
});

/** Where the focus is in the last answers: in which of them, what it is, and whether it is in the chat's view. */
// The focused element in the middle of the view, drawn.
const focusedInView = (driver) =>
  inPage(
    driver,
    `document.activeElement.scrollIntoView({ block: "center" });
     await new Promise((r) => setTimeout(r, 300));
     await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
  );

const focusState = `
  const active = document.activeElement;
  const answers = [...document.querySelectorAll("[data-testid=markdown]")];
  const scroller = document.querySelector("[data-testid=chat-scroll]");
  const view = scroller.getBoundingClientRect();
  const box = active.getBoundingClientRect();
  return {
    answer: answers.findIndex((md) => md.contains(active)) - answers.length,
    ref: active.matches("a[data-footnote-ref]") ? active.textContent : null,
    note: active.matches("section[data-footnotes] li") ? active.textContent.replace(/\\s*↩.*$/s, "") : null,
    backLink: active.matches("a[data-footnote-backref]") ? active.getAttribute("aria-label") : null,
    inView: box.height > 0 && box.top >= view.top && box.bottom <= view.bottom,
    top: Math.round(scroller.scrollTop),
    href: location.href,
  };`;

/** Presses `key` on the focused element and waits until the focus is where `want` says (a subset of focusState). */
async function pressAndWait(key, want, what) {
  await app.driver.actions({ async: true }).sendKeys(key).perform();
  const reached = await pollInPage(
    app.driver,
    600,
    `const state = (() => { ${focusState} })();
     return Object.entries(args[0]).every(([name, value]) => state[name] === value) ? state : null;`,
    want,
  );
  if (reached) return reached;
  const state = await inPage(app.driver, `${focusState.replace("return {", "return { tag: active.outerHTML.slice(0, 200),")}`);
  assert.fail(`timed out waiting for ${what}: ${JSON.stringify(state)}`);
}

const WALK = [
  "Intro: see [the site](https://example.com/site) and the first note[^first], then the second[^second].",
  ...Array.from({ length: 40 }, (_, i) => `Filler paragraph ${i} about the wallet, long enough to take a line or two in the chat.`),
  "The last paragraph cites the first note again[^first].",
  "[^first]: The first note.",
  "[^second]: The second note.",
].join("\n\n");

/** The last answer's references and notes, once its footnotes are drawn resolved. */
const footnotesDrawn = `
  const md = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
  const refs = md.querySelectorAll("a[data-footnote-ref]").length;
  return refs === args[0] && md.querySelectorAll("section[data-footnotes] li").length === args[1] ? true : null;`;

test("the footnote walk by keyboard: Tab to a mark, Enter to its note, Tab and Enter back, never leaving the page", async () => {
  await answer(app, replay(WALK, 20, "sess-walk"));
  await until(finished, "the answer with footnotes", "The second note.");
  await until(footnotesDrawn, "its footnotes", 3, 2);
  const start = await inPage(
    app.driver,
    `const md = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
     const link = md.querySelector("a.md-link[href='https://example.com/site']");
     link.scrollIntoView({ block: "center" });
     link.focus();
     await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     ${focusState}`,
  );
  const atMark = await pressAndWait(Key.TAB, { ref: "1" }, "the first mark");
  assert.equal(atMark.inView, true);
  const atNote = await pressAndWait(Key.ENTER, { note: "The first note.", answer: -1 }, "the first note");
  assert.equal(atNote.inView, true);
  assert.ok(atNote.top > atMark.top + 500, `the view moved to the note: ${atMark.top} -> ${atNote.top}`);
  await inPage(app.driver, `await new Promise((r) => setTimeout(r, 300));`);
  await atWindowSizes(app.driver, "markdown-footnote-light", () => focusedInView(app.driver));
  await pressAndWait(Key.TAB, { backLink: "Back to reference 1" }, "the note's first back-link");
  const back = await pressAndWait(Key.ENTER, { ref: "1", answer: -1 }, "the first mark again");
  assert.equal(back.inView, true);
  assert.ok(back.top < atNote.top - 500, `the view moved back to the mark: ${atNote.top} -> ${back.top}`);
  // The second citation of the first note, at the answer's end, leads to the same note; its back-link to it.
  await inPage(
    app.driver,
    `const md = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
     md.querySelectorAll("a[data-footnote-ref]")[2].focus();`,
  );
  await pressAndWait(Key.ENTER, { note: "The first note." }, "the first note from its second citation");
  await pressAndWait(Key.TAB, { backLink: "Back to reference 1" }, "the first back-link");
  await pressAndWait(Key.TAB, { backLink: "Back to reference 1-2" }, "the second back-link");
  const last = await pressAndWait(Key.ENTER, { ref: "1" }, "the second citation");
  const cited = await inPage(
    app.driver,
    `const md = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
     return [...md.querySelectorAll("a[data-footnote-ref]")].indexOf(document.activeElement);`,
  );
  assert.deepEqual([cited, last.inView], [2, true]);
  // Nothing navigated, nor opened a link.
  assert.deepEqual([atMark.href, atNote.href, back.href, last.href].map((href) => href === start.href), [true, true, true, true]);
});

test("two answers with footnotes in one conversation: each keeps its ids, descriptions and notes, by keyboard and mouse", async () => {
  const first = "The first answer cites a note[^a] and another[^b].\n\n[^a]: Note a of the first answer.\n\n[^b]: Note b of the first answer.";
  const second = "The second answer cites the same labels[^b] and[^a].\n\n[^a]: Note a of the second answer.\n\n[^b]: Note b of the second answer.";
  await answer(app, replay(first, 6, "sess-notes-one"));
  await until(finished, "the first answer", "Note b of the first answer.");
  await until(footnotesDrawn, "its footnotes", 2, 2);
  writeFileSync(join(app.home, ".fake", "replay.jsonl"), replay(second, 6, "sess-notes-one"));
  await inPage(app.driver, typeAndSend, "And now the second one @scenario:replay");
  await until(finished, "the second answer", "Note b of the second answer.");
  await until(footnotesDrawn, "its footnotes", 2, 2);
  const page = await inPage(
    app.driver,
    `const answers = [...document.querySelectorAll("[data-testid=markdown]")].slice(-2);
     const ids = [...document.querySelectorAll("[id]")].map((element) => element.id);
     const within = (md, id) => { const target = document.getElementById(id); return target && md.contains(target) ? target : null; };
     return {
       sameConversation: answers[0].closest("[data-testid=chat-scroll]") === answers[1].closest("[data-testid=chat-scroll]"),
       unique: new Set(ids).size === ids.length,
       refs: answers.map((md) => [...md.querySelectorAll("a[data-footnote-ref]")].map((ref) => [
         within(md, ref.getAttribute("aria-describedby"))?.textContent ?? null,
         within(md, ref.getAttribute("href").slice(1))?.textContent.replace(/\\s*↩.*$/s, "") ?? null,
       ])),
     };`,
  );
  assert.deepEqual(page, {
    sameConversation: true,
    unique: true,
    refs: [
      [["Footnotes", "Note a of the first answer."], ["Footnotes", "Note b of the first answer."]],
      [["Footnotes", "Note b of the second answer."], ["Footnotes", "Note a of the second answer."]],
    ],
  });
  // By keyboard in each answer, its own note and back.
  for (const [answerAt, note] of [[-2, "Note a of the first answer."], [-1, "Note b of the second answer."]]) {
    await inPage(
      app.driver,
      `[...document.querySelectorAll("[data-testid=markdown]")].at(args[0]).querySelector("a[data-footnote-ref]").focus();`,
      answerAt,
    );
    const atNote = await pressAndWait(Key.ENTER, { note, answer: answerAt }, note);
    assert.equal(atNote.inView, true);
    await pressAndWait(Key.TAB, { backLink: "Back to reference 1" }, "its back-link");
    const back = await pressAndWait(Key.ENTER, { ref: "1", answer: answerAt }, "the mark again");
    assert.equal(back.inView, true);
  }
  // By mouse: the first answer's second mark, then its note's back-link.
  const marks = await app.driver.findElements({ css: "[data-testid=markdown] a[data-footnote-ref]" });
  await marks.at(-3).click();
  const clicked = await until(`const state = (() => { ${focusState} })(); return state.note ? state : null;`, "a note, clicked");
  assert.deepEqual([clicked.note, clicked.answer, clicked.inView], ["Note b of the first answer.", -2, true]);
  const backLinks = await app.driver.findElements({ css: "[data-testid=markdown] a[data-footnote-backref]" });
  await backLinks.at(-3).click();
  const mark = await until(`const state = (() => { ${focusState} })(); return state.ref ? state : null;`, "the mark, clicked");
  assert.deepEqual([mark.ref, mark.answer, mark.inView, mark.href], ["2", -2, true, clicked.href]);
});

test("screenshots of a rich answer at both sizes", async () => {
  await answer(app, replay(RICH, 12, "sess-rich"));
  await until(finished, "the rich answer", "Figures from the last close.");
  await inPage(app.driver, `document.querySelector("[data-testid=composer-field]").focus(); getSelection().removeAllRanges();`);
  await atWindowSizes(app.driver, "markdown-rich-light", () => settleLayout(app.driver, { paint: true }));
});

test("screenshots of the long answer and of a rich one in the dark theme", async () => {
  const dark = await startReader({ GTK_THEME: "Adwaita:dark" });
  try {
    await answer(dark, replay(LONG, 40, "sess-long-dark"));
    await waitInPage(dark.driver, 600, finished, "the long answer, dark", LONG.slice(-40), LONG_BLOCKS);
    const scheme = await inPage(dark.driver, `return matchMedia("(prefers-color-scheme: dark)").matches;`);
    assert.equal(scheme, true);
    await atWindowSizes(dark.driver, "markdown-long-dark", () => settleLayout(dark.driver, { paint: true }));
    await answer(dark, replay(RICH, 12, "sess-rich-dark"));
    await waitInPage(dark.driver, 600, finished, "the rich answer, dark", "Figures from the last close.");
    await inPage(dark.driver, `document.querySelector("[data-testid=composer-field]").focus();`);
    await atWindowSizes(dark.driver, "markdown-rich-dark", () => settleLayout(dark.driver, { paint: true }));
    // Its note, reached from its mark by keyboard.
    await inPage(dark.driver, `[...document.querySelectorAll("[data-testid=markdown]")].at(-1).querySelector("a[data-footnote-ref]").focus();`);
    await dark.driver.actions({ async: true }).sendKeys(Key.ENTER).perform();
    await waitInPage(dark.driver, 600, `return document.activeElement.matches("section[data-footnotes] li") || null;`, "the note, dark");
    await atWindowSizes(dark.driver, "markdown-footnote-dark", () => focusedInView(dark.driver));
  } finally {
    await dark.stop();
  }
});

test("stored conversations opened from the sidebar show their end once their answers are drawn", async () => {
  // Forty stored conversations of five long questions and answers each.
  const text = (i) => `Notes on portfolio ${i}. `.padEnd(5000, "Your wallets hold **1,245.50 USDC** across two chains.\n\n");
  const list = Array.from({ length: 40 }, (_, i) => ({
    id: `stored-${i}`,
    title: `Stored conversation ${i}`,
    backend: "claude",
    updatedAt: 1_765_000_000_000 - i,
    messages: Array.from({ length: 5 }, (_, j) => [
      { id: `${i}-${j}-q`, role: "user", text: text(i), status: "complete" },
      { id: `${i}-${j}-a`, role: "assistant", text: text(i), status: "complete" },
    ]).flat(),
  }));
  const stored = await startApplication({
    beforeStart: (home) => {
      const state = join(home, ".brisal-desktop", "state");
      mkdirSync(state, { recursive: true, mode: 0o700 });
      writeFileSync(join(state, "conversations.json"), JSON.stringify(list), { mode: 0o600 });
    },
  });
  try {
    installStandIns(stored);
    await stored.driver.manage().window().setRect(DEFAULT_SIZE);
    await onboard(stored);
    const distance = `const chat = document.querySelector("[data-testid=chat-scroll]");
      return chat.scrollHeight - chat.scrollTop - chat.clientHeight - parseFloat(getComputedStyle(chat).paddingBottom);`;
    const atEnd = `return (() => { ${distance} })() <= 8 || null;`;
    const fromEnd = [];
    for (const n of [5, 9, 2]) {
      await inPage(
        stored.driver,
        `[...document.querySelectorAll(".sidebar-entry-main")].find((entry) => entry.textContent.includes(args[0])).click();`,
        `Stored conversation ${n}`,
      );
      await waitInPage(
        stored.driver,
        200,
        `const md = [...document.querySelectorAll("[data-testid=markdown]")];
         return md.length === 5 && md.every((one) => one.textContent.includes("portfolio ${n}") && one.getAttribute("aria-busy") !== "true");`,
        `conversation ${n} drawn`,
      );
      const reached = await waitInPage(stored.driver, 100, atEnd, "the end").catch(() => false);
      fromEnd.push(reached ? 0 : await inPage(stored.driver, distance));
    }
    assert.deepEqual(fromEnd, [0, 0, 0], "distance of the chat's view from its end after each opening");
  } finally {
    await stored.stop();
  }
});
