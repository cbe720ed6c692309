// Large drafts in the real window: a text pasted into the composer through the system clipboard (a real Ctrl+V),
// ten keys typed after it and its send with Enter, each timed in the page from its event to the frame that drew
// its result. Every size is beside a 1 KB draft of the same run; a paste over the limit is timed to its refusal.
// A benchmark, not a test.
//
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/composer_paste.mjs [build directory, default build] [sizes…]
//
// Sizes in bytes (default: 1 KB, 100 KB, 250 KB, 500 KB and 1,000,000 bytes, the largest message allowed). The
// build must be a test-automation build (-DBRISAL_TEST_AUTOMATION=ON).
import { join, resolve } from "node:path";

const build = resolve(process.argv[2] ?? "build");
process.env.BRISAL_DESKTOP ??= join(build, "src", "platform", "gtk", "brisal-desktop");
process.env.BRISAL_PAGE_DIR ??= join(build, "page");
process.env.BRISAL_FAKES_DIR ??= join(build, "fakes");
process.env.DBUS_SESSION_BUS_ADDRESS = "unix:path=/nonexistent";

const { DEFAULT_SIZE, inPage, startApplication, waitInPage } = await import("../tests/e2e/harness.mjs");
const { installStandIns, onboard } = await import("../tests/e2e/onboard.mjs");
const { composerState, copyText, pasteIntoComposer, probeComposer, sendDraft, typeKeys } = await import(
  "../tests/e2e/composer_paste.mjs"
);

const LIMIT = 1_000_000;
const KEYS = "abcdefghij";
const sizes = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [100_000, 250_000, 500_000, LIMIT];

const app = await startApplication();
installStandIns(app);
await app.driver.manage().window().setRect(DEFAULT_SIZE);
await onboard(app);

async function newConversation() {
  await inPage(app.driver, `document.querySelector(".sidebar-new").click();`);
  await waitInPage(app.driver, 400, `return document.querySelector("[data-testid=welcome]")`, "a new conversation");
  await probeComposer(app);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${Math.round(value)} ms`;

/** A draft of `bytes` bytes (pasted, then the ten keys) sent; its times. */
async function row(bytes, word) {
  await newConversation();
  await copyText(app, bytes - KEYS.length, { word });
  const paste = await pasteIntoComposer(app);
  const keys = await typeKeys(app, KEYS);
  const { length, alert } = await composerState(app);
  if (length !== bytes || alert) throw new Error(`the draft holds ${length} of ${bytes} bytes (${alert})`);
  const send = await sendDraft(app);
  return { paste, key: median(keys), keyMax: Math.max(...keys), send };
}

/** A paste of `bytes` over the limit into a 1 KB draft, to its refusal. */
async function refused(bytes) {
  await newConversation();
  await copyText(app, 1_000);
  await pasteIntoComposer(app);
  await copyText(app, bytes);
  const time = await pasteIntoComposer(app);
  const { length, alert } = await composerState(app);
  if (length !== 1_000 || !alert) throw new Error(`the paste was not refused (${length} bytes, "${alert}")`);
  return time;
}

const lines = [];
const print = (line) => {
  lines.push(line);
  console.log(line);
};
try {
  print("| draft | paste | key (median, max of 10) | send (Enter to emptied field) |");
  print("| --- | --- | --- | --- |");
  const reference = await row(1_000, false);
  const show = (name, figures) =>
    print(
      `| ${name} | ${ms(figures.paste)} | ${ms(figures.key)}, ${ms(figures.keyMax)} | ${ms(figures.send)} |`,
    );
  show("1 KB of log lines (reference)", reference);
  for (const bytes of sizes) {
    show(`${bytes.toLocaleString("en")} bytes of log lines`, await row(bytes, false));
    show(`${bytes.toLocaleString("en")} bytes, one word`, await row(bytes, true));
    show("1 KB again (reference)", await row(1_000, false));
  }
  print(`| paste of ${(LIMIT + 1).toLocaleString("en")} bytes refused | ${ms(await refused(LIMIT + 1))} | | |`);
  print(`| paste of 10,000,000 bytes, one word, refused | ${ms(await refused(10_000_000))} | | |`);
} finally {
  await app.stop();
}
