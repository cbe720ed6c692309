// Injected at document start into the page's top frame. Defines window.__IPC__, the page's only way to the
// application. Messages are JSON text; the application answers with an envelope {ok, value} or {ok, error},
// so a failed command rejects with the plain error text.
(() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brisal;
  if (!channel || window.__IPC__) return;

  // event name -> Map(id -> handler)
  const handlers = new Map();
  let nextId = 1;

  // JSON.stringify writes a lone surrogate as a \udXXX escape (a pair stays as it is); the application reads
  // UTF-8, so each becomes U+FFFD. An escape counts only after an even run of backslashes.
  const LONE_SURROGATE = /(?<!\\)((?:\\\\)*)\\ud[89a-f][0-9a-f]{2}/g;
  const wellFormed = (text) => (text.includes("\\ud") ? text.replace(LONE_SURROGATE, "$1\\ufffd") : text);

  const failure = (error) => Promise.reject(String(error && error.message ? error.message : error));

  function invoke(cmd, args = {}) {
    let message;
    try {
      message = wellFormed(JSON.stringify({ cmd: String(cmd), args }));
    } catch (error) {
      return failure(error);
    }
    return post(message);
  }

  // `argsJson` is the arguments object already written as JSON text, so that a large document is not written
  // again as part of the message. The application reads the message as JSON and rejects anything else.
  function invokeJson(cmd, argsJson) {
    if (typeof argsJson !== "string") return failure("the arguments must be JSON text");
    return post(wellFormed('{"cmd":' + JSON.stringify(String(cmd)) + ',"args":' + argsJson + "}"));
  }

  function post(message) {
    return channel.postMessage(message).then(
      (reply) => {
        const envelope = JSON.parse(reply);
        if (envelope.ok) return envelope.value;
        throw envelope.error;
      },
      (error) => {
        throw String(error && error.message ? error.message : error);
      },
    );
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
  // JSON text of [name, payload] pairs (data, never script source).
  function emit(events) {
    for (const [event, value] of JSON.parse(events)) {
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

  Object.defineProperty(window, "__IPC__", {
    value: Object.freeze({ invoke, invokeJson, listen, unlisten, __emit: emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
