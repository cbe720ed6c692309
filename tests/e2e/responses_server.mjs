// A loopback model server speaking the Responses streaming API, for the real `codex` program: each POST to
// /v1/responses takes the next reply from a queue and records the request body. Replies:
//   { text, chunks? }                       a streamed answer, the text cut into `chunks` deltas
//   { call: { cmd } }                       a shell command through the program's exec_command tool
//   { call: { name, arguments } }           any other tool call
//   { calls: [call, ...] }                  several calls in one answer (each may name its `callId`)
//   { status, body? }                       an HTTP error
//   { hang: true, text? }                   streams `text` (if any) then holds the stream open until closed
//   { after: promise, ...reply }            the reply, once `promise` has settled (the stream begins at once)
// With an empty queue the server answers "done".
import { createServer } from "node:http";

function sse(response, type, payload) {
  response.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...payload })}\n\n`);
}

let counter = 0;
const nextId = (prefix) => `${prefix}_${++counter}`;

function usage() {
  return {
    input_tokens: 10,
    input_tokens_details: { cached_tokens: 0 },
    output_tokens: 5,
    output_tokens_details: { reasoning_tokens: 0 },
    total_tokens: 15,
  };
}

function streamText(response, text, chunks = 1) {
  const id = nextId("msg");
  sse(response, "response.output_item.added", {
    output_index: 0,
    item: { type: "message", id, role: "assistant", status: "in_progress", content: [] },
  });
  const points = [...text];
  const size = Math.max(1, Math.ceil(points.length / chunks));
  for (let i = 0; i < points.length; i += size) {
    sse(response, "response.output_text.delta", {
      item_id: id,
      output_index: 0,
      content_index: 0,
      delta: points.slice(i, i + size).join(""),
    });
  }
  sse(response, "response.output_item.done", {
    output_index: 0,
    item: {
      type: "message",
      id,
      role: "assistant",
      status: "completed",
      content: [{ type: "output_text", text, annotations: [] }],
    },
  });
}

function begin(response, responseId) {
  response.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
  sse(response, "response.created", { response: { id: responseId, status: "in_progress" } });
}

function complete(response, responseId) {
  sse(response, "response.completed", { response: { id: responseId, status: "completed", usage: usage() } });
  response.end();
}

/** Starts the server on 127.0.0.1; resolves to { url, requests, replies, push(...), close() }. */
export async function startResponsesServer() {
  const replies = [];
  const requests = [];
  const open = new Set();
  const server = createServer((request, response) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      requests.push({ method: request.method, url: request.url, headers: request.headers, body });
      if (request.method !== "POST" || !request.url.endsWith("/responses")) {
        response.writeHead(404, { "content-type": "application/json" });
        response.end(JSON.stringify({ error: { message: "not found", type: "invalid_request_error" } }));
        return;
      }
      const reply = replies.shift() ?? { text: "done" };
      if (reply.status) {
        response.writeHead(reply.status, { "content-type": "application/json" });
        response.end(
          JSON.stringify(reply.body ?? { error: { message: `status ${reply.status}`, type: "server_error" } }),
        );
        return;
      }
      const responseId = nextId("resp");
      begin(response, responseId);
      if (reply.after) {
        reply.after.then(() => answer(response, responseId, reply));
        return;
      }
      answer(response, responseId, reply);
    });
  });
  const answer = (response, responseId, reply) => {
    if (reply.hang) {
      open.add(response);
      response.on("close", () => open.delete(response));
      if (reply.text) streamText(response, reply.text);
      return;
    }
    if (reply.call || reply.calls) {
      (reply.calls ?? [reply.call]).forEach((call, index) => {
        const item = {
          type: "function_call",
          id: nextId("fc"),
          call_id: call.callId ?? nextId("call"),
          name: call.name ?? "exec_command",
          arguments: JSON.stringify(call.arguments ?? { cmd: call.cmd }),
          status: "completed",
        };
        sse(response, "response.output_item.added", { output_index: index, item: { ...item, arguments: "" } });
        sse(response, "response.output_item.done", { output_index: index, item });
      });
    } else {
      streamText(response, reply.text ?? "", reply.chunks);
    }
    complete(response, responseId);
  };
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/v1`,
    requests,
    replies,
    push: (...items) => replies.push(...items),
    /** The bodies of the POSTs to /responses so far. */
    modelRequests: () => requests.filter((r) => r.method === "POST" && r.url.endsWith("/responses")),
    async close() {
      for (const response of open) response.destroy();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
