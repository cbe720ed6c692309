// Whether a scrolled box shows its end, the one rule for the chat list and the answers in it.

/** Within this many pixels of its end (beyond its bottom padding) a box counts as being at its end. */
const END_SLACK = 8;

/** The box's bottom padding: scrolling the last element into view leaves it below. */
export const bottomPadding = (box: Element) => parseFloat(getComputedStyle(box).paddingBottom) || 0;

export const isAtEnd = (box: Element, padding: number) =>
  box.scrollHeight - box.scrollTop - box.clientHeight <= padding + END_SLACK;
