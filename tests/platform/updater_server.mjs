// HTTPS server for the updater tests, with a certificate made by the test:
//   GET /<path>           the file below `root`, with its length
//   GET /chunked/<path>   the same file without a length
//   GET /slow/<path>      the same file with its length, in eight pieces 150 ms apart
//   GET /stall/<path>     the same file's length and first half, then nothing until the client leaves
//   GET /trickle/<path>   the same file with its length, one byte every 500 ms
//   GET /<path>           302 to the address held in "<path>.redirect" when that file exists
// Started as a program (`node updater_server.mjs ROOT CERT KEY`) it prints its port on one line.
import { existsSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:https";
import { join, resolve, sep } from "node:path";
import { pathToFileURL } from "node:url";

const wait = (ms) => new Promise((done) => setTimeout(done, ms));

export function startUpdateServer({ root, cert, key }) {
  const base = resolve(root);
  const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, async (request, response) => {
    let path = decodeURIComponent(new URL(request.url, "https://localhost").pathname);
    const mode = ["/chunked/", "/slow/", "/stall/", "/trickle/"].find((prefix) => path.startsWith(prefix));
    if (mode) path = path.slice(mode.length - 1);
    const file = resolve(join(base, path));
    if (!file.startsWith(base + sep)) return response.writeHead(404).end();
    if (existsSync(file + ".redirect")) {
      return response.writeHead(302, { Location: readFileSync(file + ".redirect", "utf8").trim() }).end();
    }
    if (!existsSync(file) || !statSync(file).isFile()) return response.writeHead(404).end();
    const body = readFileSync(file);
    if (mode === "/chunked/") {
      response.writeHead(200, { "Content-Type": "application/octet-stream" });
      return response.end(body);
    }
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
    if (mode === "/stall/") return response.write(body.subarray(0, body.length / 2));
    if (mode === "/trickle/") {
      for (let at = 0; at < body.length && !response.destroyed; at++) {
        response.write(body.subarray(at, at + 1));
        await wait(500);
      }
      return response.end();
    }
    if (mode !== "/slow/") return response.end(body);
    const piece = Math.ceil(body.length / 8);
    for (let at = 0; at < body.length; at += piece) {
      response.write(body.subarray(at, at + piece));
      await wait(150);
    }
    response.end();
  });
  return new Promise((ready, failed) => {
    server.on("error", failed);
    server.listen(0, "127.0.0.1", () => ready({ port: server.address().port, close: () => server.close() }));
  });
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [root, cert, key] = process.argv.slice(2);
  const { port } = await startUpdateServer({ root, cert, key });
  process.stdout.write(`${port}\n`);
}
