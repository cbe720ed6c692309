// Opening long stored conversations in the real window: for each size, an application whose store holds a 20 KB
// reference conversation and one of that size. From the click in the sidebar: when the last answer's end is in the
// page and drawn whole ("end shown"), the page's longest stop meanwhile (a 10 ms timer and an animation-frame loop,
// over the open and 2 s after), how long keys typed every 80 ms meanwhile take to show and how many arrive; then
// the switch to the reference and back (the second open), and the web process's resident memory at start, after the
// opens and back on the reference. A benchmark, not a test: each row is printed against the reference of its run.
//
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/conversation_open.mjs [build directory] [sizes in MB...]
//
// The build must be a test-automation build (-DBRISAL_TEST_AUTOMATION=ON).
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";

const build = resolve(process.argv[2] ?? "build");
const sizes = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [1, 5, 20];
process.env.BRISAL_DESKTOP ??= join(build, "src", "platform", "gtk", "brisal-desktop");
process.env.BRISAL_PAGE_DIR ??= join(build, "page");
process.env.BRISAL_FAKES_DIR ??= join(build, "fakes");
process.env.DBUS_SESSION_BUS_ADDRESS = "unix:path=/nonexistent";

const { DEFAULT_SIZE, inPage, startApplication, waitInPage } = await import("../tests/e2e/harness.mjs");
const { installStandIns, onboard } = await import("../tests/e2e/onboard.mjs");
const { composerField, conversation, openTitled, storeConversations } = await import(
  "../tests/e2e/stored_conversations.mjs"
);

const REFERENCE = "Reference, 20 KB";

// The heartbeat and the keys' delays, recorded in the page.
const startProbe = `
  const probe = (window.__probe = { gap: 0, keys: [], running: true });
  let [lastTimer, lastFrame] = [performance.now(), performance.now()];
  probe.interval = setInterval(() => {
    const now = performance.now();
    probe.gap = Math.max(probe.gap, now - lastTimer);
    lastTimer = now;
  }, 10);
  const loop = (now) => {
    probe.gap = Math.max(probe.gap, now - lastFrame);
    lastFrame = now;
    if (probe.running) requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  probe.onInput = (event) => {
    const typed = event.timeStamp;
    requestAnimationFrame(() => probe.keys.push(performance.now() - typed));
  };
  document.addEventListener("input", probe.onInput, true);`;

const stopProbe = `
  const probe = window.__probe;
  probe.running = false;
  clearInterval(probe.interval);
  document.removeEventListener("input", probe.onInput, true);
  return { gap: probe.gap, keys: probe.keys };`;

// Resolves when the last answer holds args[0] and is drawn whole (page clock).
const endShown = `
  for (;;) {
    const md = [...document.querySelectorAll("[data-testid=markdown]")].at(-1);
    if (md?.textContent.includes(args[0]) && md.getAttribute("aria-busy") === null) return performance.now();
    await new Promise((r) => setTimeout(r, 5));
  }`;

// NaN with a build that does not tell its web process.
const residentMb = (pid) =>
  pid ? Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024 : Number.NaN;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1] ?? Number.NaN;

/** Opens the conversation `one`, typing a key every 80 ms for the first 2 s; its figures. */
async function open(app, one) {
  const last = `End of answer ${one.messages.length / 2 - 1} of ${one.id}.`;
  await inPage(app.driver, startProbe);
  const clicked = await inPage(app.driver, `${openTitled.replace("return Boolean(row);", "")} return performance.now();`, one.title);
  const shown = inPage(app.driver, endShown, last);
  const field = await composerField(app.driver);
  await field.click();
  // The draft is the conversation's own and comes back with it.
  const before = (await field.getAttribute("value")).length;
  let sent = 0;
  for (const started = Date.now(); Date.now() - started < 2000; sent++) {
    await field.sendKeys("k");
    await sleep(80);
  }
  const end = await shown;
  await sleep(2000);
  const { gap, keys } = await inPage(app.driver, stopProbe);
  const arrived = (await field.getAttribute("value")).length - before;
  await inPage(app.driver, `document.querySelector("[data-testid=composer-field]").blur();`);
  return { open: end - clicked, gap, keys, sent, arrived };
}

async function run(size) {
  const reference = conversation("ref", REFERENCE, 20_000);
  const big = conversation(`c${size}`, `Stored, ${size} MB`, size * 1_000_000);
  const app = await startApplication({ beforeStart: (home) => storeConversations(home, [reference, big]) });
  try {
    installStandIns(app);
    await app.driver.manage().window().setRect(DEFAULT_SIZE);
    await onboard(app);
    await waitInPage(app.driver, 400, `return document.querySelector("[data-testid=composer-field]")`, "the composer");
    await sleep(2000);
    const memory = { start: residentMb(app.webPid()) };
    // The renderer loaded and its parser started, as after any answer.
    await open(app, reference);
    const rows = [];
    await inPage(app.driver, `document.querySelector(".sidebar-new").click();`);
    await sleep(500);
    rows.push(["reference", await open(app, reference)]);
    rows.push(["first open", await open(app, big)]);
    rows.push(["reference again", await open(app, reference)]);
    rows.push(["second open", await open(app, big)]);
    memory.opened = residentMb(app.webPid());
    for (let round = 0; round < 2; round++) {
      await open(app, reference);
      await open(app, big);
    }
    await open(app, reference);
    await sleep(5000);
    memory.back = residentMb(app.webPid());
    const ref = rows[0][1];
    for (const [name, row] of rows) {
      const keys = row.keys.length ? `${median(row.keys).toFixed(0)} / ${Math.max(...row.keys).toFixed(0)} ms` : "none";
      console.log(
        `| ${size} MB (${big.messages.length} messages) | ${name} | ${row.open.toFixed(0)} ms (${(row.open / ref.open).toFixed(1)}×) | ` +
          `${row.gap.toFixed(0)} ms (${(row.gap / ref.gap).toFixed(1)}×) | ${keys} | ${row.arrived} of ${row.sent} |`,
      );
    }
    console.log(
      `| ${size} MB | web process | start ${memory.start.toFixed(0)} MB, after the opens ${memory.opened.toFixed(0)} MB, ` +
        `after three rounds back on the reference ${memory.back.toFixed(0)} MB (${(memory.back / memory.start).toFixed(2)}×) | | | |`,
    );
  } finally {
    await app.stop();
  }
}

console.log("| conversation | open | end shown (× reference) | longest stop (× reference) | key delay median / max | keys arrived |");
console.log("| --- | --- | --- | --- | --- | --- |");
for (const size of sizes) await run(size);
