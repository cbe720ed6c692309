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

/** The length of `text` in UTF-8, a lone surrogate counted as the replacement character the application writes. */
export function utf8Length(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) continue;
    if (unit < 0x800) bytes += 1;
    else if (isHighSurrogate(unit) && isLowSurrogate(text.charCodeAt(i + 1))) {
      bytes += 2;
      i++;
    } else bytes += 2;
  }
  return bytes;
}
