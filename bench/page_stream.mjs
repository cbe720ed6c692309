// Streaming in the real window: while the stand-in agent streams an answer, a 10 ms timer and an animation-frame
// loop in the page record their largest gap; keys typed into the composer record how long they took to show;
// the time from the turn's end to its last paragraph in the page is taken, and from the first text to it (an answer
// the agent writes at once has ended before its first text reaches the page), and the CPU time the page's thread
// spent on each row (steadier from run to run than a gap, for comparing two versions). A benchmark, not a test: it
// prints the figures beside the budgets and the idle heartbeat measured in the same run.
//
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/page_stream.mjs [build directory, default build]
//
// The build must be a test-automation build (-DBRISAL_TEST_AUTOMATION=ON). With BRISAL_SCREENSHOT_DIR set, a
// screenshot mid-stream is written there.
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

const build = resolve(process.argv[2] ?? "build");
process.env.BRISAL_DESKTOP ??= join(
  build,
  "src",
  "platform",
  "gtk",
  "brisal-desktop",
);
process.env.BRISAL_PAGE_DIR ??= join(build, "page");
process.env.BRISAL_FAKES_DIR ??= join(build, "fakes");
process.env.DBUS_SESSION_BUS_ADDRESS = "unix:path=/nonexistent";

const {
  DEFAULT_SIZE,
  inPage,
  screenshot,
  settleLayout,
  startApplication,
  waitInPage,
} = await import("../tests/e2e/harness.mjs");
const { installStandIns, onboard, typeAndSend } =
  await import("../tests/e2e/onboard.mjs");

const PIECES = [
  "## Portfolio summary\n\n",
  "Your wallets hold **1,245.50 USDC** across two chains, with a small amount of SOL for fees. ",
  "Nothing moved since yesterday, and no order is open on either chain.\n\n",
  "- Solana: 1,000.00 USDC and 0.42 SOL\n- Base: 245.50 USDC\n- Card balance: $12.00\n\n",
  "| Asset | Chain | Amount |\n|---|---|---|\n| USDC | Solana | 1,000.00 |\n| USDC | Base | 245.50 |\n\n",
  '```json\n{ "wallet": "main", "chains": ["solana", "base"], "total": 1245.5 }\n```\n\n',
  "See [the explorer](https://example.com/address/abc) for details, or ask me to prepare a swap.\n\n",
];
const LAST = "This is the last paragraph of the answer.";

/** A Markdown answer of whole pieces and LAST, about `bytes` characters, cut into `count` deltas. */
function answerDeltas(bytes, count) {
  let text = "";
  for (let i = 0; ; i++) {
    // Every piece made distinct, as in a real answer: no block's parse is shared with another's.
    const piece = PIECES[i % PIECES.length].replace(
      /[a-z]/,
      (letter) => `${letter}${i}`,
    );
    // Whole pieces only: a cut inside a code block would put LAST in it.
    if (text.length + piece.length > bytes - LAST.length) break;
    text += piece;
  }
  text += LAST;
  const size = Math.ceil(text.length / count);
  return Array.from({ length: count }, (_, i) =>
    text.slice(i * size, (i + 1) * size),
  );
}

const WORDS = (
  "the wallet holds a balance across two chains and the card keeps a small amount for fees while " +
  "every order placed today settles before the market closes so nothing moves without your approval"
).split(" ");

/**
 * An answer of about `bytes` characters in one delta, shaped as a long written answer: paragraphs of 60 words, a
 * list of five items every seventh block, a heading every eleventh, a fenced code block every thousandth, and LAST.
 */
function proseDelta(bytes) {
  const words = (block, count) =>
    Array.from(
      { length: count },
      (_, i) =>
        `${WORDS[(block * 7 + i) % WORDS.length]}${i % 13 === 0 ? block : ""}`,
    ).join(" ");
  let text = "";
  for (let block = 1; ; block++) {
    let piece;
    if (block % 1000 === 500)
      piece = `\`\`\`ts\n${Array.from({ length: 10 }, (_, i) => `const step${block}_${i} = wallet.balance(${i});`).join("\n")}\n\`\`\`\n\n`;
    else if (block % 11 === 0)
      piece = `## Section ${block}: ${words(block, 4)}\n\n`;
    else if (block % 7 === 0)
      piece = `${Array.from({ length: 5 }, (_, i) => `- ${words(block + i, 8)}`).join("\n")}\n\n`;
    else piece = `${words(block, 60)}.\n\n`;
    if (text.length + piece.length > bytes - LAST.length) break;
    text += piece;
  }
  return [text + LAST];
}

/**
 * An answer of about `bytes` characters written in sections: paragraphs of 60 words ("Paragraph N: ..."), a list of
 * five items every seventh block, a "### Section N" heading every eleventh, six fenced Python blocks of 14 lines
 * among the first 240 blocks, and LAST.
 */
function sectionsText(bytes) {
  const words = (block, count) =>
    Array.from(
      { length: count },
      (_, i) => WORDS[(block * 7 + i) % WORDS.length],
    ).join(" ");
  let text = "";
  let code = 0;
  for (let block = 1; ; block++) {
    let piece;
    if (code < 6 && block % 40 === 20) {
      code++;
      piece = `\`\`\`python\n${Array.from({ length: 14 }, (_, i) => `step_${block}_${i} = wallet.balance(${i})`).join("\n")}\n\`\`\`\n\n`;
    } else if (block % 11 === 0) piece = `### Section ${block}\n\n`;
    else if (block % 7 === 0)
      piece = `${Array.from({ length: 5 }, (_, i) => `- ${words(block + i, 8)}`).join("\n")}\n\n`;
    else piece = `Paragraph ${block}: ${words(block, 60)}.\n\n`;
    if (text.length + piece.length > bytes - LAST.length) break;
    text += piece;
  }
  return text + LAST;
}

const line = (value) => JSON.stringify(value);
/** The stand-in's output for `deltas`; with `hold`, the turn waits before its end until $HOME/.fake/`hold` exists
 * (scenario replay-paced). */
function replay(deltas, hold) {
  return [
    line({
      type: "system",
      subtype: "init",
      session_id: "sess-bench",
      cwd: "/ignored",
    }),
    ...deltas.map((text) =>
      line({
        type: "stream_event",
        event: {
          type: "content_block_delta",
          delta: { type: "text_delta", text },
        },
      }),
    ),
    ...(hold ? [`wait-for ${hold}`] : []),
    line({
      type: "result",
      subtype: "success",
      is_error: false,
      result: "done",
    }),
    "",
  ].join("\n");
}

// The heartbeat, the composer's key delays and the turn's end, recorded in the page; `at`, when the largest gap
// began (page clock). A page still loading may have no composer yet.
const startProbe = `
  const probe = (window.__probe = { timer: 0, frame: 0, at: 0, keys: [], end: 0, running: true, start: performance.now() });
  let lastTimer = performance.now();
  let lastFrame = performance.now();
  const record = (gap, now) => {
    if (gap > Math.max(probe.timer, probe.frame)) probe.at = now - gap;
  };
  probe.interval = setInterval(() => {
    const now = performance.now();
    record(now - lastTimer, now);
    probe.timer = Math.max(probe.timer, now - lastTimer);
    lastTimer = now;
  }, 10);
  const loop = (now) => {
    record(now - lastFrame, now);
    probe.frame = Math.max(probe.frame, now - lastFrame);
    lastFrame = now;
    if (probe.running) requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  const field = document.querySelector("[data-testid=composer-field]");
  probe.onInput = (event) => {
    const typed = event.timeStamp;
    requestAnimationFrame(() => probe.keys.push(performance.now() - typed));
  };
  field?.addEventListener("input", probe.onInput);
  probe.unlisten = await window.__IPC__.listen("agent-event", (event) => {
    if (event && event.kind === "end") probe.end = performance.now();
    if (event && event.kind === "text") probe.first ||= performance.now();
  });`;

const stopProbe = `
  const probe = window.__probe;
  probe.running = false;
  clearInterval(probe.interval);
  document.querySelector("[data-testid=composer-field]")?.removeEventListener("input", probe.onInput);
  await window.__IPC__.unlisten("agent-event", probe.unlisten);
  return { timer: probe.timer, frame: probe.frame, at: probe.at, start: probe.start, keys: probe.keys, end: probe.end,
    first: probe.first };`;

// Resolves to the time the answer's last paragraph is in the page (page clock): the last element of its last group.
// The answer is looked up once: a query of the whole page every few milliseconds would load the page it measures.
const lastParagraph = `
  let answer;
  for (;;) {
    if (!answer?.isConnected) answer = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
    if (answer?.lastElementChild?.lastElementChild?.textContent === args[0]) return performance.now();
    await new Promise((r) => setTimeout(r, 5));
  }`;

// Resolves to the time every block of the answer is in the page (page clock), polled every 50 ms: each of its
// args[0] blocks is one element at the answer's top level.
const wholeAnswer = `
  const answer = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
  for (;;) {
    if (answer.querySelectorAll(":scope > .md-group > *").length === args[0]) return performance.now();
    await new Promise((r) => setTimeout(r, 50));
  }`;

// Resolves to the time the finished answer is drawn as its whole text reads (page clock): its message is complete
// and its blocks are no longer busy, the whole-text reading in their place.
const wholeReading = `
  const message = [...document.querySelectorAll("[data-testid=message-assistant]")].at(-1);
  for (;;) {
    const md = message?.querySelector("[data-testid=markdown]");
    if (message?.dataset.status === "complete" && md?.getAttribute("aria-busy") === null) return performance.now();
    await new Promise((r) => setTimeout(r, 20));
  }`;

/** Counts the writes of the stored conversations document until the operation it returns is called. */
function countSaves() {
  let file;
  let last;
  let count = 0;
  const timer = setInterval(() => {
    file ??= readdirSync(app.home, { recursive: true }).find((path) =>
      path.endsWith("/conversations.json"),
    );
    if (file === undefined) return;
    try {
      const { ino, mtimeMs } = statSync(join(app.home, file));
      if (last !== undefined && `${ino} ${mtimeMs}` !== last) count++;
      last = `${ino} ${mtimeMs}`;
    } catch {
      // Between the removal of the old file and the rename of the new one.
    }
  }, 20);
  return () => {
    clearInterval(timer);
    return count;
  };
}

/** CPU time of a process's main thread so far, in ms. */
function mainThreadCpuMs(pid) {
  if (pid === undefined) return Number.NaN;
  return (
    Number(
      readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ")[0],
    ) / 1e6
  );
}

/** CPU time of the page's thread (the web process's main thread) so far, in ms; a steadier figure than a gap. */
const pageCpuMs = () => mainThreadCpuMs(app.webPid());

// Saves of a conversations document of args[0] characters in args[1] conversations, one after another, args[2]
// times, as the page hands it over: each conversation's JSON written once, the document joined anew for each save.
const saveDocuments = `
  const [size, count, times] = args;
  const conversations = Array.from({ length: count }, (_, i) =>
    JSON.stringify({ id: "bench-" + i, title: "Saved", backend: "claude", updatedAt: i, messages: [
      { id: "m-" + i, role: "assistant", status: "complete", text: "Some *Markdown* and a line end.\\n".repeat(size / count / 32) },
    ] }));
  const started = performance.now();
  for (let i = 0; i < times; i++) {
    let json = "";
    for (const conversation of conversations) json = json === "" ? conversation : json + "," + conversation;
    await window.__IPC__.invokeJson("save_local_state", '{"key":"conversations","value":[' + json + "]}");
  }
  return (performance.now() - started) / times;`;

/** Per save of a document of `size` characters: wall time, page thread and application main thread CPU, in ms. */
async function saveCost(size, count, times = 10) {
  const [page, application] = [pageCpuMs(), mainThreadCpuMs(app.pid())];
  const wall = await inPage(app.driver, saveDocuments, size, count, times);
  return {
    wall,
    page: (pageCpuMs() - page) / times,
    application: (mainThreadCpuMs(app.pid()) - application) / times,
  };
}

let app;
const until = (body, what, ...args) =>
  waitInPage(app.driver, 2400, body, what, ...args);

async function newConversation() {
  await inPage(app.driver, `document.querySelector(".sidebar-new").click();`);
  await until(
    `return document.querySelector("[data-testid=welcome]")`,
    "a new conversation",
  );
}

/**
 * Streams `deltas` (`scenario`: replay or replay-paced) in a new conversation, typing into the composer; `title`
 * begins the prompt, and so the conversation's title.
 */
async function stream(
  deltas,
  scenario,
  { shot, title = "Show my portfolio" } = {},
) {
  await newConversation();
  writeFileSync(join(app.home, ".fake", "replay.jsonl"), replay(deltas));
  await inPage(app.driver, startProbe);
  await inPage(app.driver, typeAndSend, `${title} @scenario:${scenario}`);
  await until(
    `return document.querySelector("[data-testid=message-user]")`,
    "the user's message",
  );
  if (shot) {
    await until(
      `return document.querySelector("[data-testid=markdown]")?.children.length >= 2`,
      "the answer",
    );
    await screenshot(app.driver, shot);
  }
  // Keys typed while the answer streams, the first a little after it started.
  await new Promise((r) => setTimeout(r, 150));
  const field = await app.driver.findElement({
    css: "[data-testid=composer-field]",
  });
  await field.sendKeys("typing while it streams");
  const shown = await inPage(
    app.driver,
    lastParagraph,
    deltas.join("").split("\n\n").at(-1),
  );
  // No piece holds a blank line but at its end.
  const whole = await inPage(
    app.driver,
    wholeAnswer,
    deltas.join("").split("\n\n").length,
  );
  const reading = await inPage(app.driver, wholeReading);
  await inPage(app.driver, `await new Promise((r) => setTimeout(r, 500));`);
  const probe = await inPage(app.driver, stopProbe);
  await until(
    `return !document.querySelector("button[aria-label='Stop current task']")`,
    "the turn to settle",
  );
  await inPage(
    app.driver,
    `const field = document.querySelector("[data-testid=composer-field]");
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(field, "");
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
  );
  return {
    gap: Math.max(probe.timer, probe.frame),
    ...probe,
    lastAfterEnd: Math.max(0, shown - probe.end),
    drawn: shown - probe.first,
    wholeAfterEnd: Math.max(0, whole - probe.end),
    readingAfterEnd: Math.max(0, reading - probe.end),
  };
}

async function idleGap() {
  await inPage(app.driver, startProbe);
  await inPage(app.driver, `await new Promise((r) => setTimeout(r, 3000));`);
  const probe = await inPage(app.driver, stopProbe);
  return Math.max(probe.timer, probe.frame);
}

/** Removes every conversation whose title begins with `title`, through its menu in the sidebar. */
async function removeConversations(title) {
  for (;;) {
    const opened = await inPage(
      app.driver,
      `const entry = [...document.querySelectorAll("[data-testid=sidebar-entry]")].find((row) =>
         row.querySelector(".sidebar-entry-title")?.textContent.startsWith(args[0]));
       if (!entry) return false;
       entry.querySelector(".sidebar-entry-actions").click();
       return true;`,
      title,
    );
    if (!opened) return;
    await until(
      `const item = [...document.querySelectorAll("[role=menuitem]")].find((b) => b.textContent.trim() === "Remove");
       item?.click();
       return Boolean(item);`,
      "the conversation's menu",
    );
    await until(
      `const button = [...document.querySelectorAll("[data-testid=remove-dialog] button")].find((b) =>
         b.textContent.trim() === "Remove");
       button?.click();
       return Boolean(button);`,
      "the remove dialog",
    );
    await until(
      `return !document.querySelector("[data-testid=remove-dialog]")`,
      "the remove dialog to close",
    );
    // The closed dialog puts the focus back in the next frame, which would close a menu opened before it.
    await inPage(
      app.driver,
      `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
    );
  }
}

const BIG = "Two MiB answer";
// Each row: name, run, budget of its largest gap, the row it is compared with (its ratios printed beside it), and
// what is done before it, outside its measurement.
const rows = [
  // The floor: as many deltas with hardly any text. What a stream costs the page whatever it holds (a frame drawn
  // at the stream's pace, the engine's style, layout and paint of the chat's end); the rows below add to it.
  [
    "2 KB in 2,000 deltas, 5 ms apart (the floor)",
    () => stream(answerDeltas(2_000, 2_000), "replay-paced"),
    50,
  ],
  [
    "20 KB in 2,000 deltas, 5 ms apart",
    () => stream(answerDeltas(20_000, 2_000), "replay-paced"),
    50,
  ],
  [
    "200 KB in 2,000 deltas, 5 ms apart",
    () => stream(answerDeltas(200_000, 2_000), "replay-paced"),
    50,
    // A steady cost per frame: ten times the answer in as many deltas costs at most 1.5 times as much.
    { row: "20 KB in 2,000 deltas, 5 ms apart", budget: 1.5 },
  ],
  [
    "300 KB in 3,000 deltas, 5 ms apart",
    () => stream(answerDeltas(300_000, 3_000), "replay-paced"),
    50,
  ],
  [
    "300 KB in one delta",
    () => stream(answerDeltas(300_000, 1), "replay"),
    250,
  ],
  [
    "2 MiB in 20,000 deltas written at once",
    () =>
      stream(answerDeltas(2 * 1024 * 1024, 20_000), "replay", { title: BIG }),
    250,
  ],
  [
    "2 MiB in one delta",
    () => stream(answerDeltas(2 * 1024 * 1024, 1), "replay", { title: BIG }),
    250,
  ],
  [
    "2 MiB of prose in one delta (paragraphs, lists, headings, a few code blocks)",
    () => stream(proseDelta(2 * 1024 * 1024), "replay", { title: BIG }),
    250,
  ],
  // The conversation left for this one holds a 2 MiB answer: the page lets go of all of its blocks, and what it
  // still does for the conversations it holds (the save) shows here.
  [
    "200 KB in 2,000 deltas, right after leaving the 2 MiB answer",
    () => stream(answerDeltas(200_000, 2_000), "replay-paced"),
    50,
    { row: "200 KB in 2,000 deltas, 5 ms apart", budget: 1.1 },
  ],
  // The same with the two 2 MiB conversations removed: the difference to the row before is what holding them costs.
  [
    "200 KB in 2,000 deltas, the 2 MiB conversations removed",
    () => stream(answerDeltas(200_000, 2_000), "replay-paced"),
    50,
    { row: "200 KB in 2,000 deltas, 5 ms apart", budget: 1.1 },
    () => removeConversations(BIG),
  ],
];

// A long history: a 10 s answer at a model's pace (a delta every 100 ms) with 20 MB of stored conversations (400 of
// 50 KB) against the same with none, each in an application of its own; and the largest gap from the acknowledgements
// to the shell, which holds the first load of the history. BRISAL_BENCH_HISTORY=only runs these rows alone, =0 skips
// them.
const { mkdirSync } = await import("node:fs");
const {
  acceptAcknowledgements,
  openDesktop,
  pasteSigningKey,
  signInToBrisal,
  signInToProvider,
} = await import("../tests/e2e/onboard.mjs");
const HISTORY_CONVERSATIONS = 400;
const HISTORY_EACH = 50_000;

/** Writes `count` stored conversations of about `each` bytes into the application home under `home`. */
function storeHistory(home, count, each) {
  const list = Array.from({ length: count }, (_, i) => {
    const pairs = 5;
    const text = `Notes on portfolio ${i}. `.padEnd(
      each / pairs / 2,
      "Your wallets hold **1,245.50 USDC** across two chains.\n\n",
    );
    return {
      id: `history-${i}`,
      title: `Stored conversation ${i}`,
      backend: "claude",
      updatedAt: 1_765_000_000_000 - i,
      messages: Array.from({ length: pairs }, (_, j) => [
        { id: `h-${i}-${j}-q`, role: "user", text, status: "complete" },
        { id: `h-${i}-${j}-a`, role: "assistant", text, status: "complete" },
      ]).flat(),
    };
  });
  const state = join(home, ".brisal-desktop", "state");
  mkdirSync(state, { recursive: true, mode: 0o700 });
  writeFileSync(join(state, "conversations.json"), JSON.stringify(list), {
    mode: 0o600,
  });
}

// The heartbeat alone (no composer yet): a 10 ms timer and an animation-frame loop.
const startOpenProbe = `
  const probe = (window.__openProbe = { gap: 0, running: true });
  let last = performance.now();
  const beat = () => { const now = performance.now(); probe.gap = Math.max(probe.gap, now - last); last = now; };
  probe.interval = setInterval(beat, 10);
  const loop = () => { beat(); if (probe.running) requestAnimationFrame(loop); };
  requestAnimationFrame(loop);`;
const stopOpenProbe = `
  const probe = window.__openProbe;
  probe.running = false;
  clearInterval(probe.interval);
  return probe.gap;`;

async function historyRow(count) {
  app = await startApplication({
    beforeStart: (home) => count > 0 && storeHistory(home, count, HISTORY_EACH),
  });
  try {
    installStandIns(app);
    await app.driver.manage().window().setRect(DEFAULT_SIZE);
    await app.driver.manage().setTimeouts({ script: 600_000 });
    await until(
      `return document.querySelector("[data-testid=legal-gate]")`,
      "the acknowledgements",
    );
    await inPage(app.driver, startOpenProbe);
    const openCpu = pageCpuMs();
    await acceptAcknowledgements(app);
    await until(
      `return document.querySelector("[data-testid=onboarding], [data-testid=app-shell]")`,
      "the screen after the acknowledgements",
    );
    await inPage(app.driver, `await new Promise((r) => setTimeout(r, 3000));`);
    const open = {
      gap: await inPage(app.driver, stopOpenProbe),
      cpu: pageCpuMs() - openCpu,
    };
    await signInToBrisal(app);
    await pasteSigningKey(app);
    await signInToProvider(app, "Claude");
    await openDesktop(app);
    writeFileSync(join(app.home, ".fake", "replay-pace-ms"), "100");
    const cpuBefore = pageCpuMs();
    const saves = countSaves();
    const result = await stream(answerDeltas(10_000, 100), "replay-paced");
    result.cpu = pageCpuMs() - cpuBefore;
    result.saves = saves();
    return { open, result };
  } finally {
    await app.stop();
  }
}

if (process.env.BRISAL_BENCH_HISTORY !== "0") {
  console.log(
    "history | open: largest gap (to the shell, 3 s) | open: page thread CPU | 10 s answer: largest gap (timer / frame) | page thread CPU | saves | against no history: gap, CPU (goal ≤ 1.2×)",
  );
  let none;
  for (const [name, count] of [
    ["no stored conversations", 0],
    [
      `${HISTORY_CONVERSATIONS} stored conversations of 50 KB (20 MB)`,
      HISTORY_CONVERSATIONS,
    ],
  ]) {
    const { open, result } = await historyRow(count);
    none ??= result;
    console.log(
      `${name} | ${open.gap.toFixed(1)} ms | ${open.cpu.toFixed(0)} ms | ${result.gap.toFixed(1)} ms (${result.timer.toFixed(1)} / ${result.frame.toFixed(1)}) | ` +
        `${result.cpu.toFixed(0)} ms | ${result.saves} | ${(result.gap / none.gap).toFixed(2)}×, ${(result.cpu / none.cpu).toFixed(2)}×`,
    );
  }
  if (process.env.BRISAL_BENCH_HISTORY === "only") process.exit(0);
}

// A 2 MiB answer written in sections that reaches a page at once, each in an application of its own: the first
// answer of a freshly started application, the answer opened from the sidebar after a page load, and the answer
// replayed to the page that comes back after its web process was killed mid-answer. The page's parser has not run
// before it in any of them. "last paragraph" is taken from the turn's end, the click on the conversation, and the
// replayed text's arrival (else the new page's first script) in turn. Each row checks that every paragraph is in
// the page once, in order. BRISAL_BENCH_FRESH=only runs these rows alone, =0 skips them; BENCH_ROWS applies.
const { pageSessions } = await import("../tests/e2e/page_sessions.mjs");
const SECTIONS = "Sectioned answer";

/** Writes the stored conversations: the sections answer, then a newer short conversation, shown on start. */
function storeSections(home, text) {
  const conversation = (id, title, updatedAt, answer) => ({
    id,
    title,
    backend: "claude",
    updatedAt,
    messages: [
      { id: `${id}-q`, role: "user", text: title, status: "complete" },
      { id: `${id}-a`, role: "assistant", text: answer, status: "complete" },
    ],
  });
  const state = join(home, ".brisal-desktop", "state");
  mkdirSync(state, { recursive: true, mode: 0o700 });
  const list = [
    conversation(
      "newer",
      "Show my portfolio",
      1_765_000_000_000,
      "Your wallets hold **1,245.50 USDC**.",
    ),
    conversation("sections", SECTIONS, 1_764_000_000_000, text),
  ];
  writeFileSync(join(state, "conversations.json"), JSON.stringify(list), {
    mode: 0o600,
  });
}

// Returns the index of the first of the answer's paragraphs (args[0], joined by a blank line) that is not in the
// last answer drawn in its place, -1 when each is there once and in order, or the count drawn when they differ.
const paragraphsInOrder = `
  const answer = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
  const drawn = [...answer.querySelectorAll(":scope > .md-group > p")]
    .map((p) => p.textContent)
    .filter((text) => text.startsWith("Paragraph "));
  const expected = args[0].split("\\n\\n");
  const wrong = expected.findIndex((text, i) => drawn[i] !== text);
  return wrong >= 0 ? wrong : drawn.length === expected.length ? -1 : drawn.length;`;

const expectedParagraphs = (text) =>
  text
    .split("\n\n")
    .filter((block) => block.startsWith("Paragraph "))
    .join("\n\n");

/** Opens the stored sections answer from the sidebar once the page shows the newer conversation. */
async function fromSidebar(text) {
  await until(
    `return document.querySelector("[data-testid=markdown]")`,
    "the newer conversation's answer",
  );
  await inPage(app.driver, `await new Promise((r) => setTimeout(r, 1000));`);
  await inPage(app.driver, startProbe);
  const opened = await inPage(
    app.driver,
    `[...document.querySelectorAll(".sidebar-entry-title")].find((t) => t.textContent.startsWith(args[0])).click();
     return performance.now();`,
    SECTIONS,
  );
  const shown = await inPage(app.driver, lastParagraph, LAST);
  const whole = await inPage(
    app.driver,
    wholeAnswer,
    text.split("\n\n").length,
  );
  const reading = await inPage(app.driver, wholeReading);
  await inPage(app.driver, `await new Promise((r) => setTimeout(r, 500));`);
  const probe = await inPage(app.driver, stopProbe);
  return {
    driver: app.driver,
    ...probe,
    from: opened,
    shown,
    whole,
    reading,
  };
}

/** Sends the sections answer in a turn held before its end, kills the page's web process once the answer shows,
 * and measures the page that comes back from its first script on; the turn ends once the answer is drawn. */
async function replayedAfterKill(text, sessions) {
  writeFileSync(
    join(app.home, ".fake", "replay.jsonl"),
    replay([text], "answer-drawn"),
  );
  await inPage(app.driver, typeAndSend, `${SECTIONS} @scenario:replay-paced`);
  await until(
    `return document.querySelector("[data-testid=markdown]")?.children.length >= 2`,
    "the answer",
  );
  const driver = await sessions.pageBack(await sessions.killWebProcess());
  if (!driver) throw new Error("the page did not come back");
  await driver.manage().setTimeouts({ script: 600_000 });
  await inPage(driver, startProbe);
  const shown = await inPage(driver, lastParagraph, LAST);
  const whole = await inPage(driver, wholeAnswer, text.split("\n\n").length);
  writeFileSync(join(app.home, ".fake", "answer-drawn"), "");
  await waitInPage(
    driver,
    2400,
    `return !document.querySelector("button[aria-label='Stop current task']")`,
    "the turn to end",
  );
  // Taken once the turn has ended (held until the answer was drawn): from the replayed text on, as the others.
  const reading = await inPage(driver, wholeReading);
  await inPage(driver, `await new Promise((r) => setTimeout(r, 500));`);
  const probe = await inPage(driver, stopProbe);
  return {
    driver,
    ...probe,
    from: probe.first ?? probe.start,
    shown,
    whole,
    reading,
  };
}

const freshRows = [
  [
    "2 MiB in sections in one delta, the first answer of a fresh application",
    "first",
  ],
  ["2 MiB in sections, opened from the sidebar after a page load", "sidebar"],
  [
    "2 MiB in sections, replayed after the web process is killed mid-answer",
    "replayed",
  ],
];

async function freshRow(kind) {
  const text = sectionsText(2 * 1024 * 1024);
  app = await startApplication({
    beforeStart: (home) => kind === "sidebar" && storeSections(home, text),
  });
  const sessions = pageSessions(() => app);
  try {
    installStandIns(app);
    await app.driver.manage().window().setRect(DEFAULT_SIZE);
    await app.driver.manage().setTimeouts({ script: 600_000 });
    await onboard(app);
    const cpuBefore = pageCpuMs();
    let result;
    if (kind === "first") {
      const streamed = await stream([text], "replay", { title: SECTIONS });
      result = { ...streamed, driver: app.driver, from: streamed.end };
      result.shown = result.from + streamed.lastAfterEnd;
      result.whole = result.from + streamed.wholeAfterEnd;
      result.reading = result.from + streamed.readingAfterEnd;
    } else if (kind === "sidebar") result = await fromSidebar(text);
    else result = await replayedAfterKill(text, sessions);
    // The page's thread CPU, but for the page killed.
    result.cpu = kind === "replayed" ? Number.NaN : pageCpuMs() - cpuBefore;
    result.order = await inPage(
      result.driver,
      paragraphsInOrder,
      expectedParagraphs(text),
    );
    if (process.env.BRISAL_SCREENSHOT_DIR)
      await screenshot(result.driver, `page-stream-sections-${kind}`);
    return result;
  } finally {
    await sessions.detach();
    await app.stop();
  }
}

if (process.env.BRISAL_BENCH_FRESH !== "0") {
  const only = new RegExp(process.env.BENCH_ROWS ?? "");
  const chosen = freshRows.filter(([name]) => only.test(name));
  if (chosen.length > 0)
    console.log(
      "answer reaching a fresh page | largest gap (timer / frame) | budget | when (from the start) | last paragraph after it came | whole answer after it came | whole-text reading after it came (≤ 5 s) | page thread CPU | paragraphs in order",
    );
  for (const [name, kind] of chosen) {
    const result = await freshRow(kind);
    const gap = Math.max(result.timer, result.frame);
    console.log(
      `${name} | ${gap.toFixed(1)} ms (${result.timer.toFixed(1)} / ${result.frame.toFixed(1)}) | ≤ 250 ms | ` +
        `+${((result.at - result.start) / 1000).toFixed(1)} s | ${((result.shown - result.from) / 1000).toFixed(1)} s | ` +
        `${((result.whole - result.from) / 1000).toFixed(1)} s | ${((result.reading - result.from) / 1000).toFixed(1)} s | ${result.cpu.toFixed(0)} ms | ` +
        `${result.order === -1 ? "yes" : `no (${result.order})`}${result.first === undefined && kind === "replayed" ? " (the probe came after the replayed text)" : ""}`,
    );
  }
  if (process.env.BRISAL_BENCH_FRESH === "only") process.exit(0);
}

app = await startApplication();
try {
  installStandIns(app);
  const pace = (ms) =>
    writeFileSync(join(app.home, ".fake", "replay-pace-ms"), String(ms));
  await app.driver.manage().window().setRect(DEFAULT_SIZE);
  await app.driver.manage().setTimeouts({ script: 600_000 });
  await onboard(app);
  await until(
    `return document.querySelector("[data-testid=welcome]")`,
    "the welcome",
  );
  // The screenshot shows the user's message and the composer mid-stream, in an answer that streams at a model's
  // pace; then a warm-up at the rows' pace.
  pace(50);
  await stream(answerDeltas(6_000, 60), "replay-paced", {
    shot: "page-stream-mid-stream",
  });
  pace(5);
  await stream(answerDeltas(60_000, 600), "replay-paced");
  const idle = await idleGap();
  console.log(
    `idle heartbeat: largest gap ${idle.toFixed(1)} ms (the reference)`,
  );
  console.log(
    "stream | largest gap (timer / frame) | budget | ratio to idle | slowest key | last paragraph after end | first text to last paragraph | whole answer after end | whole-text reading after end (≤ 1 s for 300 KB, ≤ 5 s for 2 MiB) | page thread CPU | saves of the conversations | against its reference: gap, CPU (budget)",
  );
  const results = new Map();
  // BENCH_ROWS, a regular expression, runs only the rows whose names it finds.
  const only = new RegExp(process.env.BENCH_ROWS ?? "");
  for (const [name, run, budget, reference, prepare] of rows.filter(([name]) =>
    only.test(name),
  )) {
    await prepare?.();
    const cpuBefore = pageCpuMs();
    const saves = countSaves();
    const result = await run();
    result.cpu = pageCpuMs() - cpuBefore;
    result.saves = saves();
    results.set(name, result);
    const slowestKey = result.keys.length
      ? `${Math.max(...result.keys).toFixed(1)} ms (${result.keys.length} keys)`
      : "no key";
    const against = results.get(reference?.row);
    const ratios = against
      ? `${(result.gap / against.gap).toFixed(2)}×, ${(result.cpu / against.cpu).toFixed(2)}× (≤ ${reference.budget}×)`
      : "reference";
    console.log(
      `${name} | ${result.gap.toFixed(1)} ms (${result.timer.toFixed(1)} / ${result.frame.toFixed(1)}) | ≤ ${budget} ms | ` +
        `${(result.gap / idle).toFixed(2)} | ${slowestKey} | ${result.lastAfterEnd.toFixed(0)} ms (≤ 2000 ms) | ${result.drawn.toFixed(0)} ms | ` +
        `${result.wholeAfterEnd.toFixed(0)} ms | ${result.readingAfterEnd.toFixed(0)} ms | ${result.cpu.toFixed(0)} ms | ${result.saves} | ${against ? ratios : "reference"}`,
    );
  }
  // What one save of the conversations document costs, with a small and with a large document.
  console.log(
    "save of the conversations document | wall per save | page thread CPU per save | application main thread CPU per save",
  );
  for (const [name, size, count] of [
    ["10 KB in 10 conversations", 10_000, 10],
    ["4 MiB in 10 conversations", 4 * 1024 * 1024, 10],
  ]) {
    const cost = await saveCost(size, count);
    console.log(
      `${name} | ${cost.wall.toFixed(1)} ms | ${cost.page.toFixed(1)} ms | ${cost.application.toFixed(1)} ms`,
    );
  }
  // The chat was at its end after the last row: it stays there across a resize and back.
  const distance = `const s = document.querySelector("[data-testid=chat-scroll]");
    return Math.round(s.scrollHeight - s.scrollTop - s.clientHeight);`;
  const distances = [await inPage(app.driver, distance)];
  for (const size of [{ width: 760, height: 560 }, DEFAULT_SIZE]) {
    await app.driver.manage().window().setRect(size);
    await settleLayout(app.driver, { paint: true });
    distances.push(await inPage(app.driver, distance));
  }
  console.log(
    `distance from the chat's end before a resize, after it and back: ${distances.join(" px, ")} px`,
  );
} finally {
  await app.stop();
}
