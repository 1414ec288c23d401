// The loopback endpoint the test executable speaks to: nginx over TLS (tests/endpoint/serve) on
// the fixed port, serving a temporary web root that a test fills. It can be stopped and started
// again on the same root to play a server that is down.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { waitFor } from "./harness.mjs";

export const LOOPBACK_PORT = 38443;
export const LOOPBACK_ORIGIN = `https://127.0.0.1:${LOOPBACK_PORT}`;
const SERVE = fileURLToPath(new URL("../endpoint/serve", import.meta.url));

function portAnswers() {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port: LOOPBACK_PORT });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

export async function startEndpoint() {
  const root = mkdtempSync(join(tmpdir(), "kovrix-endpoint-"));
  const webroot = join(root, "www");
  const work = join(root, "work");
  mkdirSync(webroot);
  mkdirSync(work);
  let child = null;
  let exited = null;

  const errorLog = () => {
    const file = join(work, "error.log");
    return existsSync(file) ? readFileSync(file, "utf8") : "";
  };

  const endpoint = {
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

    async start() {
      // Tests of one run hold the port's resource lock; another build's run may still hold it.
      await waitFor(`port ${LOOPBACK_PORT} to be free`, async () => !(await portAnswers()), 600_000);
      child = spawn(SERVE, [webroot, String(LOOPBACK_PORT), work], { stdio: "ignore" });
      exited = new Promise((resolve) => child.once("exit", resolve));
      let ended = false;
      exited.then(() => (ended = true));
      await waitFor("the loopback endpoint", async () => {
        if (ended) throw new Error(`the endpoint ended at start:\n${errorLog()}`);
        return portAnswers();
      });
    },

    // Down for good: the next connection is refused.
    async stop() {
      if (!child) return;
      child.kill("SIGTERM");
      await exited;
      child = null;
      await waitFor("the loopback port to close", async () => !(await portAnswers()));
    },

    async dispose() {
      await endpoint.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
  await endpoint.start();
  return endpoint;
}
