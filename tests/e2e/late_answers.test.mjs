// Commands answered long after they were sent: chat turns of the stand-in agent that end 10 to 40 seconds
// later, many at once, with and without other messages from the page meanwhile. WebKit drops the script
// context it shares between messages after ten seconds without one; the cases answer after such a pause and
// after traffic that follows it (turn events, another command), and with texts of their own. Every answer reaches
// the page after its turn's events, the application lives on and answers what comes next, and a reloaded page gets
// none of the answers meant for the document before it.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { inPage, loadScale, startApplication } from "./harness.mjs";
import { installStandIns, storeConsent } from "./onboard.mjs";
import { recordTurnEvents, startTurn } from "./turn_events.mjs";

let app;

before(async () => {
  app = await startApplication();
  installStandIns(app, ["claude", "brisal-runtime"]);
  await inPage(app.driver, storeConsent);
});

after(async () => {
  await app?.stop();
});

// Loads the page anew and records its turn events.
async function reload() {
  await app.driver.navigate().refresh();
  await inPage(
    app.driver,
    `for (let i = 0; i < 200 && !(window.__IPC__ && document.readyState !== "loading"); i++)
       await new Promise((r) => setTimeout(r, 50));
     ${recordTurnEvents}`,
  );
}

// Starts turns `args[0]` ([turnId, prompt] pairs) together; each outcome notes when it came.
const startTurns = `
  const start = async (...args) => { ${startTurn("claude")} };
  window.__sentAt = window.__sentAt || {};
  for (const [turnId, prompt] of args[0]) {
    await start(turnId, prompt);
    window.__sentAt[turnId] = Date.now();
    window.__outcomes[turnId] = window.__outcomes[turnId].then((outcome) => ({ ...outcome, after: Date.now() - window.__sentAt[turnId] }));
  }`;

// Polls from here, not in the page: a wait in the page would outlast the driver's script time-out.
async function settled(turnIds, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const outcomes = await inPage(
      app.driver,
      `const outcomes = {};
       for (const turnId of args[0])
         outcomes[turnId] = await Promise.race([window.__outcomes[turnId], new Promise((r) => setTimeout(r, 0))]);
       return outcomes;`,
      turnIds,
    );
    if (turnIds.every((turnId) => outcomes[turnId]) || Date.now() > deadline) return outcomes;
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

// The stand-in's scenario for a turn: "drip-" streams a "." every quarter of a second while it waits,
// "wake-" is silent, then streams eight "." before it ends; others only wait.
const scenarioOf = (turnId) => turnId.match(/drip|wake/)?.[0] ?? "late";

const lateTurn = (turnId, seconds) => {
  const dots = { drip: seconds * 4, wake: 8, late: 0 }[scenarioOf(turnId)];
  return [
    { turnId, kind: "session", sessionId: "sess-1" },
    { turnId, kind: "text", text: `${".".repeat(dots)}late` },
    { turnId, kind: "end" },
  ];
};

async function checkLateTurns(delays, outcomes) {
  for (const [turnId, seconds] of Object.entries(delays)) {
    const { after: took, ...outcome } = outcomes[turnId] ?? {};
    // The answer comes after every event of its turn.
    assert.deepEqual(outcome, { value: null, eventsBefore: 3 }, turnId);
    assert.ok(took >= seconds * 1000 - 500, `${turnId} answered after ${took} ms`);
    assert.deepEqual(
      await inPage(app.driver, `return window.__eventsOf(args[0]);`, turnId),
      lateTurn(turnId, seconds),
    );
  }
}

test("a reloaded page gets no answer meant for the document before it", async () => {
  // Both documents start alike, so the new one's calls take the numbers of the old one's late turns (and more).
  await reload();
  await inPage(
    app.driver,
    startTurns,
    Array.from({ length: 20 }, (_, i) => [`old-${i}`, "@scenario:late-6"]),
  );
  await reload();
  const fresh = Array.from({ length: 30 }, (_, i) => `new-${i}`);
  await inPage(
    app.driver,
    startTurns,
    fresh.map((turnId) => [turnId, "@scenario:hang"]),
  );
  // The old turns answer six seconds after they started, once the new document's calls are out.
  await new Promise((resolve) => setTimeout(resolve, 7_000));
  const early = await settled(fresh, 0);
  assert.deepEqual(Object.values(early).filter(Boolean), []);
  await inPage(
    app.driver,
    `await Promise.all(args[0].map((turnId) => window.__IPC__.invoke("stop_agent_turn", { turnId })));`,
    fresh,
  );
  const stopped = await settled(fresh, 20_000);
  for (const turnId of fresh) assert.equal(stopped[turnId]?.error, "Stopped", turnId);
});

const lateTurns = (delays) =>
  Object.entries(delays).map(([turnId, s]) => [turnId, `@scenario:${scenarioOf(turnId)}-${s}`]);

test("many turns answered 11 to 18 seconds late, with no other message meanwhile", async () => {
  // Nothing at all for 11 seconds; then some turns stream their text while the others answer, and a
  // streaming one answers last.
  const delays = Object.fromEntries(
    Array.from({ length: 16 }, (_, i) => [`quiet-${i % 4 ? "" : "wake-"}${i}`, i % 4 ? 11 + (i % 4) + (i % 8 > 4) / 2 : 11 + i / 4]),
  );
  // Counts what the page posts: the starts, then nothing until the last answer. The page's own start-up (its
  // first update check, a probe on focus) is over first: on a busy machine it may come seconds after the load.
  const posted = `return window.__posted;`;
  await inPage(
    app.driver,
    `const channel = window.webkit.messageHandlers.brisal;
     const post = channel.postMessage.bind(channel);
     window.__posted = [];
     const command = (message) => {
       try {
         return JSON.parse(message.text).cmd;
       } catch {
         return "a part";
       }
     };
     channel.postMessage = (message) => (window.__posted.push(command(message)), post(message));`,
  );
  let own = -1;
  for (const deadline = Date.now() + 60_000 * loadScale(); own < 0 && Date.now() < deadline; ) {
    const before = (await inPage(app.driver, posted)).length;
    await new Promise((resolve) => setTimeout(resolve, 5_000));
    if ((await inPage(app.driver, posted)).length === before) own = before;
  }
  assert.ok(own >= 0, `the page went on posting: ${(await inPage(app.driver, posted)).join(", ")}`);
  const since = `return window.__posted.slice(${own});`;
  await inPage(app.driver, startTurns, lateTurns(delays));
  assert.equal((await inPage(app.driver, since)).length, 16);
  await checkLateTurns(delays, await settled(Object.keys(delays), 60_000));
  assert.deepEqual(await inPage(app.driver, since), Array(16).fill("start_agent_turn"));
});

test("turns answered 12 to 36 seconds late, each just after the next messages", async () => {
  // Every 12 seconds, after the page has been quiet for longer than ten, a long message in parts and a turn;
  // the turn before answers a quarter of a second later, and so does one more turn started with the first.
  const delays = { "busy-long": 36.25 };
  const startedAt = Date.now();
  for (let i = 0; i < 4; i++) {
    await new Promise((resolve) => setTimeout(resolve, startedAt + i * 12_000 - Date.now()));
    const saved = await inPage(
      app.driver,
      `return await window.__IPC__.invoke("save_local_state", { key: "chat-drafts", value: { [args[0]]: "x".repeat(300_000) } });`,
      `draft-${i}`,
    );
    assert.equal(saved, null);
    // Besides, turns that answer two steps later, and turns silent for 10.5 seconds that then stream.
    const turn = { [`busy-${i}`]: 12.25, [`busy-wake-${i}`]: 10.5, ...(i < 2 && { [`busy-far-${i}`]: 24.25 }) };
    await inPage(app.driver, startTurns, lateTurns(i === 0 ? { ...turn, ...delays } : turn));
    Object.assign(delays, turn);
  }
  await checkLateTurns(delays, await settled(Object.keys(delays), 60_000));
});

test("turns that fail 11 seconds late, each with a text of its own, and the page posting on", async () => {
  // Forty late answers a round, each a different text of a different length, then long messages at once.
  const textOf = (length, seed) =>
    Array.from({ length }, (_, i) => "abcdefghijklmnopqrstuvwxyz0123456789"[(seed * 7 + i * 13 + (i >> 3)) % 36])
      .join("");
  for (let round = 0; round < 2; round++) {
    const texts = Object.fromEntries(
      Array.from({ length: 40 }, (_, i) => [
        `fail-${round}-${i}`,
        textOf(8 + ((i * 37 + round * 11) % 300), round * 1000 + i),
      ]),
    );
    await inPage(
      app.driver,
      startTurns,
      Object.entries(texts).map(([turnId, text]) => [turnId, `@scenario:fail-11-${text}`]),
    );
    const outcomes = await settled(Object.keys(texts), 60_000);
    for (const [turnId, text] of Object.entries(texts)) {
      const { after: _, ...outcome } = outcomes[turnId] ?? {};
      assert.deepEqual(outcome, { error: text, eventsBefore: 2 }, turnId);
    }
    for (let i = 0; i < 6; i++) {
      const saved = await inPage(
        app.driver,
        `return await window.__IPC__.invoke("save_local_state", { key: "chat-drafts", value: { [args[0]]: args[1] } });`,
        `draft-${round}-${i}`,
        textOf(20_000 + i * 3_000, i),
      );
      assert.equal(saved, null);
    }
    // Quiet again for longer than ten seconds.
    await new Promise((resolve) => setTimeout(resolve, 12_000));
  }
});

test("the application answers on, also turns that stream while they wait", async () => {
  const delays = { "drip-0": 11, "drip-1": 12 };
  await inPage(app.driver, startTurns, [["after", "@scenario:full"], ...lateTurns(delays)]);
  const { after: _, ...outcome } = (await settled(["after"], 20_000)).after;
  assert.deepEqual(outcome, { value: null, eventsBefore: 7 });
  await checkLateTurns(delays, await settled(Object.keys(delays), 30_000));
});
