// Releases for the loopback endpoint, made with the maker's own tools under the test keys:
// installer update packages signed by the real minisign tool, and content-feed releases of the
// sample plugin at a chosen version built by kovrix-bundle and written by kovrix-release.
import { execFileSync } from "node:child_process";
import { appendFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { randomBytes } from "node:crypto";
import { EXECUTABLE } from "./harness.mjs";

const SOURCE = fileURLToPath(new URL("../..", import.meta.url));
const KEYS = join(SOURCE, "tests/endpoint/keys");
// The maker's tools are built beside the executable under test.
const BIN = EXECUTABLE ? dirname(EXECUTABLE) : "";
export const EXECUTABLE_NAME = "kovrix-codex-plugin-installer";
export const UPDATE_DOCUMENT = "codex-plugin-downloads/latest.json";
export const CONTENT_FOLDER = "codex-plugin-content";

function scratch(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// A .tar.gz of an installed tree: bin/<executable> with the given text (and mode) and some
// incompressible share data, so that the download comes in many chunks.
export function installerPackage(executable, { shareBytes = 1_500_000, mode = 0o755 } = {}) {
  const dir = scratch("kovrix-package-");
  try {
    const tree = join(dir, "tree");
    mkdirSync(join(tree, "bin"), { recursive: true });
    mkdirSync(join(tree, "share", EXECUTABLE_NAME), { recursive: true });
    writeFileSync(join(tree, "bin", EXECUTABLE_NAME), executable, { mode });
    writeFileSync(join(tree, "share", EXECUTABLE_NAME, "payload.bin"), randomBytes(shareBytes));
    return treePackage(tree);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A .tar.gz of the installed tree at `root` (its bin/, share/ and, where it has one, the lib/
// that holds the window module).
export function treePackage(root) {
  const dir = scratch("kovrix-package-");
  try {
    const archive = join(dir, "package.tar.gz");
    const parts = ["bin", "lib", "share"].filter((part) => existsSync(join(root, part)));
    execFileSync("tar", ["-czf", archive, "-C", root, ...parts]);
    return readFileSync(archive);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The trusted comment the maker's packaging signs a release of `version` with.
export function releaseComment(version) {
  return `${EXECUTABLE_NAME} ${version} linux-x86_64`;
}

// The .minisig text of `bytes` under the test updater key, prehashed or in the legacy form,
// with the trusted comment of a release of `version` (or `comment` as given).
export function minisign(bytes, { legacy = false, version = "1.6.0", comment = releaseComment(version) } = {}) {
  const dir = scratch("kovrix-minisign-");
  try {
    const file = join(dir, "package.tar.gz");
    writeFileSync(file, bytes);
    const args = ["-S", ...(legacy ? ["-l"] : []), "-s", join(KEYS, "updater.key"), "-t", comment, "-m", file];
    execFileSync("minisign", args, { stdio: ["ignore", "ignore", "pipe"] });
    return readFileSync(`${file}.minisig`, "utf8");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The release document of the installer's update endpoint, written by the maker's release tool
// for a package whose .minisig text is `signature`.
export function updateDocument({ version, notes = "", url, signature }) {
  const dir = scratch("kovrix-update-");
  try {
    const minisig = join(dir, "package.tar.gz.minisig");
    writeFileSync(minisig, signature);
    return execFileSync(
      join(BIN, "kovrix-release"),
      ["installer", "--version", version, "--notes", notes, "--url", url, "--signature", minisig,
        "--pub-date", "2026-12-01T10:00:00+00:00"],
      { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] },
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Writes the content-feed release of the sample plugin at `version` into `out` (the folder
// served as /codex-plugin-content/), signed with the test content key. The release changes the
// plugin's version and a line of the Claude project.
export function contentRelease({ version, origin, out, minInstallerVersion = "1.5.0" }) {
  const dir = scratch("kovrix-content-");
  try {
    const plugin = join(dir, "plugin");
    cpSync(join(SOURCE, "plugin"), plugin, { recursive: true });
    for (const file of ["bundle-source.json", "plugins/kovrix/.codex-plugin/plugin.json"]) {
      const path = join(plugin, file);
      const text = readFileSync(path, "utf8");
      const changed = text.replace(/("(?:plugin_)?version": )"[^"]+"/, `$1"${version}"`);
      if (changed === text) throw new Error(`no version in ${file}`);
      writeFileSync(path, changed);
    }
    // The release's own words for Claude, so that the Claude project changes with it.
    appendFileSync(join(plugin, "claude-project/CLAUDE.md"), `\nВерсия ${version}.\n`);
    const bundle = join(dir, "bundle");
    execFileSync(join(BIN, "kovrix-bundle"), ["build", plugin, bundle], { stdio: "pipe" });
    rmSync(out, { recursive: true, force: true });
    execFileSync(
      join(BIN, "kovrix-release"),
      ["content", "--bundle", bundle, "--key", join(KEYS, "content-signing.pem"), "--out", out,
        "--origin", origin, "--published-at", "2026-12-01T10:00:00+00:00",
        "--min-installer-version", minInstallerVersion],
      { stdio: "pipe" },
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
