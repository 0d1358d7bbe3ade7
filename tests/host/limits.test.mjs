// What bounds the PDF host: its client's life, and the memory one PDF may take.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeBombs } from "../fixtures/make-pdfs.mjs";
import { APP, HostProcess, SCRIPT, makeFixtureDir, tempDir } from "./host-process.mjs";

let fx;

before(() => {
  fx = makeFixtureDir();
  makeBombs(fx.dir);
});

after(() => fx?.remove());

// Polls `done` until it holds or the limit passes.
async function eventually(done, limitMs = 20000) {
  const deadline = Date.now() + limitMs;
  while (!done()) {
    if (Date.now() > deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return true;
}

// A process that has ended or is only a zombie waiting for a reaper.
function isGone(pid) {
  try {
    return /^\d+ \(.*\) [ZX]/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return true;
  }
}

// Peak resident memory of a running process in MB.
function peakMb(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
}

// A client between the test and the host: starts the host as the application does, forwards
// one request and prints the host's pid, then waits to be killed.
const CLIENT = `
  const { spawn } = require("node:child_process");
  const host = spawn(process.execPath, [${JSON.stringify(SCRIPT)}], {
    cwd: ${JSON.stringify(APP)},
    env: { ...process.env, QUILLMERE_HOST_PARENT: String(process.pid) },
    stdio: ["pipe", "pipe", "inherit"],
  });
  host.stdout.once("data", () => {
    host.stdin.write(process.argv[1] + "\\n");
    process.stdout.write(host.pid + "\\n");
  });
  setInterval(() => {}, 1000);
`;

describe("the host's lifetime", () => {
  for (const signal of ["SIGKILL", "SIGTERM"]) {
    it(`ends mid-convert when its client is killed (${signal}) and writes nothing`, async () => {
      const out = tempDir();
      const outPath = path.join(out, "late.txt");
      // A PDF that keeps pdf.js busy for a long while under a generous memory limit.
      const request = { op: "convert", outPath, pdfPath: fx.file("text-bomb.pdf") };
      const client = spawn(process.execPath, ["-e", CLIENT, JSON.stringify(request)], {
        env: { ...process.env, QUILLMERE_HOST_MEMORY_MB: "100000" },
        stdio: ["ignore", "pipe", "inherit"],
      });
      try {
        let printed = "";
        client.stdout.on("data", (chunk) => (printed += chunk));
        assert.ok(await eventually(() => printed.includes("\n")), "the client started a host");
        const hostPid = Number(printed.trim());
        assert.ok(!isGone(hostPid));
        client.kill(signal);
        assert.ok(await eventually(() => isGone(hostPid), 5000), "the host ended with its client");
        assert.deepEqual(fs.readdirSync(out), []);
      } finally {
        client.kill("SIGKILL");
        fs.rmSync(out, { recursive: true, force: true });
      }
    });
  }

  it("does not start serving when the process named as its client is already gone", async () => {
    const deadPid = spawnSync(process.execPath, ["-e", ""]).pid;
    const host = HostProcess.start({ env: { QUILLMERE_HOST_PARENT: String(deadPid) } });
    const { code } = await host.waitExit();
    assert.equal(code, 1);
    assert.deepEqual(host.lines, []);
  });

  it("serves through a launcher as long as the process named as its client runs", async () => {
    // The test process is the client; a shell stands between it and node.
    const host = HostProcess.start({
      node: "/bin/sh",
      args: ["-c", 'node "$0"; exit $?'],
      env: { QUILLMERE_HOST_PARENT: String(process.pid) },
    });
    try {
      assert.equal(await host.nextLine(), '{"ready":true}');
      assert.equal((await host.preview(fx.file("one-page.pdf"))).ok, true);
    } finally {
      host.kill();
    }
  });
});

describe("memory", () => {
  it("fails a decompression bomb with one sentence and serves the next PDF", async (t) => {
    // Small enough that the text bomb's 100 MB of content, once inflated, is over it.
    const limitMb = 150;
    const host = await HostProcess.ready({ env: { QUILLMERE_HOST_MEMORY_MB: String(limitMb) } });
    try {
      const figures = [];
      for (const name of ["flate-bomb.pdf", "text-bomb.pdf"]) {
        const started = performance.now();
        const reply = await host.request({ op: "preview", pdfPath: fx.file(name) }, 120000);
        assert.deepEqual(reply, {
          ok: false,
          error: `This PDF needs more memory than Quillmere allows: ${fx.file(name)}.`,
        });
        figures.push(`${name} refused after ${(performance.now() - started).toFixed(0)} ms`);
        const next = await host.preview(fx.file("ten-pages.pdf"));
        assert.equal(next.text, fx.expected["ten-pages.pdf"].text, `after ${name}`);
      }
      // Unbounded, these take gigabytes.
      const peak = peakMb(host.child.pid);
      t.diagnostic(`${figures.join(", ")}; peak ${peak.toFixed(0)} MB`);
      assert.ok(peak < 3 * limitMb, `peak ${peak.toFixed(0)} MB`);
    } finally {
      host.kill();
    }
  });

  it("takes its part of the memory limit when it converts beside other hosts", async () => {
    // 600 MB for four hosts: the text bomb's 100 MB of content is over one host's part.
    const host = await HostProcess.ready({ env: { QUILLMERE_HOST_MEMORY_MB: "600" } });
    try {
      const bomb = fx.file("text-bomb.pdf");
      assert.deepEqual(await host.request({ op: "preview", pdfPath: bomb, lanes: 4 }, 120000), {
        ok: false,
        error: `This PDF needs more memory than Quillmere allows: ${bomb}.`,
      });
      const pdfPath = fx.file("ten-pages.pdf");
      const next = await host.request({ op: "preview", pdfPath, lanes: 4 });
      assert.equal(next.text, fx.expected["ten-pages.pdf"].text);
      for (const lanes of [0, 1.5, "2", 65, -1]) {
        assert.deepEqual(
          await host.request({ op: "preview", pdfPath, lanes }),
          { ok: false, error: "The request's lanes is not a whole number from 1 to 64." },
          `lanes ${JSON.stringify(lanes)}`,
        );
      }
    } finally {
      host.kill();
    }
  });

  it("refuses a page whose content inflates past what a page may hold, with memory to spare", async (t) => {
    // Memory is no limit here: the bound on one page's decoded content is what stops these.
    const host = await HostProcess.ready({ env: { QUILLMERE_HOST_MEMORY_MB: "100000" } });
    try {
      for (const name of ["space-bomb.pdf", "flate-bomb.pdf"]) {
        const started = performance.now();
        const reply = await host.request({ op: "preview", pdfPath: fx.file(name) }, 120000);
        assert.deepEqual(reply, {
          ok: false,
          error: `This PDF needs more memory than Quillmere allows: ${fx.file(name)}.`,
        });
        t.diagnostic(`${name} refused after ${(performance.now() - started).toFixed(0)} ms`);
      }
      // Held whole, the spaces alone take 1 GiB.
      const peak = peakMb(host.child.pid);
      t.diagnostic(`peak ${peak.toFixed(0)} MB`);
      assert.ok(peak < 700, `peak ${peak.toFixed(0)} MB`);
      const next = await host.preview(fx.file("ten-pages.pdf"));
      assert.equal(next.text, fx.expected["ten-pages.pdf"].text);
    } finally {
      host.kill();
    }
  });
});
