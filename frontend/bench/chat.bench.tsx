// Measures the chat view in jsdom and prints the figures; nothing here asserts a time.
import { act, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { it } from "vitest";
import { FakeTransport } from "../src/bridge/fakeTransport";
import { setTransport } from "../src/bridge/transport";
import { ChatView } from "../src/chat/ChatView";
import type { Conversation, ConversationMessage, RuntimeStatus } from "../src/client/records";

const RUNTIMES: RuntimeStatus[] = [
  { id: "brisal", label: "Brisal", installed: true, authenticated: true, version: "1", canSign: true },
  { id: "claude", label: "Claude", installed: true, authenticated: true, version: "1" },
];

const PIECES = [
  "## Portfolio summary\n\n",
  "Your wallets hold **1,245.50 USDC** across two chains, with a small amount of SOL for fees. ",
  "Nothing moved since yesterday.\n\n",
  "- Solana: 1,000.00 USDC and 0.42 SOL\n- Base: 245.50 USDC\n- Card balance: $12.00\n\n",
  "| Asset | Chain | Amount |\n|---|---|---|\n| USDC | Solana | 1,000.00 |\n| USDC | Base | 245.50 |\n\n",
  "```json\n{ \"wallet\": \"main\", \"chains\": [\"solana\", \"base\"], \"total\": 1245.5 }\n```\n\n",
  "See [the explorer](https://example.com/address/abc) for details, or ask me to prepare a swap.\n\n",
];

/** A Markdown answer of `bytes` characters, cut into `count` equal deltas. */
function answerDeltas(bytes: number, count: number): string[] {
  let text = "";
  for (let i = 0; text.length < bytes; i++) text += PIECES[i % PIECES.length];
  text = text.slice(0, bytes);
  const size = bytes / count;
  return Array.from({ length: count }, (_, i) => text.slice(i * size, (i + 1) * size));
}

const conversation = (messages: ConversationMessage[]): Conversation => ({
  id: "bench",
  title: "Bench",
  backend: "claude",
  messages,
  updatedAt: 0,
});

function View({ messages, running }: { messages: ConversationMessage[]; running: boolean }) {
  const [draft, setDraft] = useState("");
  const [attachments, setAttachments] = useState<never[]>([]);
  return (
    <ChatView
      conversation={conversation(messages)}
      schedule={null}
      openSchedule={() => {}}
      setEffort={() => {}}
      draft={draft}
      setDraft={setDraft}
      attachments={attachments}
      setAttachments={setAttachments as never}
      onSend={async () => true}
      isRunning={running}
      stop={() => {}}
      runtimes={RUNTIMES}
      onSignIn={() => {}}
      queued={[]}
      removeQueued={() => {}}
      moveQueued={() => {}}
    />
  );
}

setTransport(new FakeTransport().answer("list_skills", () => []));

async function stream(deltas: string[]): Promise<number[]> {
  const user: ConversationMessage = { id: "u", role: "user", text: "Show my portfolio", status: "complete" };
  let assistant: ConversationMessage = { id: "a", role: "assistant", text: "", status: "streaming" };
  const view = render(<View messages={[user, assistant]} running />);
  await act(async () => {
    await import("../src/markdown/MarkdownMessage");
  });
  const costs: number[] = [];
  for (const delta of deltas) {
    assistant = { ...assistant, text: assistant.text + delta };
    const start = performance.now();
    act(() => view.rerender(<View messages={[user, assistant]} running />));
    costs.push(performance.now() - start);
  }
  view.unmount();
  return costs;
}

const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);

it("streams a 200 KB answer in 2,000 deltas", async () => {
  await stream(answerDeltas(20_000, 200)); // warm-up
  const costs = await stream(answerDeltas(200_000, 2_000));
  const first = sum(costs.slice(0, 100));
  const last = sum(costs.slice(-100));
  console.log(
    `streaming: total ${sum(costs).toFixed(0)} ms; first 100 deltas ${first.toFixed(1)} ms, last 100 ${last.toFixed(1)} ms, ratio ${(last / first).toFixed(2)}`,
  );
});

it("types in the composer of a conversation of 1,000 messages", async () => {
  const messages: ConversationMessage[] = Array.from({ length: 1_000 }, (_, i) =>
    i % 2 === 0
      ? { id: `m${i}`, role: "user", text: `Question ${i}: how are my balances?`, status: "complete" }
      : { id: `m${i}`, role: "assistant", text: PIECES.slice(0, 4).join(""), status: "complete" },
  );
  const view = render(<View messages={messages} running={false} />);
  await act(async () => {
    await import("../src/markdown/MarkdownMessage");
    await new Promise((resolve) => setTimeout(resolve, 50));
  });
  const field = view.getByLabelText("Message Brisal");
  const costs: number[] = [];
  let text = "";
  for (let i = 0; i < 120; i++) {
    text += "abcdefghij"[i % 10];
    const start = performance.now();
    act(() => {
      fireEvent.change(field, { target: { value: text } });
    });
    costs.push(performance.now() - start);
  }
  const measured = costs.slice(20).sort((a, b) => a - b);
  const mean = sum(measured) / measured.length;
  const p95 = measured[Math.floor(measured.length * 0.95)]!;
  console.log(`keystroke with 1,000 messages: mean ${mean.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms`);
  view.unmount();
});
