// The loopback endpoint the test executable speaks to: nginx over TLS (tests/endpoint/serve)
// serving a temporary web root that a test fills, reached on the fixed port through a relay that
// holds the port for the whole test. Taken down, the relay closes every connection unanswered;
// stalled, it keeps them waiting. The port itself is never let go, so tests of other build
// folders (whose runs do not share the resource lock) cannot take it in the meantime.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { freePort, waitFor } from "./harness.mjs";

// The port the test executable was built for (KOVRIX_LOOPBACK_PORT of its build).
export const LOOPBACK_PORT = Number(process.env.KOVRIX_LOOPBACK_PORT ?? 38443);
export const LOOPBACK_ORIGIN = `https://127.0.0.1:${LOOPBACK_PORT}`;
const SERVE = fileURLToPath(new URL("../endpoint/serve", import.meta.url));

function answers(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

function listen(server, port) {
  return new Promise((resolve) => {
    const fail = () => resolve(false);
    server.once("error", fail);
    server.listen(port, "127.0.0.1", () => {
      server.off("error", fail);
      resolve(true);
    });
  });
}

// nginx on a port of its own, in the foreground until stopped.
async function startServer(webroot, work) {
  const port = await freePort();
  const child = spawn(SERVE, [webroot, String(port), work], { stdio: "ignore" });
  let ended = false;
  const exited = new Promise((resolve) => child.once("exit", resolve)).then(() => (ended = true));
  await waitFor("nginx", async () => {
    if (ended) {
      const log = join(work, "error.log");
      throw new Error(`nginx ended at start:\n${existsSync(log) ? readFileSync(log, "utf8") : ""}`);
    }
    return answers(port);
  });
  return {
    port,
    async stop() {
      child.kill("SIGTERM");
      await exited;
    },
  };
}

export async function startEndpoint() {
  const root = mkdtempSync(join(tmpdir(), "kovrix-endpoint-"));
  const webroot = join(root, "www");
  const work = join(root, "work");
  mkdirSync(webroot);
  mkdirSync(work);
  let server = null;
  let relay = null;
  // "up", "down" (connections closed at once) or "stalled" (connections held unanswered).
  let mode = "up";
  const held = [];
  const sockets = new Set();

  const forward = (client) => {
    const upstream = connect({ host: "127.0.0.1", port: server.port });
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.once("close", () => sockets.delete(socket));
      socket.on("error", () => {
        client.destroy();
        upstream.destroy();
      });
    }
    client.pipe(upstream).pipe(client);
  };

  const dispose = async () => {
    for (const socket of [...sockets, ...held]) socket.destroy();
    if (relay) await new Promise((resolve) => relay.close(resolve));
    await server?.stop();
    rmSync(root, { recursive: true, force: true });
  };

  try {
    server = await startServer(webroot, work);
    relay = createServer((client) => {
      if (mode === "up") {
        forward(client);
      } else if (mode === "stalled") {
        client.on("error", () => client.destroy());
        held.push(client);
      } else {
        client.destroy();
      }
    });
    // One run's tests hold the port's resource lock; another build folder's run may hold it.
    await waitFor(`port ${LOOPBACK_PORT}`, () => listen(relay, LOOPBACK_PORT), 600_000);
  } catch (error) {
    relay = null;
    await dispose();
    throw error;
  }

  return {
    webroot,
    url: (path) => `${LOOPBACK_ORIGIN}/${path}`,

    // Writes a file under the web root, making its folders.
    put(path, content) {
      const file = join(webroot, path);
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, content);
      return file;
    },
    remove(path) {
      rmSync(join(webroot, path), { recursive: true, force: true });
    },

    // Every request so far as { status, bytes, uri }.
    requests() {
      const file = join(work, "access.log");
      if (!existsSync(file)) return [];
      return readFileSync(file, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((line) => {
          const [status, bytes, uri] = line.split(" ");
          return { status: Number(status), bytes: Number(bytes), uri };
        });
    },

    // Down: open connections are cut, and every new one is closed before a byte is exchanged.
    down() {
      mode = "down";
      for (const socket of sockets) socket.destroy();
    },
    // Stalled: new connections are accepted and left waiting until the endpoint is started.
    stall() {
      mode = "stalled";
    },
    // How many connections wait on the stalled endpoint.
    waiting: () => held.length,
    // Up again; connections left waiting are served now.
    start() {
      mode = "up";
      for (const client of held.splice(0)) if (!client.destroyed) forward(client);
    },
    dispose,
  };
}
