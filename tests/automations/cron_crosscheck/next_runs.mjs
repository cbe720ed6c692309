// Reads [{expression, zone, after}] as JSON from the file named by the first argument and writes, for each,
// the library's first run strictly after `after` (ISO text in UTC, or null when it has none) as a JSON array.
// With --time it also writes the milliseconds spent computing to standard error.
import { readFileSync } from "node:fs";
import { CronExpressionParser } from "cron-parser";

const cases = JSON.parse(readFileSync(process.argv[2], "utf8"));
const started = performance.now();
const out = cases.map(({ expression, zone, after }) => {
  try {
    const it = CronExpressionParser.parse(expression, { currentDate: new Date(after), tz: zone });
    return it.next().toISOString();
  } catch {
    return null;
  }
});
if (process.argv.includes("--time")) process.stderr.write(`${(performance.now() - started).toFixed(1)}\n`);
process.stdout.write(JSON.stringify(out));
