// Reads [{expression, zone, after}] as JSON on standard input and writes, for each, the library's first run
// strictly after `after` (ISO text in UTC, or null when it has none) as a JSON array. With --time it also
// writes the milliseconds spent computing to standard error.
import { CronExpressionParser } from "cron-parser";

let input = "";
for await (const chunk of process.stdin) input += chunk;
const cases = JSON.parse(input);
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
