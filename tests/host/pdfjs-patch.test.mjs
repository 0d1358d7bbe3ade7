// The patches of app/patches are pinned and proven: each names the package version it was made
// for, which is the version installed; the installed pdf.js is the patched one and the host loads
// that one; and pdf.js without the patch gives the same text on the fixtures, as the patch says.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import module from "node:module";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, it } from "node:test";
import { APP, HostProcess, makeFixtureDir, tempDir } from "./host-process.mjs";

const PATCHES = path.join(APP, "patches");
const PDFJS_PATCH = path.join(PATCHES, "pdfjs-dist+text-layer.patch");
const WORKER = path.join("legacy", "build", "pdf.worker.mjs");
const FIXTURES = ["one-page.pdf", "ten-pages.pdf", "cjk.pdf", "cjk-vertical.pdf", "positioned.pdf"];

// Logs on standard error every pdf.js module the host loads, in its main thread and its workers.
const LOAD_LOGGER = `
import module from "node:module";
module.registerHooks({
  resolve(specifier, context, next) {
    const resolved = next(specifier, context);
    if (resolved.url.includes("/pdfjs-dist/")) process.stderr.write("pdfjs-load " + resolved.url + "\\n");
    return resolved;
  },
});
`;

const patchFiles = fs.readdirSync(PATCHES).filter((name) => name.endsWith(".patch"));

function madeFor(patchFile, pkg) {
  const text = fs.readFileSync(patchFile, "utf8");
  const line = text.split("\n").find((l) => l.startsWith(`Made for ${pkg} `));
  return line?.slice(`Made for ${pkg} `.length).match(/^[0-9][0-9A-Za-z.+-]*[0-9A-Za-z]/)?.[0];
}

// Runs `patch` taking the patch as given (--force: never guesses that it is reversed).
function runPatch(args) {
  const run = spawnSync("patch", ["--force", "--fuzz=0", "-p1", ...args], { encoding: "utf8" });
  assert.equal(run.error, undefined, "the patch program runs");
  return run;
}

// The worker files the host loaded, from the load logger's lines.
function loadedWorkers(stderr) {
  return [...stderr.matchAll(/^pdfjs-load (\S+)$/gm)]
    .map((m) => m[1])
    .filter((url) => url.endsWith("/pdf.worker.mjs"));
}

describe("app/patches", () => {
  for (const name of patchFiles) {
    const pkg = name.slice(0, name.indexOf("+"));
    it(`${name} names the ${pkg} version it was made for, the one installed`, () => {
      const installed = JSON.parse(
        fs.readFileSync(path.join(APP, "node_modules", pkg, "package.json"), "utf8"),
      ).version;
      assert.equal(madeFor(path.join(PATCHES, name), pkg), installed);
    });

    it(`${name} is applied in full to app/node_modules/${pkg}`, () => {
      const dir = path.join(APP, "node_modules", pkg);
      const file = path.join(PATCHES, name);
      const reverse = runPatch(["--dry-run", "--reverse", "--silent", "-d", dir, "-i", file]);
      assert.equal(reverse.status, 0, `it reverses exactly: ${reverse.stdout}${reverse.stderr}`);
      const again = runPatch(["--dry-run", "--silent", "-d", dir, "-i", file]);
      assert.notEqual(again.status, 0, "applying it again finds it applied");
    });
  }
});

describe("pdf.js with and without the text-layer patch", () => {
  let fx;
  let root; // a host root whose pdf.js lacks the patch
  let logger;

  before(() => {
    fx = makeFixtureDir();
    root = tempDir("quillmere-unpatched-");
    logger = path.join(root, "load-logger.mjs");
    fs.writeFileSync(logger, LOAD_LOGGER);
    fs.cpSync(path.join(APP, "sidecar"), path.join(root, "sidecar"), { recursive: true });
    // node_modules of links to the installed packages, except for the one file the patch
    // changes, which is the installed file with the patch taken out.
    const modules = path.join(APP, "node_modules");
    const linkAllBut = (from, to, keep) => {
      fs.mkdirSync(to);
      for (const entry of fs.readdirSync(from)) {
        if (entry !== keep) fs.symlinkSync(path.join(from, entry), path.join(to, entry));
      }
    };
    const copy = path.join(root, "node_modules");
    linkAllBut(modules, copy, "pdfjs-dist");
    linkAllBut(path.join(modules, "pdfjs-dist"), path.join(copy, "pdfjs-dist"), "legacy");
    linkAllBut(
      path.join(modules, "pdfjs-dist", "legacy"),
      path.join(copy, "pdfjs-dist", "legacy"),
      "build",
    );
    linkAllBut(
      path.join(modules, "pdfjs-dist", "legacy", "build"),
      path.join(copy, "pdfjs-dist", "legacy", "build"),
      "pdf.worker.mjs",
    );
    const unpatched = runPatch([
      "--reverse",
      "--silent",
      "-o",
      path.join(copy, "pdfjs-dist", WORKER),
      path.join(modules, "pdfjs-dist", WORKER),
      PDFJS_PATCH,
    ]);
    assert.equal(unpatched.status, 0, unpatched.stdout + unpatched.stderr);
  });

  after(() => {
    fx?.remove();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  // Previews every fixture with the host of `cwd`; the texts and the worker files it loaded.
  async function previews(cwd) {
    const host = await HostProcess.ready({
      cwd,
      args: ["--import", pathToFileURL(logger).href],
      env: { XDG_CACHE_HOME: path.join(root, "cache") },
    });
    const answers = {};
    try {
      for (const name of FIXTURES) {
        const answer = await host.preview(fx.file(name));
        assert.equal(answer.ok, true, `${name}: ${answer.error}`);
        answers[name] = { pages: answer.pages, text: answer.text };
      }
    } finally {
      await host.close();
    }
    return { answers, workers: loadedWorkers(host.stderr) };
  }

  // The load logger needs module.registerHooks (Node 22.15 and later).
  const noHooks = typeof module.registerHooks !== "function" && "Node lacks module.registerHooks";

  it(
    "the host runs the patched build, and the unpatched build gives the same text",
    { skip: noHooks },
    async () => {
      const patched = await previews(APP);
      const unpatched = await previews(root);
      const worker = (folder) =>
        pathToFileURL(path.join(folder, "node_modules", "pdfjs-dist", WORKER)).href;
      assert.deepEqual(new Set(patched.workers), new Set([worker(APP)]));
      assert.deepEqual(new Set(unpatched.workers), new Set([worker(root)]));
      assert.notEqual(
        fs.readFileSync(path.join(APP, "node_modules", "pdfjs-dist", WORKER), "utf8"),
        fs.readFileSync(path.join(root, "node_modules", "pdfjs-dist", WORKER), "utf8"),
        "the two builds differ",
      );
      for (const name of FIXTURES) {
        assert.ok(patched.answers[name].text.length > 0, name);
        assert.deepEqual(unpatched.answers[name], patched.answers[name], name);
      }
    },
  );
});
