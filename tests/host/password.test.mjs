// Locked PDFs: a request's password, the two password failures the client acts on, and the
// password kept out of everything the host writes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { HostProcess, makeFixtureDir, tempDir } from "./host-process.mjs";

let fx;
let host;
let out;

before(async () => {
  fx = makeFixtureDir();
  out = tempDir();
  host = await HostProcess.ready();
});

after(async () => {
  host?.kill();
  fx?.remove();
  if (out) fs.rmSync(out, { recursive: true, force: true });
});

const NEEDED = {
  ok: false,
  error: "This PDF is protected by a password.",
  code: "password-needed",
};
const WRONG = {
  ok: false,
  error: "The password is not right for this PDF.",
  code: "password-wrong",
};

describe("locked PDFs", () => {
  // AES-256 and RC4 with the user password "user-secret"; no password, a wrong one, the right one.
  const cases = [
    ["no password", undefined, NEEDED],
    ["a null password", null, NEEDED],
    ["an empty password", "", NEEDED],
    ["a wrong password", "not-the-secret", WRONG],
    ["the right password", "user-secret", null],
  ];
  for (const file of ["password.pdf", "password-rc4.pdf"]) {
    for (const [label, password, failure] of cases) {
      it(`${file}: preview and convert with ${label}`, async () => {
        const text = fx.expected["one-page.pdf"].text;
        const preview = await host.request({ op: "preview", password, pdfPath: fx.file(file) });
        assert.deepEqual(preview, failure ?? { ok: true, text, pages: 1 });

        const outPath = path.join(out, `${file}-${label.replace(/ /g, "-")}.txt`);
        const request = { op: "convert", outPath, password, pdfPath: fx.file(file) };
        const reply = await host.request(request);
        if (failure) {
          assert.deepEqual(reply, failure);
          assert.equal(fs.existsSync(outPath), false);
        } else {
          assert.equal(reply.ok, true, JSON.stringify(reply));
          assert.equal(fs.readFileSync(outPath, "utf8"), text);
        }
      });
    }
  }

  it("reads an unlocked PDF whatever password comes with it", async () => {
    const reply = await host.request({
      op: "preview",
      password: "anything",
      pdfPath: fx.file("one-page.pdf"),
    });
    assert.equal(reply.ok, true);
  });

  it("takes a password for its own request only", async () => {
    const right = { op: "preview", password: "user-secret", pdfPath: fx.file("password.pdf") };
    assert.equal((await host.request(right)).ok, true);
    assert.deepEqual(await host.preview(fx.file("password.pdf")), NEEDED);
  });

  it("refuses a password that is not a string", async () => {
    const request = { op: "preview", password: 42, pdfPath: fx.file("password.pdf") };
    const reply = await host.request(request);
    assert.deepEqual(reply, { ok: false, error: "The request's password is not a string." });
  });

  it("never writes a password to its output or its standard error", async () => {
    const secret = "Zq7-never-shown";
    const requests = [
      { op: "preview", password: secret, pdfPath: fx.file("password.pdf") },
      { op: "preview", password: secret, pdfPath: fx.file("corrupt.pdf") },
      { op: "preview", password: secret, pdfPath: fx.file("missing.pdf") },
      {
        op: "convert",
        outPath: path.join(out, "no", "x.txt"),
        password: secret,
        pdfPath: fx.file("password.pdf"),
      },
      { op: "nonsense", password: secret },
      { password: secret },
    ];
    const own = await HostProcess.ready();
    try {
      const replies = [];
      for (const request of requests) replies.push(await own.request(request));
      // A request line that is not JSON (cut short) holding the password.
      own.write(`{"op":"preview","password":"${secret}"\n`);
      replies.push(JSON.parse(await own.nextLine()));
      own.child.stdin.end();
      await own.waitExit();
      assert.ok(replies.every((reply) => reply.ok === false));
      assert.ok(!JSON.stringify(replies).includes(secret), JSON.stringify(replies));
      assert.ok(!own.stderr.includes(secret), own.stderr);
    } finally {
      own.kill();
    }
  });
});
