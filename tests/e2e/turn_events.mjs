// Chat turns driven through the page's bridge: the agents' events recorded in the page, a turn started without
// waiting for it, and its outcome with the number of its events that came before the reply (texts joined).

/** Page source that records every "agent-event" in `window.__turnEvents`; `window.__eventsOf(turnId)` gives those
 * of one turn with consecutive texts joined, as the page shows them (the shell joins texts that wait together). */
export const recordTurnEvents = `
  window.__turnEvents = [];
  window.__turnListener = await window.__IPC__.listen("agent-event", (payload) => window.__turnEvents.push(payload));
  window.__eventsOf = (turnId) => {
    const events = [];
    for (const event of window.__turnEvents.filter((e) => e.turnId === turnId)) {
      const last = events.at(-1);
      const text = (e) => e.kind === "text" && Object.keys(e).length === 3;
      if (last && text(last) && text(event)) events[events.length - 1] = { ...last, text: last.text + event.text };
      else events.push(event);
    }
    return events;
  };`;

/** Page source that starts a turn (`args`: turnId, prompt) of `backend` in a new conversation. */
export const startTurn = (backend) => `
  const [turnId, prompt] = args;
  window.__outcomes = window.__outcomes || {};
  window.__outcomes[turnId] = window.__IPC__
    .invoke("start_agent_turn", {
      input: { turnId, conversationId: crypto.randomUUID(), backend: "${backend}", prompt, attachments: [] },
    })
    .then(
      (value) => ({ value, eventsBefore: window.__eventsOf(turnId).length }),
      (error) => ({ error, eventsBefore: window.__eventsOf(turnId).length }),
    );`;

/** Page source that resolves to the outcome of turn `args[0]`. */
export const settleTurn = `const [turnId] = args; return await window.__outcomes[turnId];`;

/** Page source that returns the recorded events of turn `args[0]`, consecutive texts joined. */
export const turnEventsOf = `const [turnId] = args; return window.__eventsOf(turnId);`;
