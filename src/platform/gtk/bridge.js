// Injected at document start into the page's top frame. Defines window.__IPC__, the page's only way to the
// application. A message is JSON text under a call number; the application answers through `__emit`, in order
// with its events, with an envelope {ok, value} or {ok, error}, so a failed command rejects with the plain
// error text; a long list comes as envelopes {ok, part} before the last.
(() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brisal;
  if (!channel || window.__IPC__) return;

  // event name -> Map(id -> handler)
  const handlers = new Map();
  let nextId = 1;
  // call number -> {resolve, reject} of a message not answered yet
  const calls = new Map();
  let nextCall = 1;

  // JSON.stringify writes a lone surrogate as a \udXXX escape (a pair stays as it is); the application reads
  // UTF-8, so each becomes U+FFFD. An escape counts only after an even run of backslashes.
  const LONE_SURROGATE = /(?<!\\)((?:\\\\)*)\\ud[89a-f][0-9a-f]{2}/g;
  const wellFormed = (text) => (text.includes("\\ud") ? text.replace(LONE_SURROGATE, "$1\\ufffd") : text);

  // The cores the application may run on: the application writes the number in place of the mark.
  const cores = Number("{{usable-cores}}") || 0;

  const failure = (error) => Promise.reject(String(error && error.message ? error.message : error));

  function invoke(cmd, args = {}) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args });
    } catch (error) {
      return failure(error);
    }
    return send(message);
  }

  // `argsJson` is the arguments object already written as JSON text, so that a large document is not written
  // again as part of the message. The application reads the message as JSON and rejects anything else.
  function invokeJson(cmd, argsJson) {
    if (typeof argsJson !== "string") return failure("the arguments must be JSON text");
    return send('{"cmd":' + JSON.stringify(String(cmd)) + ',"args":' + argsJson + "}");
  }

  // A long message goes in parts of at most PART characters, each posted once the application took the one
  // before, so that handing it over never holds the page for long.
  const PART = 256 * 1024;
  let nextLong = 1;

  // Where the part from `start` ends: a cut leaves every escape whole (the longest, \uXXXX, has six
  // characters) with the run of backslashes before it, and every surrogate pair. `start` never falls inside a
  // run, so a cut at an even distance into a run longer than a part keeps the escapes after it as they were.
  function partEnd(text, start) {
    let end = start + PART;
    if (end >= text.length) return text.length;
    const backslash = text.lastIndexOf("\\", end - 1);
    if (backslash >= end - 5) {
      let run = backslash;
      while (run > start && text.charCodeAt(run - 1) === 0x5c) run--;
      end = run > start ? run : start + ((backslash - start) & ~1);
    }
    const code = text.charCodeAt(end - 1);
    return code >= 0xd800 && code <= 0xdbff ? end - 1 : end;
  }

  async function send(message) {
    if (message.length <= PART) return post({ text: wellFormed(message) });
    const id = nextLong++;
    for (let start = 0; ; ) {
      const end = partEnd(message, start);
      const more = end < message.length;
      const value = await post({ part: id, more, text: wellFormed(message.slice(start, end)) });
      if (!more) return value;
      start = end;
    }
  }

  function post(message) {
    const call = nextCall++;
    return new Promise((resolve, reject) => {
      calls.set(call, { resolve, reject });
      try {
        channel.postMessage({ call, ...message });
      } catch (error) {
        calls.delete(call);
        reject(String(error && error.message ? error.message : error));
      }
    });
  }

  function listen(event, handler) {
    const id = nextId++;
    let forEvent = handlers.get(event);
    if (!forEvent) handlers.set(event, (forEvent = new Map()));
    forEvent.set(id, handler);
    return invoke("plugin:event|listen", { event, handler: id }).then(
      () => id,
      (error) => {
        forEvent.delete(id);
        throw error;
      },
    );
  }

  function unlisten(event, id) {
    const forEvent = handlers.get(event);
    if (forEvent) {
      forEvent.delete(id);
      if (forEvent.size === 0) handlers.delete(event);
    }
    return invoke("plugin:event|unlisten", { event, eventId: id }).then(() => undefined);
  }

  // Called by the application with the events gathered since its last call, in the order emitted, as the
  // JSON text of [name, payload] pairs (data, never script source); an answer is the pair [call, envelope].
  function emit(events) {
    for (const [event, value] of JSON.parse(events)) {
      if (typeof event === "number") {
        const call = calls.get(event);
        if (!call) continue;
        // A long list comes in parts, each in a call of its own; the last settles with the whole list.
        if (value.ok && Array.isArray(value.part)) {
          call.parts = call.parts || [];
          for (const item of value.part) call.parts.push(item);
          continue;
        }
        calls.delete(event);
        if (value.ok && call.parts && Array.isArray(value.value)) {
          for (const item of value.value) call.parts.push(item);
          call.resolve(call.parts);
        } else if (value.ok) call.resolve(value.value);
        else call.reject(value.error);
        continue;
      }
      const forEvent = handlers.get(event);
      if (!forEvent) continue;
      for (const handler of Array.from(forEvent.values())) {
        try {
          handler(value);
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  // Called by the application before it quits: runs the handlers of "quit-requested" and settles once what each
  // returned has settled, so that what they write reaches the application first. The application bounds the wait.
  function quitting() {
    const forEvent = handlers.get("quit-requested");
    const pending = Array.from(forEvent ? forEvent.values() : [], (handler) => {
      try {
        return handler(null);
      } catch (error) {
        console.error(error);
        return undefined;
      }
    });
    return Promise.allSettled(pending).then(() => true);
  }

  Object.defineProperty(window, "__IPC__", {
    value: Object.freeze({ invoke, invokeJson, listen, unlisten, cores, __emit: emit, __quitting: quitting }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
