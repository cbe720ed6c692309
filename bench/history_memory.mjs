// Memory with a long history, in the real window: the resident memory (RSS) of the application and of its web
// process when idle, once the page has loaded a stored history of 400 conversations of 50 KB (20 MB, written
// through the page's own save command and the page loaded again), and after turns of about 9 KB of Markdown in
// 30 deltas, a new conversation every five turns; then the same turns with no stored history, and a long run of
// turns with no stored history. A benchmark, not a test: it prints the figures beside the goals.
//
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/history_memory.mjs [build directory, default build]
//
// The build must be a test-automation build (-DBRISAL_TEST_AUTOMATION=ON). BRISAL_BENCH_LONG_TURNS sets the
// turns of the long run (default 300; 0 leaves it out). With BRISAL_BENCH_SMAPS set, the application's
// anonymous maps of 1 MB or more are summed at each row (the malloc arenas are among them).
import { readFileSync, writeFileSync } from "node:fs";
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

const { DEFAULT_SIZE, inPage, startApplication, waitInPage } =
  await import("../tests/e2e/harness.mjs");
const { installStandIns, onboard, typeAndSend } =
  await import("../tests/e2e/onboard.mjs");

const HISTORY_CONVERSATIONS = 400;
const HISTORY_EACH = 50_000;
const ANSWER_BYTES = 9_000;
const ANSWER_DELTAS = 30;
const TURNS_PER_CONVERSATION = 5;
const LONG_TURNS = Number(process.env.BRISAL_BENCH_LONG_TURNS ?? 300);
const MB = 1024 * 1024;

const PIECES = [
  "## Portfolio summary\n\n",
  "Your wallets hold **1,245.50 USDC** across two chains, with a small amount of SOL for fees. ",
  "The largest position is on `base`, the rest on `solana`.\n\n",
  "- USDC on base: 900.00\n- USDC on solana: 345.50\n- SOL: 0.42\n\n",
  "| chain | asset | amount |\n|---|---|---|\n| base | USDC | 900.00 |\n| solana | USDC | 345.50 |\n\n",
  '```json\n{ "wallet": "main", "chains": ["solana", "base"], "total": 1245.5 }\n```\n\n',
];

/** A Markdown answer of about `bytes` characters ending in `last`, cut into `count` deltas. */
function answerDeltas(bytes, count, last) {
  let text = "";
  for (let i = 0; ; i++) {
    const piece = PIECES[i % PIECES.length].replace(
      /[a-z]/,
      (letter) => `${letter}${i}`,
    );
    if (text.length + piece.length > bytes - last.length) break;
    text += piece;
  }
  text += last;
  const size = Math.ceil(text.length / count);
  return Array.from({ length: count }, (_, i) =>
    text.slice(i * size, (i + 1) * size),
  );
}

const line = (value) => JSON.stringify(value);
function replay(deltas) {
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
    line({
      type: "result",
      subtype: "success",
      is_error: false,
      result: "done",
    }),
  ].join("\n");
}

// The stored history, saved through the page's own command: args[0] conversations of about args[1] bytes.
const saveHistory = `
  const [count, each] = args;
  const pairs = 5;
  const list = Array.from({ length: count }, (_, i) => {
    const text = ("Notes on portfolio " + i + ". ").padEnd(each / pairs / 2,
      "Your wallets hold **1,245.50 USDC** across two chains.\\n\\n");
    return {
      id: "history-" + i,
      title: "Stored conversation " + i,
      backend: "claude",
      updatedAt: 1765000000000 - i,
      messages: Array.from({ length: pairs }, (_, j) => [
        { id: "h-" + i + "-" + j + "-q", role: "user", text, status: "complete" },
        { id: "h-" + i + "-" + j + "-a", role: "assistant", text, status: "complete" },
      ]).flat(),
    };
  });
  await window.__IPC__.invokeJson("save_local_state", JSON.stringify({ key: "conversations", value: list }));
  return true;`;

/** The resident set of `pid` in MB, and with BRISAL_BENCH_SMAPS its anonymous maps of 1 MB or more. */
function resident(pid) {
  if (pid === undefined) return { rss: NaN };
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const rss = Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) / 1024;
  if (!process.env.BRISAL_BENCH_SMAPS) return { rss };
  let anonymous = 0;
  let maps = 0;
  let current = null;
  for (const row of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const header = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ (\d+)\s*(.*)$/.exec(row);
    if (header) {
      current = header[1] === "0" && header[2] === "" ? row : null;
      continue;
    }
    const rssRow = /^Rss:\s+(\d+) kB/.exec(row);
    if (current && rssRow && Number(rssRow[1]) >= 1024) {
      anonymous += Number(rssRow[1]) / 1024;
      maps++;
    }
  }
  return { rss, anonymous, maps };
}

let app;
const until = (body, what, ...args) =>
  waitInPage(app.driver, 2400, body, what, ...args);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/** Both processes' figures once the page's saves have settled (they go on once a second). */
async function measure() {
  await pause(3000);
  return { application: resident(app.pid()), web: resident(app.webPid()) };
}

async function newConversation() {
  await inPage(app.driver, `document.querySelector(".sidebar-new").click();`);
  await until(
    `return document.querySelector("[data-testid=welcome]")`,
    "a new conversation",
  );
}

/** One turn in the open conversation: a prompt and an answer of ANSWER_BYTES in ANSWER_DELTAS deltas. */
async function turn(index) {
  const last = `This is the end of answer ${index}.`;
  writeFileSync(
    join(app.home, ".fake", "replay.jsonl"),
    replay(answerDeltas(ANSWER_BYTES, ANSWER_DELTAS, last)),
  );
  await inPage(
    app.driver,
    typeAndSend,
    `Show my portfolio, turn ${index} @scenario:replay-paced`,
  );
  await until(
    `return [...document.querySelectorAll("[data-testid=markdown]")].at(-1)?.textContent.includes(args[0])
       && !document.querySelector("button[aria-label='Stop current task']")`,
    `the end of answer ${index}`,
    last,
  );
}

/** `turns` turns, a new conversation every five; `at(done)` after each multiple of `every`. */
async function turns(count, every, at) {
  for (let i = 0; i < count; i++) {
    if (i % TURNS_PER_CONVERSATION === 0) await newConversation();
    await turn(i);
    if ((i + 1) % every === 0) await at(i + 1);
  }
}

/** One run: a started application, with or without the stored history, then `count` turns. */
async function run(history, count, every) {
  const rows = [];
  app = await startApplication();
  try {
    installStandIns(app);
    await app.driver.manage().window().setRect(DEFAULT_SIZE);
    await app.driver.manage().setTimeouts({ script: 600_000 });
    await onboard(app);
    await until(
      `return document.querySelector("[data-testid=welcome]")`,
      "the welcome",
    );
    writeFileSync(join(app.home, ".fake", "replay-pace-ms"), "20");
    rows.push(["started, no history loaded", await measure()]);
    if (history) {
      await inPage(
        app.driver,
        saveHistory,
        HISTORY_CONVERSATIONS,
        HISTORY_EACH,
      );
      await app.driver.navigate().refresh();
      await until(
        `return document.querySelectorAll(".sidebar-entry-title").length > 0`,
        "the history in the page",
      );
      rows.push(["the page has loaded the 20 MB history", await measure()]);
    }
    await turns(count, every, async (done) =>
      rows.push([`after ${done} turns`, await measure()]),
    );
  } finally {
    await app.stop();
  }
  return rows;
}

const mb = (value) => (Number.isNaN(value) ? "-" : `${value.toFixed(0)} MB`);
function print(title, rows) {
  const idle = rows[0][1].application.rss;
  console.log(`\n${title}`);
  console.log(
    "| | application RSS | above idle | web process RSS |" +
      (process.env.BRISAL_BENCH_SMAPS ? " anonymous maps ≥ 1 MB |" : ""),
  );
  for (const [name, { application, web }] of rows) {
    console.log(
      `| ${name} | ${mb(application.rss)} | ${mb(application.rss - idle)} | ${mb(web.rss)} |` +
        (process.env.BRISAL_BENCH_SMAPS
          ? ` ${mb(application.anonymous)} in ${application.maps} |`
          : ""),
    );
  }
}

const withHistory = await run(true, 30, 5);
print(
  "With the 20 MB history (goals: loaded ≤ 60 MB above idle; 30 turns ≤ 15 MB more)",
  withHistory,
);
const loaded = withHistory[1][1].application.rss;
const after = withHistory.at(-1)[1].application.rss;
console.log(
  `loaded: ${mb(loaded - withHistory[0][1].application.rss)} above idle (goal ≤ 60 MB); 30 turns: ${mb(after - loaded)} more (goal ≤ 15 MB)`,
);
print("The same 30 turns with no stored history", await run(false, 30, 10));
if (LONG_TURNS > 0) {
  const long = await run(false, LONG_TURNS, 100);
  print(
    `${LONG_TURNS} turns with no stored history (goal: ≤ 15 MB above idle)`,
    long,
  );
}
