// How the PDF host starts: ready line, an old Node, a missing pdf.js, another working folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { APP, HostProcess, makeFixtureDir, tempDir } from "./host-process.mjs";

let fx;

before(() => {
  fx = makeFixtureDir();
});

after(() => fx?.remove());

// Debian's own node is older than pdf.js needs; it stands in for a user's outdated install.
const OLD_NODE = "/usr/bin/node";
function oldNodeVersion() {
  if (!fs.existsSync(OLD_NODE)) return null;
  const version = execFileSync(OLD_NODE, ["--version"], { encoding: "utf8" }).trim().slice(1);
  const [major, minor] = version.split(".").map(Number);
  return major < 22 || (major === 22 && minor < 13) ? version : null;
}
const oldVersion = oldNodeVersion();

describe("start-up", () => {
  it("prints the ready line first and answers quickly", async (t) => {
    const started = performance.now();
    const host = await HostProcess.ready();
    try {
      const ready = performance.now();
      const reply = await host.preview(fx.file("one-page.pdf"));
      const previewed = performance.now();
      assert.equal(reply.ok, true);
      assert.equal(host.stderr, "", "nothing logged for a clean PDF");
      t.diagnostic(
        `ready after ${(ready - started).toFixed(0)} ms, ` +
          `first preview ${(previewed - ready).toFixed(0)} ms`,
      );
    } finally {
      host.kill();
    }
  });

  it(
    "names the Node version found and needed on its first line when Node is too old",
    { skip: oldVersion ? false : `${OLD_NODE} is missing or not older than 22.13` },
    async () => {
      const host = HostProcess.start({ node: OLD_NODE });
      const { code } = await host.waitExit();
      assert.equal(code, 1);
      assert.deepEqual(host.lines, [
        JSON.stringify({
          error: `Node.js 22.13 or newer is needed to extract text; found ${oldVersion}.`,
        }),
      ]);
    },
  );

  it("finds pdf.js beside its folder when started elsewhere without NODE_PATH", async () => {
    const elsewhere = tempDir("quillmere-cwd-");
    const host = await HostProcess.ready({
      cwd: elsewhere,
      script: path.join(APP, "sidecar", "host.mjs"),
      env: { NODE_PATH: "" },
    });
    try {
      const reply = await host.preview(fx.file("cjk.pdf"));
      assert.equal(reply.text, fx.expected["cjk.pdf"].text);
    } finally {
      host.kill();
      fs.rmSync(elsewhere, { recursive: true, force: true });
    }
  });

  it("reports a missing pdf.js on its first line and exits 1", async () => {
    const root = tempDir("quillmere-root-");
    try {
      fs.mkdirSync(path.join(root, "sidecar"));
      const files = fs
        .readdirSync(path.join(APP, "sidecar"))
        .filter((name) => name.endsWith(".mjs"))
        .map((name) => path.join("sidecar", name));
      for (const file of files) {
        fs.copyFileSync(path.join(APP, file), path.join(root, file));
      }
      const host = HostProcess.start({
        cwd: root,
        env: { NODE_PATH: path.join(root, "node_modules") },
      });
      const { code } = await host.waitExit();
      assert.equal(code, 1);
      assert.equal(host.lines.length, 1, host.lines.join("\n"));
      const { error } = JSON.parse(host.lines[0]);
      assert.match(error, /^pdf\.js is not installed: .*pdfjs-dist is missing\.$/);
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
});

describe("the compiled-code cache", () => {
  const CACHE = path.join("quillmere", "node-compile-cache");
  const filesUnder = (dir) => {
    if (!fs.existsSync(dir)) return [];
    const names = fs.readdirSync(dir, { recursive: true });
    return names.filter((name) => fs.statSync(path.join(dir, name)).isFile());
  };

  it("is kept in a private folder of the user's cache, and a damaged one is not used", async () => {
    const home = tempDir("quillmere-cache-");
    const damage = () => {
      for (const name of filesUnder(path.join(home, CACHE))) {
        const file = path.join(home, CACHE, name);
        const bytes = fs.readFileSync(file);
        for (let i = 100; i < bytes.length; i += 997) bytes[i] ^= 0x5a;
        fs.writeFileSync(file, bytes);
      }
    };
    try {
      // Made, used, then used again after damage: the text is right each time.
      for (const before of [() => {}, () => {}, damage]) {
        before();
        const host = await HostProcess.ready({ env: { XDG_CACHE_HOME: home } });
        try {
          const reply = await host.preview(fx.file("one-page.pdf"));
          assert.equal(reply.text, fx.expected["one-page.pdf"].text);
          assert.equal(host.stderr, "");
        } finally {
          host.kill();
        }
        for (const dir of ["quillmere", CACHE]) {
          assert.equal(fs.statSync(path.join(home, dir)).mode & 0o777, 0o700, dir);
        }
        assert.ok(filesUnder(path.join(home, CACHE)).length >= 2, "pdf.js's two modules cached");
      }
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });

  // Compiled code from the cache is run: a folder someone else could write is never used.
  const unsafe = [
    [
      "open to others",
      (home) => {
        fs.mkdirSync(path.join(home, "quillmere"));
        fs.chmodSync(path.join(home, "quillmere"), 0o777);
        return path.join(home, CACHE);
      },
    ],
    [
      "a link",
      (home) => {
        fs.mkdirSync(path.join(home, "quillmere"), { mode: 0o700 });
        fs.mkdirSync(path.join(home, "elsewhere"), { mode: 0o700 });
        fs.symlinkSync(path.join(home, "elsewhere"), path.join(home, CACHE));
        return path.join(home, "elsewhere");
      },
    ],
  ];
  for (const [name, prepare] of unsafe) {
    it(`is not used when its folder is ${name}, and the host works as before`, async () => {
      const home = tempDir("quillmere-cache-");
      try {
        const watched = prepare(home);
        const host = await HostProcess.ready({ env: { XDG_CACHE_HOME: home } });
        try {
          const reply = await host.preview(fx.file("one-page.pdf"));
          assert.equal(reply.text, fx.expected["one-page.pdf"].text);
        } finally {
          host.kill();
        }
        assert.deepEqual(filesUnder(watched), []);
      } finally {
        fs.rmSync(home, { recursive: true, force: true });
      }
    });
  }
});
