// The fixture generator: valid files, expected texts that other tools agree with, and CJK
// text that truly needs the CMap files.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, it } from "node:test";
import { APP, HostProcess, REPO, makeFixtureDir, tempDir } from "./host-process.mjs";

const GENERATOR = path.join(REPO, "tests", "fixtures", "make-pdfs.mjs");
const READABLE = [
  "one-page.pdf",
  "ten-pages.pdf",
  "many-pages.pdf",
  "cjk.pdf",
  "cjk-vertical.pdf",
  "positioned.pdf",
  "updated.pdf",
  "no-text.pdf",
];

const hasTool = (tool) => spawnSync(tool, ["--version"]).error === undefined;

let fx;

before(() => {
  fx = makeFixtureDir();
});

after(() => fx?.remove());

// Another extractor may space sub- and superscripts differently: compare the characters.
const letters = (text) => text.replace(/\s+/g, "");

describe("make-pdfs", () => {
  it("writes every fixture and the expected texts", () => {
    for (const name of [
      ...READABLE,
      "owner-only.pdf",
      "password.pdf",
      "password-rc4.pdf",
      "corrupt.pdf",
      "truncated.pdf",
      "truncated-update.pdf",
      "not-a-pdf.pdf",
      "junk-before-header.pdf",
      "page-missing.pdf",
      "contents-not-stream.pdf",
      "contents-direct-dict.pdf",
      "contents-part-not-stream.pdf",
    ]) {
      assert.ok(fs.statSync(fx.file(name)).size > 0, name);
    }
    const onDisk = JSON.parse(fs.readFileSync(fx.file("expected.json"), "utf8"));
    assert.deepEqual(onDisk, fx.expected);
    assert.equal(fx.expected["many-pages.pdf"].pages, 60);
  });

  const noQpdf = !hasTool("qpdf") && "qpdf is not installed";
  it("writes structurally sound PDFs", { skip: noQpdf }, () => {
    for (const name of READABLE) {
      execFileSync("qpdf", ["--check", fx.file(name)], { stdio: "pipe" });
    }
    for (const name of ["password.pdf", "password-rc4.pdf"]) {
      const check = spawnSync("qpdf", ["--check", fx.file(name)]);
      assert.notEqual(check.status, 0, `${name} needs its password`);
      execFileSync("qpdf", ["--check", "--password=user-secret", fx.file(name)], {
        stdio: "pipe",
      });
    }
    // Revision 3 of the standard security handler is 128-bit RC4 (AES-256 is revision 6).
    const rc4 = ["--show-encryption", "--password=user-secret", fx.file("password-rc4.pdf")];
    assert.match(execFileSync("qpdf", rc4, { encoding: "utf8" }), /^R = 3$/m);
  });

  it(
    "expects the characters another extractor finds, in the same order",
    { skip: !hasTool("pdftotext") && "pdftotext is not installed" },
    () => {
      for (const name of [...READABLE, "owner-only.pdf"]) {
        const theirs = execFileSync("pdftotext", ["-raw", "-enc", "UTF-8", fx.file(name), "-"], {
          encoding: "utf8",
        });
        assert.equal(letters(theirs), letters(fx.expected[name].text), name);
      }
    },
  );

  it("is deterministic apart from the encrypted files", () => {
    const again = tempDir("quillmere-fx2-");
    try {
      execFileSync(process.execPath, [GENERATOR, again]);
      for (const name of fs.readdirSync(fx.dir)) {
        if (["password.pdf", "password-rc4.pdf", "owner-only.pdf"].includes(name)) continue;
        const bytes = fs.readFileSync(path.join(again, name));
        assert.deepEqual(bytes, fs.readFileSync(fx.file(name)), name);
      }
    } finally {
      fs.rmSync(again, { recursive: true, force: true });
    }
  });

  it("rejects wrong arguments with a usage text", () => {
    const wrong = [
      [],
      ["--bench"],
      ["--bench", "x", "/tmp/x"],
      ["a", "b"],
      ["--bombs"],
      ["--bombs", "a", "b"],
    ];
    for (const args of wrong) {
      const run = spawnSync(process.execPath, [GENERATOR, ...args], { encoding: "utf8" });
      assert.equal(run.status, 2, args.join(" "));
      assert.match(run.stderr, /^usage: /);
    }
  });

  it("writes benchmark PDFs whose text the host extracts as expected", async () => {
    const dir = tempDir("quillmere-bench-");
    const host = await HostProcess.ready();
    try {
      execFileSync(process.execPath, [GENERATOR, "--bench", "3", dir]);
      const expected = JSON.parse(fs.readFileSync(path.join(dir, "expected.json"), "utf8"));
      assert.deepEqual(Object.keys(expected), ["bench-001.pdf", "bench-002.pdf", "bench-003.pdf"]);
      const pageCounts = new Set();
      for (const [name, { pages, text }] of Object.entries(expected)) {
        const reply = await host.preview(path.join(dir, name));
        assert.equal(reply.pages, pages, name);
        assert.equal(reply.text, text, name);
        pageCounts.add(pages);
      }
      assert.equal(pageCounts.size, 3, "varied page counts");
    } finally {
      host.kill();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("cjk.pdf", () => {
  it("loses its text when pdf.js has no CMaps", async () => {
    const pkg = path.join(APP, "node_modules", "pdfjs-dist");
    // pdf.js warns on load that it cannot render without a canvas package; not our concern.
    const warn = console.warn;
    console.warn = () => {};
    const pdfjs = await import(
      pathToFileURL(path.join(pkg, "legacy", "build", "pdf.mjs")).href
    ).finally(() => (console.warn = warn));
    const extract = async (options) => {
      const task = pdfjs.getDocument({
        data: new Uint8Array(fs.readFileSync(fx.file("cjk.pdf"))),
        verbosity: pdfjs.VerbosityLevel.ERRORS,
        isEvalSupported: false,
        standardFontDataUrl: path.join(pkg, "standard_fonts") + "/",
        ...options,
      });
      try {
        const page = await (await task.promise).getPage(1);
        return (await page.getTextContent()).items.map((i) => i.str ?? "").join("");
      } finally {
        await task.destroy();
      }
    };
    const without = await extract({});
    const withCMaps = await extract({ cMapUrl: path.join(pkg, "cmaps") + "/", cMapPacked: true });
    assert.ok(!/[中文日本語]/.test(without), `no CJK without CMaps: ${without}`);
    assert.match(withCMaps, /中文测试文本/);
    assert.match(withCMaps, /日本語のテキスト/);
  });
});
