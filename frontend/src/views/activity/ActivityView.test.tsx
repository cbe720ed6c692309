import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { ActivityRecord } from "../../client/records";
import { ActivityView } from "./ActivityView";

const record = (id: string, kind: ActivityRecord["kind"], title: string): ActivityRecord => ({
  id,
  kind,
  title,
  detail: `${title} detail`,
  createdAt: Date.parse("2026-03-01T15:00:00Z"),
});

describe("ActivityView", () => {
  it.each<[string, ActivityRecord[], string[]]>([
    ["empty", [], []],
    ["only tool records", [record("t", "tool", "Ran a tool")], []],
    [
      "records other than tool, in the given order",
      [
        record("1", "error", "Conversation failed"),
        record("2", "tool", "Ran a tool"),
        record("3", "agent", "Started conversation"),
      ],
      ["Conversation failed", "Started conversation"],
    ],
  ])("%s", (_name, activity, titles) => {
    render(<ActivityView activity={activity} />);
    expect(screen.queryAllByRole("listitem").map((item) => item.querySelector("strong")?.textContent)).toEqual(titles);
    if (titles.length === 0) {
      expect(screen.getByText("No activity yet")).toBeInTheDocument();
      expect(screen.getByText("Completed work will appear here.")).toBeInTheDocument();
    } else {
      expect(screen.getAllByText(new Date(Date.parse("2026-03-01T15:00:00Z")).toLocaleString())).toHaveLength(
        titles.length,
      );
    }
  });

  it.each<[string, unknown]>([
    ["a text", "yesterday"],
    ["a number out of range", 9e15],
    ["missing", undefined],
    ["null", null],
  ])("shows a stored record whose time is %s without a time", (_name, createdAt) => {
    const stored = { ...record("1", "agent", "Started conversation"), createdAt } as ActivityRecord;
    render(<ActivityView activity={[stored, record("2", "error", "Conversation failed")]} />);
    const rows = screen.getAllByRole("listitem");
    expect(rows.map((row) => row.querySelector("strong")?.textContent)).toEqual([
      "Started conversation",
      "Conversation failed",
    ]);
    expect(rows[0]!.querySelector("time")).toBeNull();
    expect(rows[1]!.querySelector("time")?.getAttribute("dateTime")).toBe("2026-03-01T15:00:00.000Z");
  });
});
