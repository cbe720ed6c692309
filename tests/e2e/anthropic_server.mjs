// A loopback model server speaking the Anthropic Messages API (streamed and plain), for running the real
// `claude` program offline. Each request to /v1/messages is recorded and answered by the test's `reply`
// function, which returns one of:
//   { text: "…", chunks?: n, delayMs?: n }   a text answer, split into `chunks` deltas `delayMs` apart
//   { tool: { name, input, id? } }           one tool call (stop reason "tool_use")
//   { tools: [{ name, input, id? }, …] }     several tool calls in one answer
//   { status: 500, error: { type, message } } an error answer
// Requests that are not the conversation's own (no tools offered) get a short text answer unless `reply`
// handles them too.
import http from "node:http";

function sse(response, event, data) {
  response.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Splits `text` into at most `count` pieces on code point boundaries.
function pieces(text, count) {
  const points = Array.from(text);
  const size = Math.max(1, Math.ceil(points.length / Math.max(1, count)));
  const out = [];
  for (let i = 0; i < points.length; i += size) out.push(points.slice(i, i + size).join(""));
  return out.length ? out : [""];
}

function usage() {
  return {
    input_tokens: 10,
    output_tokens: 1,
    cache_creation_input_tokens: 0,
    cache_read_input_tokens: 0,
  };
}

// The tool calls of an answer, each with its id.
function toolsOf(answer, id) {
  const tools = answer.tools ?? (answer.tool ? [answer.tool] : []);
  return tools.map((tool, index) => ({
    id: tool.id ?? `toolu_${id}_${index}`,
    name: tool.name,
    input: tool.input,
  }));
}

async function streamAnswer(response, body, answer, id, closed) {
  response.writeHead(200, {
    "content-type": "text/event-stream",
    "cache-control": "no-cache",
    "request-id": `req_${id}`,
  });
  sse(response, "message_start", {
    type: "message_start",
    message: {
      id: `msg_${id}`,
      type: "message",
      role: "assistant",
      model: body.model ?? "claude-test",
      content: [],
      stop_reason: null,
      stop_sequence: null,
      usage: usage(),
    },
  });
  let stopReason = "end_turn";
  const tools = toolsOf(answer, id);
  if (tools.length > 0) {
    stopReason = "tool_use";
    tools.forEach((tool, index) => {
      sse(response, "content_block_start", {
        type: "content_block_start",
        index,
        content_block: { type: "tool_use", id: tool.id, name: tool.name, input: {} },
      });
      sse(response, "content_block_delta", {
        type: "content_block_delta",
        index,
        delta: { type: "input_json_delta", partial_json: JSON.stringify(tool.input) },
      });
      sse(response, "content_block_stop", { type: "content_block_stop", index });
    });
  } else {
    sse(response, "content_block_start", {
      type: "content_block_start",
      index: 0,
      content_block: { type: "text", text: "" },
    });
    for (const piece of pieces(answer.text ?? "", answer.chunks ?? 1)) {
      if (closed()) return;
      sse(response, "content_block_delta", {
        type: "content_block_delta",
        index: 0,
        delta: { type: "text_delta", text: piece },
      });
      if (answer.delayMs) await sleep(answer.delayMs);
    }
    sse(response, "content_block_stop", { type: "content_block_stop", index: 0 });
  }
  sse(response, "message_delta", {
    type: "message_delta",
    delta: { stop_reason: stopReason, stop_sequence: null },
    usage: { output_tokens: 5 },
  });
  sse(response, "message_stop", { type: "message_stop" });
  response.end();
}

function plainAnswer(response, body, answer, id) {
  const tools = toolsOf(answer, id);
  const content = tools.length
    ? tools.map((tool) => ({ type: "tool_use", ...tool }))
    : [{ type: "text", text: answer.text ?? "" }];
  response.writeHead(200, { "content-type": "application/json", "request-id": `req_${id}` });
  response.end(
    JSON.stringify({
      id: `msg_${id}`,
      type: "message",
      role: "assistant",
      model: body.model ?? "claude-test",
      content,
      stop_reason: tools.length ? "tool_use" : "end_turn",
      stop_sequence: null,
      usage: usage(),
    }),
  );
}

// Whether `request` is a turn of the conversation itself (the program offers its tools there), not a side
// request such as a title.
export function isConversationRequest(request) {
  return Array.isArray(request.body?.tools) && request.body.tools.length > 0;
}

// The text of the last user message of a request (its tool results included).
export function lastUserText(request) {
  const messages = request.body?.messages ?? [];
  const last = messages[messages.length - 1];
  if (!last) return "";
  if (typeof last.content === "string") return last.content;
  return (last.content ?? [])
    .map((block) => {
      if (block.type === "text") return block.text;
      if (block.type === "tool_result") {
        if (typeof block.content === "string") return block.content;
        return (block.content ?? []).map((part) => part.text ?? "").join("");
      }
      return "";
    })
    .join("\n");
}

export async function startAnthropicServer(reply) {
  const requests = [];
  let next = 0;
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", async () => {
      const raw = Buffer.concat(chunks).toString("utf8");
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {}
      const id = ++next;
      const record = { method: request.method, url: request.url, headers: request.headers, raw, body };
      requests.push(record);
      const url = new URL(request.url, "http://localhost");
      let closed = false;
      response.on("close", () => {
        closed = true;
      });
      if (request.method !== "POST" || url.pathname !== "/v1/messages") {
        response.writeHead(404, { "content-type": "application/json" });
        response.end(JSON.stringify({ type: "error", error: { type: "not_found_error", message: "Not found" } }));
        return;
      }
      let answer;
      try {
        answer = (await reply(record, requests)) ?? null;
      } catch (error) {
        answer = { status: 500, error: { type: "api_error", message: String(error) } };
      }
      if (!answer) answer = { text: "ok" };
      if (answer.status) {
        response.writeHead(answer.status, {
          "content-type": "application/json",
          "request-id": `req_${id}`,
          ...answer.headers,
        });
        response.end(JSON.stringify({ type: "error", error: answer.error ?? { type: "api_error", message: "error" } }));
        return;
      }
      if (body?.stream) await streamAnswer(response, body, answer, id, () => closed);
      else plainAnswer(response, body ?? {}, answer, id);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    conversationRequests: () => requests.filter(isConversationRequest),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
