// Lengths and cuts on the page count UTF-16 code units. A cut never leaves half of a surrogate pair behind:
// such a lone surrogate would make the JSON sent to the backend invalid.

export const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
export const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/** The first `units` code units of `text`, one fewer when the cut would split a surrogate pair. */
export function cutUnits(text: string, units: number): string {
  if (text.length <= units) return text;
  if (units <= 0) return "";
  const end = isHighSurrogate(text.charCodeAt(units - 1)) && isLowSurrogate(text.charCodeAt(units)) ? units - 1 : units;
  return text.slice(0, end);
}

/** The last `units` code units of `text`, one fewer when the cut would split a surrogate pair. */
export function keepLastUnits(text: string, units: number): string {
  if (text.length <= units) return text;
  if (units <= 0) return "";
  const start = text.length - units;
  const from =
    isLowSurrogate(text.charCodeAt(start)) && isHighSurrogate(text.charCodeAt(start - 1)) ? start + 1 : start;
  return text.slice(from);
}
