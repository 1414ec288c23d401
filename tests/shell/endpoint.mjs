// The loopback endpoint the test executable speaks to: nginx over TLS (tests/endpoint/serve) on
// the fixed port, serving a temporary web root that a test fills. It can be taken down and
// brought up again on the same root. Down, the port stays held (tests of other build folders use
// it too) and every connection is closed unanswered.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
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
  let holder = null;

  const errorLog = () => {
    const file = join(work, "error.log");
    return existsSync(file) ? readFileSync(file, "utf8") : "";
  };

  const stopServer = async () => {
    if (!child) return;
    child.kill("SIGTERM");
    await exited;
    child = null;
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
      if (holder) {
        await new Promise((resolve) => holder.close(resolve));
        holder = null;
      } else {
        // Tests of one run hold the port's resource lock; another build's run may still hold it.
        await waitFor(`port ${LOOPBACK_PORT} to be free`, async () => !(await portAnswers()), 600_000);
      }
      child = spawn(SERVE, [webroot, String(LOOPBACK_PORT), work], { stdio: "ignore" });
      exited = new Promise((resolve) => child.once("exit", resolve));
      let ended = false;
      exited.then(() => (ended = true));
      await waitFor("the loopback endpoint", async () => {
        if (ended) throw new Error(`the endpoint ended at start:\n${errorLog()}`);
        return portAnswers();
      });
    },

    async down() {
      await stopServer();
      holder = createServer((socket) => socket.destroy());
      await new Promise((resolve, reject) => {
        holder.once("error", reject);
        holder.listen(LOOPBACK_PORT, "127.0.0.1", resolve);
      });
    },

    async dispose() {
      await stopServer();
      if (holder) await new Promise((resolve) => holder.close(resolve));
      rmSync(root, { recursive: true, force: true });
    },
  };
  await endpoint.start();
  return endpoint;
}
