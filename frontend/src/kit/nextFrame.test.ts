import { afterEach, describe, expect, it, vi } from "vitest";
import { pacedFrames } from "./nextFrame";

/** A paced clock on frames and tasks under the test's control; `frame` draws a frame at a time, `runTasks` runs
 * the tasks posted after it. */
function pacedClock() {
  vi.useFakeTimers();
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal("cancelAnimationFrame", () => {});
  let time = 0;
  const tasks: (() => void)[] = [];
  const schedule = pacedFrames(
    33,
    () => time,
    (task) => {
      tasks.push(task);
      return () => tasks.splice(tasks.indexOf(task), 1);
    },
  );
  const frame = (at: number) => {
    time = at;
    frames.splice(0).forEach((callback) => callback(at));
  };
  const runTasks = () => tasks.splice(0).forEach((task) => task());
  return { schedule, frames, tasks, frame, runTasks, now: () => time };
}

describe("pacedFrames", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("runs callbacks in frames at least the interval apart, a frame a little early counting", () => {
    const clock = pacedClock();
    const { schedule, now: time } = clock;
    const ran: number[] = [];
    const frame = (at: number) => {
      clock.frame(at);
      clock.runTasks();
    };
    schedule(() => ran.push(time()));
    frame(0);
    schedule(() => ran.push(time()));
    frame(16.7);
    frame(31.5); // rounds within the slack
    schedule(() => ran.push(time()));
    frame(48);
    frame(64.6);
    expect(ran).toEqual([0, 31.5, 64.6]);

    // A cancelled callback never runs.
    const cancel = schedule(() => ran.push(-1));
    frame(80);
    cancel();
    frame(120);
    expect(ran).toEqual([0, 31.5, 64.6]);

    // Callbacks due in one frame run together, whenever each was scheduled; one scheduled as they run waits.
    const together: string[] = [];
    schedule(() => together.push("text"));
    frame(130);
    schedule(() => together.push(`text at ${time()}`));
    frame(150);
    schedule(() => {
      together.push(`trees at ${time()}`);
      schedule(() => together.push(`next at ${time()}`));
    });
    const dropped = schedule(() => together.push("dropped"));
    dropped();
    frame(163.3);
    frame(180);
    frame(196.6);
    expect(together).toEqual(["text", "text at 163.3", "trees at 163.3", "next at 196.6"]);
  });

  it("runs them in a task after the frame, with what is scheduled before it, unless cancelled", () => {
    const { schedule, frames, tasks, frame, runTasks } = pacedClock();
    const ran: string[] = [];
    schedule(() => ran.push("text"));
    frame(0);
    expect(ran).toEqual([]);
    schedule(() => ran.push("trees"));
    runTasks();
    expect(ran).toEqual(["text", "trees"]);
    expect(frames).toHaveLength(0);

    // Cancelled between the frame and its task: the task goes too.
    const cancel = schedule(() => ran.push("cancelled"));
    frame(40);
    expect(tasks).toHaveLength(1);
    cancel();
    expect(tasks).toHaveLength(0);
    expect(ran).toEqual(["text", "trees"]);
  });
});
