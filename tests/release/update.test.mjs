// The update path end to end, on release builds made by scripts/release.sh with a key made here:
// release 1.0.20 installed with its self-extracting installer, release 1.0.21 served over HTTPS
// on loopback, and the installed program finding it at start-up, downloading, verifying,
// installing and restarting as 1.0.21; a release signed with another key and a tampered
// installer are refused with nothing installed.
//
// The test's certificate authority is trusted by the launched program only: it runs in a mount
// namespace of its own where /etc/ssl/certs is a folder holding that one certificate.
// Run under a virtual X server and a session bus (make test-release); needs root (namespace).
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const root = path.resolve(import.meta.dirname, "../..");
const build = process.env.QUILLMERE_RELEASE_TEST_BUILD ?? path.join(root, "build-release-test");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-release-"));
const children = [];
after(() => {
  for (const pid of children) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
  fs.rmSync(work, { recursive: true, force: true });
});

function run(command, args, options = {}) {
  const r = spawnSync(command, args, { encoding: "utf8", maxBuffer: 1 << 26, ...options });
  if (r.status !== 0) {
    throw new Error(`${command} ${args.join(" ")} failed (${r.status}):\n${r.stderr}${r.stdout}`);
  }
  return r.stdout;
}

async function waitFor(what, probe, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

async function freePort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

// A certificate authority and a certificate for 127.0.0.1 that it signed.
function makeCertificates(dir) {
  fs.mkdirSync(path.join(dir, "trusted"), { recursive: true });
  const ssl = (...args) => run("openssl", args, { cwd: dir });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  ssl(
    "req",
    "-x509",
    ...ec,
    "-keyout",
    "ca.key",
    "-out",
    "ca.pem",
    "-days",
    "1",
    "-subj",
    "/CN=Quillmere release test CA",
    "-addext",
    "basicConstraints=critical,CA:TRUE",
  );
  ssl("req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1");
  fs.writeFileSync(path.join(dir, "ext"), "subjectAltName=IP:127.0.0.1\n");
  ssl(
    "x509",
    "-req",
    "-in",
    "server.csr",
    "-CA",
    "ca.pem",
    "-CAkey",
    "ca.key",
    "-CAcreateserial",
    "-out",
    "server.pem",
    "-days",
    "1",
    "-extfile",
    "ext",
  );
  fs.copyFileSync(path.join(dir, "ca.pem"), path.join(dir, "trusted", "ca.pem"));
  ssl("rehash", path.join(dir, "trusted"));
  return {
    key: fs.readFileSync(path.join(dir, "server.key")),
    cert: fs.readFileSync(path.join(dir, "server.pem")),
    trusted: path.join(dir, "trusted"),
  };
}

function makeKey(name) {
  const base = path.join(work, name);
  run("minisign", ["-G", "-W", "-p", `${base}.pub`, "-s", `${base}.key`]);
  return `${base}.key`;
}

function release(version, base, key) {
  const out = path.join(work, `release-${version}`);
  const started = Date.now();
  const transcript = run(
    path.join(root, "scripts/release.sh"),
    ["--base", base, "--key", key, "--version", version, "--build", build, "--out", out],
    { env: { ...process.env, JOBS: process.env.JOBS ?? "2" } },
  );
  console.log(
    transcript
      .split("\n")
      .filter((l) => !l.startsWith("["))
      .join("\n"),
  );
  console.log(`release ${version}: ${((Date.now() - started) / 1000).toFixed(0)} s`);
  return out;
}

// Serves `site.dir` under /q and notes every request path.
function serve(tls, port, site) {
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    site.requests.push(req.url);
    const rel = decodeURIComponent(new URL(req.url, "https://x").pathname).replace(/^\/q\//, "");
    const file = path.join(site.dir, rel);
    if (rel.includes("..") || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((r) => server.listen(port, "127.0.0.1", () => r(server)));
}

// Starts the installed program (its window, under the test's display and bus) in a mount
// namespace where only the test's certificate authority is trusted.
function launch(exe, trusted) {
  const home = fs.mkdtempSync(path.join(work, "home-"));
  const env = {
    PATH: "/usr/bin:/bin",
    HOME: home,
    LANG: "C.UTF-8",
    DISPLAY: process.env.DISPLAY,
    XAUTHORITY: process.env.XAUTHORITY,
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_RUNTIME_DIR: path.join(home, "runtime"),
    QTWEBENGINE_DISABLE_SANDBOX: "1",
  };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  const child = spawn(
    "unshare",
    [
      "--mount",
      "--propagation",
      "private",
      "sh",
      "-c",
      'mount --bind "$1" /etc/ssl/certs && exec "$2"',
      "sh",
      trusted,
      exe,
    ],
    { env, stdio: ["ignore", "ignore", "pipe"] },
  );
  children.push(child.pid);
  const app = { child, stderr: "", exit: null };
  child.stderr.on("data", (d) => (app.stderr += d));
  child.on("exit", (code, signal) => (app.exit = { code, signal }));
  return app;
}

const updaterLines = (app) => app.stderr.split("\n").filter((l) => l.startsWith("[updater]"));

// Processes running the program at `exe` (the one replaced by an update shows as deleted).
function processesOf(exe) {
  const found = [];
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) === exe) found.push(Number(pid));
    } catch {}
  }
  return found;
}

const version = (exe) => run(exe, ["--version"]).trim();

test("an installed release updates itself to a newer signed release, and refuses others", async () => {
  const tls = makeCertificates(path.join(work, "tls"));
  const port = await freePort();
  const base = `https://127.0.0.1:${port}/q`;
  const key = makeKey("release");
  const otherKey = makeKey("other");

  const old = release("1.0.20", base, key);
  const fresh = release("1.0.21", base, key);
  const installer21 = "releases/download/1.0.21/quillmere-1.0.21-linux-x86_64.sh";
  const latest = JSON.parse(
    fs.readFileSync(path.join(fresh, "releases/latest/download/latest.json"), "utf8"),
  );
  assert.equal(latest.version, "1.0.21");
  assert.equal(latest.platforms["linux-x86_64-stgz"].url, `${base}/${installer21}`);
  assert.match(
    latest.platforms["linux-x86_64-stgz"].signature,
    /^untrusted comment: .*\n.*\ntrusted comment: file:quillmere-1\.0\.21-linux-x86_64\.sh version:1\.0\.21\n/,
  );
  // The Windows installer, signed beside it and listed under its target name.
  const windows21 = "releases/download/1.0.21/quillmere-1.0.21-windows-x86_64-setup.exe";
  assert.equal(latest.platforms["windows-x86_64-nsis"].url, `${base}/${windows21}`);
  assert.match(
    latest.platforms["windows-x86_64-nsis"].signature,
    /^untrusted comment: .*\n.*\ntrusted comment: file:quillmere-1\.0\.21-windows-x86_64-setup\.exe version:1\.0\.21\n/,
  );
  assert.ok(fs.statSync(path.join(fresh, `${windows21}.minisig`)).isFile());

  // Release 1.0.20 into a prefix that does not exist yet.
  const prefix = path.join(work, "installed", "prefix");
  const exe = path.join(prefix, "bin", "quillmere");
  console.log(
    run("sh", [
      path.join(old, "releases/download/1.0.20/quillmere-1.0.20-linux-x86_64.sh"),
      `--prefix=${prefix}`,
      "--skip-license",
      "--exclude-subdir",
    ]).trim(),
  );
  assert.equal(version(exe), "1.0.20");
  const manifest = path.join(prefix, "lib/quillmere/installed-files");
  const manifest20 = fs.readFileSync(manifest, "utf8");

  // Sites that offer 1.0.21 wrongly: signed with another key; the installer altered after signing.
  const copySite = (name) => {
    const dir = path.join(work, name);
    fs.cpSync(fresh, dir, { recursive: true });
    return dir;
  };
  const otherSigned = copySite("site-other-key");
  run("minisign", [
    "-S",
    "-s",
    otherKey,
    "-m",
    path.join(otherSigned, installer21),
    "-t",
    "file:quillmere-1.0.21-linux-x86_64.sh version:1.0.21",
  ]);
  const otherLatest = {
    ...latest,
    platforms: {
      "linux-x86_64-stgz": {
        url: latest.platforms["linux-x86_64-stgz"].url,
        signature: fs.readFileSync(path.join(otherSigned, `${installer21}.minisig`), "utf8"),
      },
    },
  };
  fs.writeFileSync(
    path.join(otherSigned, "releases/latest/download/latest.json"),
    JSON.stringify(otherLatest),
  );
  const tampered = copySite("site-tampered");
  const bytes = fs.readFileSync(path.join(tampered, installer21));
  bytes[bytes.length - 1000] ^= 0x01;
  fs.writeFileSync(path.join(tampered, installer21), bytes);

  const site = { dir: otherSigned, requests: [] };
  const server = await serve(tls, port, site);
  try {
    for (const [dir, reason] of [
      [otherSigned, /the signature was made with key [0-9A-F]+/i],
      [tampered, /signature verification failed: the file does not match its signature/],
    ]) {
      site.dir = dir;
      site.requests = [];
      const app = launch(exe, tls.trusted);
      await waitFor(
        `the refusal (${path.basename(dir)})`,
        () => updaterLines(app).some((l) => l.startsWith("[updater] install failed: ")),
        90_000,
      ).catch((e) => assert.fail(`${e.message}; the program wrote:\n${app.stderr}`));
      console.log(`${path.basename(dir)}:\n  ${updaterLines(app).join("\n  ")}`);
      assert.deepEqual(
        updaterLines(app)
          .slice(0, 2)
          .map((l) => l.replace(/: .*/, ":")),
        ["[updater] found 1.0.20 -> 1.0.21, downloading…", "[updater] install failed:"],
      );
      assert.match(updaterLines(app)[1], reason);
      assert.ok(site.requests.includes(`/q/${installer21}`), site.requests.join(", "));
      // Nothing installed, nothing left over, and the program goes on running.
      assert.equal(version(exe), "1.0.20");
      assert.equal(fs.readFileSync(manifest, "utf8"), manifest20);
      assert.deepEqual(fs.readdirSync(prefix).sort(), ["bin", "lib", "share"]);
      assert.equal(app.exit, null);
      app.child.kill("SIGKILL");
      await waitFor("the refusing program's end", () => app.exit, 10_000);
    }

    // The real release: found, downloaded, verified, installed, restarted as 1.0.21.
    site.dir = fresh;
    site.requests = [];
    const app = launch(exe, tls.trusted);
    await waitFor("the first program's end after installing", () => app.exit, 180_000).catch((e) =>
      assert.fail(`${e.message}; the program wrote:\n${app.stderr}`),
    );
    console.log(`update:\n  ${updaterLines(app).join("\n  ")}\n  exit ${JSON.stringify(app.exit)}`);
    assert.deepEqual(app.exit, { code: 0, signal: null }, app.stderr);
    assert.deepEqual(updaterLines(app), ["[updater] found 1.0.20 -> 1.0.21, downloading…"]);
    assert.equal(version(exe), "1.0.21");
    const restarted = await waitFor("the restarted program", () => processesOf(exe)[0], 20_000);
    children.push(restarted);
    // The new version asks for the release description at its own start and finds itself current.
    const download = site.requests.indexOf(`/q/${installer21}`);
    assert.ok(download > 0, site.requests.join(", "));
    await waitFor(
      "the restarted program's own check",
      () => site.requests.slice(download + 1).includes("/q/releases/latest/download/latest.json"),
      60_000,
    );
    console.log(`requests: ${site.requests.join(", ")}`);
    console.log(`restarted as pid ${restarted}: ${version(exe)}`);
    // The update laid out 1.0.21's files only.
    assert.notEqual(fs.readFileSync(manifest, "utf8"), "");
    assert.deepEqual(fs.readdirSync(prefix).sort(), ["bin", "lib", "share"]);
    process.kill(restarted, "SIGKILL");
  } finally {
    server.close();
  }
});
