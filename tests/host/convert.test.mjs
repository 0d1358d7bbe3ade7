// Convert requests: the text file the PDF host writes, and what it leaves behind on failure.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import { HostProcess, assertSentence, makeFixtureDir, tempDir } from "./host-process.mjs";

let fx;
let host;
let out;

before(async () => {
  fx = makeFixtureDir();
  host = await HostProcess.ready();
});

after(() => {
  host?.kill();
  fx?.remove();
});

beforeEach(() => {
  out = tempDir();
});

afterEach(() => {
  fs.rmSync(out, { recursive: true, force: true });
});

const listing = (dir) => fs.readdirSync(dir).sort();
const hasStrace = spawnSync("strace", ["-V"]).error === undefined;

describe("convert", () => {
  for (const name of ["one-page.pdf", "ten-pages.pdf", "cjk.pdf", "no-text.pdf"]) {
    it(`writes the UTF-8 text of ${name} with LF line ends and reports its size`, async () => {
      const outPath = path.join(out, name.replace(/\.pdf$/, ".txt"));
      const reply = await host.convert(fx.file(name), outPath);
      const bytes = fs.readFileSync(outPath);
      assert.deepEqual(reply, {
        ok: true,
        pages: fx.expected[name].pages,
        bytes: bytes.length,
        outPath,
      });
      const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
      assert.equal(text, fx.expected[name].text);
      assert.ok(!text.includes("\r"), "no CR");
      assert.ok(bytes[0] !== 0xef, "no byte-order mark");
      assert.deepEqual(listing(out), [path.basename(outPath)]);
    });
  }

  it("counts bytes, not characters", async () => {
    const outPath = path.join(out, "cjk.txt");
    const reply = await host.convert(fx.file("cjk.pdf"), outPath);
    const text = fx.expected["cjk.pdf"].text;
    assert.equal(reply.bytes, Buffer.byteLength(text, "utf8"));
    assert.ok(reply.bytes > text.length);
  });

  it("replaces an existing file and leaves no temporary file", async () => {
    const outPath = path.join(out, "report.txt");
    fs.writeFileSync(outPath, "old content that is much longer than the new text\n".repeat(200));
    const reply = await host.convert(fx.file("one-page.pdf"), outPath);
    assert.equal(reply.ok, true);
    assert.equal(fs.readFileSync(outPath, "utf8"), fx.expected["one-page.pdf"].text);
    assert.deepEqual(listing(out), ["report.txt"]);
  });

  it("leaves an existing file untouched when the PDF cannot be read", async () => {
    const outPath = path.join(out, "keep.txt");
    fs.writeFileSync(outPath, "keep me\n");
    for (const name of ["password.pdf", "corrupt.pdf", "missing.pdf", "not-a-pdf.pdf"]) {
      const reply = await host.convert(fx.file(name), outPath);
      assert.equal(reply.ok, false, name);
      assertSentence(assert, reply.error, name);
      assert.equal(fs.readFileSync(outPath, "utf8"), "keep me\n", name);
    }
    assert.deepEqual(listing(out), ["keep.txt"]);
  });

  it("reports a missing output folder without creating it", async () => {
    const outPath = path.join(out, "no-such-folder", "x.txt");
    const reply = await host.convert(fx.file("one-page.pdf"), outPath);
    assert.equal(reply.ok, false);
    assertSentence(assert, reply.error, "missing folder");
    assert.ok(reply.error.startsWith(`Could not write ${outPath}: `), reply.error);
    assert.deepEqual(listing(out), []);
  });

  it("reports an output path that is a folder and leaves it as it was", async () => {
    const outPath = path.join(out, "taken.txt");
    fs.mkdirSync(outPath);
    fs.writeFileSync(path.join(outPath, "inside"), "x");
    const reply = await host.convert(fx.file("one-page.pdf"), outPath);
    assert.equal(reply.ok, false);
    assertSentence(assert, reply.error, "folder as output");
    assert.ok(reply.error.startsWith(`Could not write ${outPath}: `), reply.error);
    assert.deepEqual(listing(out), ["taken.txt"]);
    assert.deepEqual(listing(outPath), ["inside"]);
  });

  it("refuses to write the text over the PDF it reads", async () => {
    const pdf = path.join(out, "self.pdf");
    fs.copyFileSync(fx.file("one-page.pdf"), pdf);
    const link = path.join(out, "link.txt");
    fs.symlinkSync(pdf, link);
    for (const outPath of [pdf, link]) {
      const reply = await host.convert(pdf, outPath);
      assert.equal(reply.ok, false, outPath);
      assertSentence(assert, reply.error, outPath);
    }
    assert.deepEqual(fs.readFileSync(pdf), fs.readFileSync(fx.file("one-page.pdf")));
  });

  it("removes temporary files of hosts that died, and only those", async () => {
    // A process id that is certainly gone: a child that has exited and been reaped.
    const deadPid = spawnSync(process.execPath, ["-e", ""]).pid;
    const stale = [`.quillmere-${deadPid}-0123abcd.tmp`, `.a.txt.${deadPid}.0123456789abcdef.tmp`];
    // This test's own process stands in for a host that is still writing.
    const live = [
      `.quillmere-${process.pid}-0123abcd.tmp`,
      `.a.txt.${process.pid}.0123456789abcdef.tmp`,
    ];
    const notOurs = [`.quillmere-${deadPid}-notes.tmp`, `.a.pdf.${deadPid}.0123456789abcdef.tmp`];
    for (const name of [...stale, ...live, ...notOurs]) {
      fs.writeFileSync(path.join(out, name), "partial");
    }
    assert.equal((await host.convert(fx.file("one-page.pdf"), path.join(out, "a.txt"))).ok, true);
    assert.deepEqual(listing(out), [...live, ...notOurs, "a.txt"].sort());

    // Another host dies mid-write after this one has looked at the folder: the next write of
    // this host clears it too, and a live host's file goes once that host has ended.
    const later = `.quillmere-${deadPid}-4567cdef.tmp`;
    fs.writeFileSync(path.join(out, later), "partial");
    const owner = spawn(process.execPath, ["-e", "setInterval(() => {}, 1000)"]);
    const ownersFile = `.quillmere-${owner.pid}-89abcdef.tmp`;
    fs.writeFileSync(path.join(out, ownersFile), "partial");
    assert.equal((await host.convert(fx.file("one-page.pdf"), path.join(out, "b.txt"))).ok, true);
    assert.deepEqual(listing(out), [...live, ...notOurs, ownersFile, "a.txt", "b.txt"].sort());
    owner.kill("SIGKILL");
    await new Promise((resolve) => owner.on("exit", resolve));
    assert.equal((await host.convert(fx.file("one-page.pdf"), path.join(out, "a.txt"))).ok, true);
    assert.deepEqual(listing(out), [...live, ...notOurs, "a.txt", "b.txt"].sort());
  });

  it("converts a PDF whose output name takes all 255 bytes a name may have", async () => {
    for (const stem of ["n".repeat(251), "é".repeat(125) + "n"]) {
      assert.equal(Buffer.byteLength(stem + ".txt"), 255);
      const dir = path.join(out, String(stem.length));
      fs.mkdirSync(dir);
      const pdf = path.join(dir, "in.pdf");
      fs.copyFileSync(fx.file("one-page.pdf"), pdf);
      const outPath = path.join(dir, stem + ".txt");
      const reply = await host.convert(pdf, outPath);
      assert.equal(reply.ok, true, reply.error);
      assert.equal(fs.readFileSync(outPath, "utf8"), fx.expected["one-page.pdf"].text);
      assert.deepEqual(listing(dir), ["in.pdf", stem + ".txt"].sort());
    }
  });

  it("refuses to replace a read-only file, and keeps a replaced file's permissions", async () => {
    const cases = [
      { mode: 0o444, ok: false },
      { mode: 0o400, ok: false },
      { mode: 0o600, ok: true },
      { mode: 0o640, ok: true },
    ];
    for (const { mode, ok } of cases) {
      const outPath = path.join(out, `mode-${mode.toString(8)}.txt`);
      fs.writeFileSync(outPath, "kept\n");
      fs.chmodSync(outPath, mode);
      const reply = await host.convert(fx.file("one-page.pdf"), outPath);
      const label = mode.toString(8);
      if (ok) {
        assert.equal(reply.ok, true, label);
        assert.equal(fs.readFileSync(outPath, "utf8"), fx.expected["one-page.pdf"].text, label);
      } else {
        const error = `Could not write ${outPath}: permission denied.`;
        assert.deepEqual(reply, { ok: false, error });
        assert.equal(fs.readFileSync(outPath, "utf8"), "kept\n", label);
      }
      assert.equal(fs.statSync(outPath).mode & 0o777, mode, label);
    }
    assert.equal(listing(out).length, cases.length, "no temporary file left");
  });

  it(
    "puts the text on disk before it renames it over the output",
    { skip: !hasStrace && "strace is not installed" },
    async () => {
      const traced = HostProcess.start({
        node: "strace",
        args: [
          "-f",
          "-qq",
          "-e",
          "trace=openat,fsync,fdatasync,rename,renameat,renameat2",
          "-o",
          path.join(out, "trace"),
          process.execPath,
        ],
      });
      try {
        assert.equal(await traced.nextLine(60000), '{"ready":true}');
        const outPath = path.join(out, "durable.txt");
        const reply = await traced.convert(fx.file("one-page.pdf"), outPath, 60000);
        assert.equal(reply.ok, true);
      } finally {
        traced.kill();
        await traced.waitExit();
      }
      // strace -f: "<tid> call(args) = result", a call split by another thread's as
      // "call(args <unfinished ...>" and "<... call resumed>) = result".
      const calls = fs.readFileSync(path.join(out, "trace"), "utf8").split("\n");
      const trace = calls.join("\n");
      const opened = calls.findIndex((c) => /openat\(.*\.quillmere-\d+-[0-9a-f]{8}\.tmp"/.test(c));
      assert.ok(opened >= 0, trace);
      const tid = calls[opened].split(" ")[0];
      const result = /= (\d+)$/.test(calls[opened])
        ? calls[opened]
        : calls.slice(opened).find((c) => c.startsWith(tid + " ") && /openat resumed/.test(c));
      const fd = /= (\d+)$/.exec(result)[1];
      const synced = calls.findIndex(
        (c, i) => i > opened && new RegExp(`\\bf(data)?sync\\(${fd}[)<]`).test(c),
      );
      const renamed = calls.findIndex((c) =>
        /rename.*\.quillmere-\d+-[0-9a-f]{8}\.tmp.*durable/.test(c),
      );
      assert.ok(synced > opened, `the temporary file (fd ${fd}) is synced\n${trace}`);
      assert.ok(renamed > synced, `the rename comes after the sync\n${trace}`);
    },
  );
});

describe("a host killed during a convert", () => {
  it("leaves outPath either as it was or whole, never partial", async (t) => {
    const pdfPath = fx.file("many-pages.pdf");
    const full = fx.expected["many-pages.pdf"].text;
    const previous = "previous text\n";
    const outPath = path.join(out, "many.txt");
    const outcomes = [];
    // Kill points: the first change in the output folder (the host starting to write), and
    // a spread of delays.
    for (const killAt of ["first write", 0, 80, 250]) {
      fs.writeFileSync(outPath, previous);
      const victim = await HostProcess.ready();
      let watcher = null;
      let timer = null;
      const killed = new Promise((resolve) => {
        const kill = () => {
          victim.kill();
          resolve("killed");
        };
        if (killAt === "first write") {
          watcher = fs.watch(out, kill);
        } else {
          timer = setTimeout(kill, killAt);
        }
      });
      victim.write(JSON.stringify({ op: "convert", outPath, pdfPath }) + "\n");
      const replied = victim.nextLine(30000).then(
        () => "replied",
        () => "no reply",
      );
      const first = await Promise.race([killed, replied]);
      watcher?.close();
      clearTimeout(timer);
      victim.kill();
      await victim.waitExit();

      const now = fs.readFileSync(outPath, "utf8");
      assert.ok(now === previous || now === full, `partial file after kill at ${killAt}`);
      outcomes.push(`${killAt}: ${first}, ${now === full ? "whole" : "unchanged"}`);
    }
    t.diagnostic(outcomes.join("; "));

    // The next host writes the file whole and clears what the killed ones left.
    const reply = await host.convert(pdfPath, outPath);
    assert.equal(reply.ok, true);
    assert.equal(fs.readFileSync(outPath, "utf8"), full);
    assert.deepEqual(listing(out), ["many.txt"]);
  });
});
