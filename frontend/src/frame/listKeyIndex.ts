/** The next index in a list of `count` for "Home", "End", "ArrowDown" and "ArrowUp"; undefined otherwise. */
export function listKeyIndex(index: number, count: number, key: string): number | undefined {
  if (count < 1) return undefined;
  switch (key) {
    case "Home":
      return 0;
    case "End":
      return count - 1;
    case "ArrowDown":
      return (index + 1) % count;
    case "ArrowUp":
      return (index - 1 + count) % count;
    default:
      return undefined;
  }
}
