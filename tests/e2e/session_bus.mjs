// A private session bus and the test notification server on it.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

/** Starts a session bus in `dir` with no services of its own, so nothing is started on demand; resolves to
 * { daemon, address }. */
export function startBus(dir) {
  const config = join(dir, "bus.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
      "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
     <busconfig><type>session</type><listen>unix:path=${join(dir, "bus")}</listen>
       <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
       <allow own="*"/></policy></busconfig>`,
  );
  const daemon = spawn(
    process.env.BRISAL_DBUS_DAEMON || "dbus-daemon",
    [`--config-file=${config}`, "--nofork", "--print-address=1"],
    {
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  return new Promise((resolve, reject) => {
    daemon.stdout.once("data", (chunk) => resolve({ daemon, address: chunk.toString().trim() }));
    daemon.once("error", reject);
  });
}

/** Starts the notification recorder on the bus at `address`, logging to `log`; `options` are its leading
 * arguments ("--late", "8" or "--silent"). Resolves to the child once it owns the name. */
export function startRecorder(address, log, options = []) {
  const child = spawn(process.env.BRISAL_NOTIFICATION_RECORDER, [...options, log], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    child.stdout.once("data", () => resolve(child));
    child.once("error", reject);
  });
}
