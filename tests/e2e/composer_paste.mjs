// Large texts pasted into the composer through the system clipboard, keys typed after them and their send, timed
// in the page: shared by the paste suite and its benchmark.
import { inPage, pollInPage, pressKeys } from "./harness.mjs";

/** Page source of a text of exactly `args[0]` bytes (ASCII): log lines, or with `args[1]` one unbroken word. */
const makeText = `
  const [bytes, word] = args;
  let text = "";
  if (word) text = "x".repeat(bytes);
  else {
    const lines = [];
    let size = 0;
    for (let i = 0; size < bytes; i++) {
      const line = "2026-12-18 01:" + String(i % 60).padStart(2, "0") + ":" + String((i * 7) % 60).padStart(2, "0") +
        " INFO worker-" + (i % 9) + " handled request " + (100000 + i) + " in " + ((i * 37) % 999) + " ms\\n";
      lines.push(line);
      size += line.length;
    }
    text = lines.join("").slice(0, bytes);
  }`;

/** Puts a text of `bytes` bytes on the system clipboard by the engine's own copy. */
export async function copyText(app, bytes, { word = false } = {}) {
  // The window's first copy of a large text can leave the clipboard empty under Xvfb: it is copied again.
  for (let attempt = 0; attempt < 5; attempt++) {
    await copyOnce(app, bytes, word);
    if ((await clipboardLength(app)) === bytes) return;
  }
  throw new Error(`the clipboard never held the ${bytes} bytes copied`);
}

async function copyOnce(app, bytes, word) {
  await inPage(
    app.driver,
    `${makeText}
     document.getElementById("clip-source")?.remove();
     const source = document.createElement("pre");
     source.id = "clip-source";
     source.style.cssText = "position:fixed;left:0;top:0;width:40px;height:20px;overflow:hidden;margin:0;opacity:0.01";
     source.textContent = text;
     document.body.append(source);
     document.activeElement?.blur();
     const range = document.createRange();
     range.selectNodeContents(source);
     getSelection().removeAllRanges();
     getSelection().addRange(range);
     window.__copied = false;
     document.addEventListener("copy", () => (window.__copied = true), { once: true });`,
    bytes,
    word,
  );
  pressKeys(app, "ctrl+c");
  // The key reaches the page in its own time.
  if (!(await pollInPage(app.driver, 1200, `return window.__copied;`))) throw new Error("the text was never copied");
  await inPage(app.driver, `document.getElementById("clip-source").remove(); getSelection().removeAllRanges();`);
}

/** The length of the clipboard's text, read by a paste into a scratch field that takes nothing. */
async function clipboardLength(app) {
  await inPage(
    app.driver,
    `const check = document.createElement("textarea");
     check.id = "clip-check";
     check.style.cssText = "position:fixed;left:0;top:0;width:40px;height:20px;opacity:0.01";
     document.body.append(check);
     window.__clipLength = undefined;
     check.addEventListener("paste", (event) => {
       window.__clipLength = event.clipboardData.getData("text/plain").length;
       event.preventDefault();
     });
     check.focus();`,
  );
  pressKeys(app, "ctrl+v");
  const read = await pollInPage(
    app.driver,
    1200,
    `return window.__clipLength === undefined ? null : { length: window.__clipLength };`,
  );
  await inPage(app.driver, `document.getElementById("clip-check").remove();`);
  if (!read) throw new Error("the clipboard was never pasted");
  return read.length;
}

/** Page source that installs the timing probe on the composer's field: each paste, key and Enter is timed from its
 * event to the second frame after it (the frame that drew its result). */
const installProbe = `
  const field = document.querySelector("[data-testid=composer-field]");
  const probe = (window.__pasteProbe = { pastes: [], keys: [], sends: [] });
  const framed = (start, list) =>
    requestAnimationFrame(() => requestAnimationFrame(() => list.push(performance.now() - start)));
  field.addEventListener("paste", (event) => framed(event.timeStamp, probe.pastes));
  field.addEventListener("input", (event) => {
    if (event.inputType === "insertText") framed(event.timeStamp, probe.keys);
  });
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey) return;
    const start = event.timeStamp;
    const wait = () => (field.value === "" ? framed(start, probe.sends) : requestAnimationFrame(wait));
    requestAnimationFrame(wait);
  }, true);`;

export async function probeComposer(app) {
  await inPage(app.driver, installProbe);
}

/** The probe's figures so far. */
export function probed(app) {
  return inPage(app.driver, `return window.__pasteProbe;`);
}

/** Focuses the composer with the caret at its end and pastes the clipboard with a real Ctrl+V; resolves once the
 * paste's frame was drawn, with the probe's time for it. */
export async function pasteIntoComposer(app) {
  const before = await inPage(
    app.driver,
    `const field = document.querySelector("[data-testid=composer-field]");
     field.focus();
     field.selectionStart = field.selectionEnd = field.value.length;
     return window.__pasteProbe.pastes.length;`,
  );
  pressKeys(app, "ctrl+v");
  const time = await pollInPage(
    app.driver,
    1200,
    `const times = window.__pasteProbe.pastes;
     return times.length > args[0] ? times.at(-1) : null;`,
    before,
  );
  if (time === null) throw new Error("the paste was never drawn");
  return time;
}

/** Types `text` into the composer a key at a time, each once the one before was drawn (keys typed meanwhile would
 * share its frame); resolves with their times. */
export async function typeKeys(app, text) {
  const field = await app.driver.findElement({ css: "[data-testid=composer-field]" });
  const times = [];
  for (const key of text) {
    const before = (await probed(app)).keys.length;
    await field.sendKeys(key);
    const time = await pollInPage(
      app.driver,
      1200,
      `const keys = window.__pasteProbe.keys;
       return keys.length > args[0] ? { time: keys.at(-1) } : null;`,
      before,
    );
    if (time === null) throw new Error("a key was never drawn");
    times.push(time.time);
  }
  return times;
}

/** Presses Enter in the composer; resolves once the field was emptied and drawn so, with the time it took. */
export async function sendDraft(app) {
  const before = (await probed(app)).sends.length;
  const field = await app.driver.findElement({ css: "[data-testid=composer-field]" });
  await field.sendKeys("\uE007");
  const time = await pollInPage(
    app.driver,
    2400,
    `const sends = window.__pasteProbe.sends;
     return sends.length > args[0] ? sends.at(-1) : null;`,
    before,
  );
  if (time === null) throw new Error("the draft was never sent");
  return time;
}

/** The composer's draft length and the message it shows, if any. */
export function composerState(app) {
  return inPage(
    app.driver,
    `return {
       length: document.querySelector("[data-testid=composer-field]").value.length,
       alert: document.querySelector(".composer-error")?.textContent ?? "",
     };`,
  );
}
