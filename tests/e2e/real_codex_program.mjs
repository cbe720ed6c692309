// Installs the pinned, real `codex` program beside the application, wrapped in a script that points it at the
// loopback model server.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, linkSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/** `streamIdleMs`: how long the program waits for the next event of a model response before it asks again. */
export function installRealCodex(realCodex, dir, url, { streamIdleMs } = {}) {
  const real = join(dir, "codex-real");
  try {
    linkSync(realCodex, real);
  } catch {
    copyFileSync(realCodex, real);
    chmodSync(real, 0o755);
  }
  const provider = `model_providers.loopback={name="loopback",base_url="${url}",wire_api="responses",request_max_retries=0,stream_max_retries=1${
    streamIdleMs ? `,stream_idle_timeout_ms=${streamIdleMs}` : ""
  }}`;
  // The application lets the sandbox read the program it found, which here is this script: the program the
  // script runs in its place is let in the same way (a dotted key, so its path holds no ".").
  assert.ok(!real.includes("."), real);
  const helper = `permissions.brisal-desktop.filesystem.${real}="read"`;
  // Offline: no sync of the program's plugin marketplace (a git fetch from, then requests to, remote hosts at
  // every start).
  writeFileSync(
    join(dir, "codex"),
    `#!/bin/sh\nexec "$(dirname "$0")/codex-real" -c 'model_provider="loopback"' -c 'model="gpt-test"' -c '${provider}' -c '${helper}' -c 'features.plugins=false' "$@"\n`,
  );
  chmodSync(join(dir, "codex"), 0o755);
}
