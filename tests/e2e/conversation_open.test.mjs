// Long stored conversations opened from the sidebar in the real window: the end shows first, keys typed while one
// opens all arrive in order, every earlier answer draws what its whole text reads once scrolled to (a reference
// link defined at its end, its fences, list and table), and a switch while one opens shows the new one alone.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { DEFAULT_SIZE, inPage, startApplication, waitInPage } from "./harness.mjs";
import { installStandIns, onboard } from "./onboard.mjs";
import { composerField, conversation, expected, openTitled, storeConversations } from "./stored_conversations.mjs";

const SMALL = conversation("small", "Small talk", 1_000);
const LONG = conversation("long", "Long session", 400_000);
const OTHER = conversation("other", "Other session", 200_000);
const answers = (one) => one.messages.length / 2;

let app;

before(async () => {
  app = await startApplication({
    beforeStart: (home) => storeConversations(home, [SMALL, LONG, OTHER]),
  });
  installStandIns(app);
  await app.driver.manage().window().setRect(DEFAULT_SIZE);
  await onboard(app);
});

after(async () => {
  await app?.stop();
});

/** The questions drawn, in order. */
const questions = `return [...document.querySelectorAll("[data-testid=message-user]")].map((m) => m.textContent);`;

/** The conversation titled `args[0]` drawn whole: all `args[1]` messages, none of them busy. */
const drawnWhole = `
  const list = document.querySelector("[data-testid=messages]");
  return document.querySelector(".chat-title")?.textContent === args[0] && list?.children.length === args[1] &&
    !list.hasAttribute("data-opening") && !list.querySelector("[aria-busy=true], [data-testid=typing-dots]");`;

/** What each answer draws. */
const drawings = `
  return [...document.querySelectorAll("[data-testid=message-assistant] [data-testid=markdown]")].map((md) => {
    const [code, output] = [...md.querySelectorAll("pre code")].map((c) => c.textContent);
    return {
      heading: md.querySelector("h2")?.textContent,
      link: md.querySelector("a.md-link")?.getAttribute("href"),
      code,
      output: output?.split("\\n").filter(Boolean).length,
      items: [...md.querySelectorAll("li")].map((li) => li.textContent.trim()),
      rows: md.querySelectorAll("tbody tr").length,
    };
  });`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("a long conversation shows its end first, takes every key typed meanwhile, and reads whole once scrolled up", async () => {
  // When each question first shows.
  await inPage(
    app.driver,
    `window.__shown = {};
     new MutationObserver(() => {
       for (const m of document.querySelectorAll("[data-testid=message-user]"))
         window.__shown[m.textContent] ??= performance.now();
     }).observe(document.body, { childList: true, subtree: true });`,
  );
  await waitInPage(app.driver, 200, openTitled, "the long conversation in the sidebar", LONG.title);
  const field = await composerField(app.driver);
  await field.click();
  const typed = "keys typed while it opens";
  for (const key of typed) {
    await field.sendKeys(key);
    await sleep(20);
  }
  await waitInPage(app.driver, 2400, drawnWhole, "the long conversation drawn whole", LONG.title, LONG.messages.length);
  assert.equal(await field.getAttribute("value"), typed);

  const shown = await inPage(app.driver, `return window.__shown;`);
  const [first, last] = [`Question 0 of long`, `Question ${answers(LONG) - 1} of long`];
  assert.ok(shown[last] < shown[first], `the end first: ${shown[last]} against ${shown[first]}`);
  assert.deepEqual(
    await inPage(app.driver, questions),
    Array.from({ length: answers(LONG) }, (_, i) => `Question ${i} of long`),
  );

  await inPage(
    app.driver,
    `document.querySelector("[data-testid=chat-scroll]").scrollTop = 0;
     await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
  );
  const drawn = await inPage(app.driver, drawings);
  assert.deepEqual(
    drawn,
    Array.from({ length: answers(LONG) }, (_, i) => {
      const { heading, link, code, output, items, rows } = expected("long", i, 90, 220);
      return { heading, link, code, output, items, rows };
    }),
  );
});

test("a switch while a conversation opens shows only the one switched to", async () => {
  await waitInPage(app.driver, 200, openTitled, "the other conversation in the sidebar", OTHER.title);
  await waitInPage(app.driver, 200, openTitled, "the small conversation in the sidebar", SMALL.title);
  const small = Array.from({ length: answers(SMALL) }, (_, i) => `Question ${i} of small`);
  await waitInPage(app.driver, 400, drawnWhole, "the small conversation", SMALL.title, SMALL.messages.length);
  // Nothing of the conversation left comes after.
  for (let look = 0; look < 10; look++) {
    assert.deepEqual(await inPage(app.driver, questions), small);
    await sleep(150);
  }
  // The one left opens whole when chosen again.
  await waitInPage(app.driver, 200, openTitled, "the other conversation in the sidebar", OTHER.title);
  await waitInPage(
    app.driver,
    2400,
    drawnWhole,
    "the other conversation drawn whole",
    OTHER.title,
    OTHER.messages.length,
  );
});

test("a conversation opened again keeps its end in view while its earlier messages are added above", async () => {
  await waitInPage(app.driver, 200, openTitled, "the small conversation in the sidebar", SMALL.title);
  await waitInPage(app.driver, 400, drawnWhole, "the small conversation", SMALL.title, SMALL.messages.length);
  // Each time messages are added to the list from the click on, once the last answer is drawn: how far the view is
  // from the list's end before the engine lays out the next frame (what that frame shows).
  await inPage(
    app.driver,
    `const probe = (window.__ends = { away: [], added: 0 });
     probe.observer = new MutationObserver((changes) => {
       const scroller = document.querySelector("[data-testid=chat-scroll]");
       const list = document.querySelector("[data-testid=messages]");
       if (!changes.some((change) => change.target === list)) return;
       const last = [...list.querySelectorAll("[data-testid=message-user]")].at(-1)?.textContent;
       if (last !== args[0]) return;
       probe.added++;
       const from = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
       if (from > 80) probe.away.push(Math.round(from));
     });
     probe.observer.observe(document.body, { childList: true, subtree: true });`,
    `Question ${answers(LONG) - 1} of long`,
  );
  await waitInPage(app.driver, 200, openTitled, "the long conversation in the sidebar", LONG.title);
  // Keys typed meanwhile, as a reader who opens a conversation to write in it does.
  const field = await composerField(app.driver);
  await field.click();
  for (const key of " again") {
    await field.sendKeys(key);
    await sleep(40);
  }
  await waitInPage(app.driver, 2400, drawnWhole, "the long conversation drawn whole", LONG.title, LONG.messages.length);
  await sleep(500);
  const { away, added } = await inPage(
    app.driver,
    `window.__ends.observer.disconnect();
     const scroller = document.querySelector("[data-testid=chat-scroll]");
     return { ...window.__ends, now: scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight };`,
  ).then(({ away, added, now }) => ({
    away: now > 80 ? [...away, Math.round(now)] : away,
    added,
  }));
  assert.ok(added > 1, `earlier messages were added: ${added}`);
  assert.deepEqual(away, [], "the view left the end while the conversation opened");
});
