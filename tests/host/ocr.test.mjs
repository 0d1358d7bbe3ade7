// The PDF host and scanned pages: pages without a text layer are counted, and on request their
// text is recognised with Tesseract, page by page, with progress lines and cancellation.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import zlib from "node:zlib";
import { characterAccuracy, makeScanFixtures } from "../fixtures/make-scans.mjs";
import { serializePdf } from "../fixtures/make-text-pdfs.mjs";
import { HostProcess, assertSentence, makeFixtureDir, tempDir } from "./host-process.mjs";

const OCR = { languages: "eng" };

let scans;
let scanDir;
let fx;
let host;
before(async () => {
  scanDir = tempDir("quillmere-scans-");
  scans = makeScanFixtures(scanDir);
  fx = makeFixtureDir();
  host = await HostProcess.ready();
});
after(async () => {
  host?.kill();
  fx?.remove();
  if (scanDir) fs.rmSync(scanDir, { recursive: true, force: true });
});

const scan = (name) => path.join(scanDir, name);

// Reads reply lines up to the reply itself: { progress: [...], reply }.
async function requestWithProgress(h, message) {
  h.write(JSON.stringify(message) + "\n");
  const progress = [];
  for (;;) {
    const line = JSON.parse(await h.nextLine(60000));
    if (line.progress && line.ok === undefined) progress.push(line.progress);
    else return { progress, reply: line };
  }
}

describe("pages without text", () => {
  it("are counted in the reply; the text stays the text layer's", async () => {
    const cases = [
      // file, pagesWithoutText (undefined: no member), text
      [scan("scanned.pdf"), 2, "\f2\n"], // the page number over the second scan is its only text
      [scan("mixed.pdf"), 1, scans["mixed.pdf"].text.split("\f")[0] + "\f"],
      [scan("spaced.pdf"), 1, "a b c d e f g h i j k\n"], // its spaces are not text
      [fx.file("one-page.pdf"), undefined, fx.expected["one-page.pdf"].text],
      [fx.file("no-text.pdf"), undefined, ""], // a drawing without an image: not a scan
    ];
    for (const [file, without, text] of cases) {
      const reply = await host.preview(file);
      assert.equal(reply.ok, true, `${file}: ${reply.error}`);
      assert.equal(reply.pagesWithoutText, without, file);
      assert.equal(reply.pagesRecognised, undefined, file);
      assert.equal(reply.text, text, file);
    }
    const out = path.join(tempDir(), "scanned.txt");
    const reply = await host.convert(scan("scanned.pdf"), out);
    assert.deepEqual(reply, { ok: true, pages: 2, bytes: 3, outPath: out, pagesWithoutText: 2 });
    fs.rmSync(path.dirname(out), { recursive: true, force: true });
  });

  it("are told apart quickly on a small page of 200 000 nested q … Q", async () => {
    // Under 20 characters, so the page's drawing is looked at too: each "q" used to make every
    // later look at the graphics state slower, and this page took two minutes.
    const depth = 200000;
    const content = zlib.deflateSync(
      "q ".repeat(depth) + "BT /F1 12 Tf 72 700 Td (Nested) Tj ET\n" + "Q ".repeat(depth),
    );
    const file = path.join(scanDir, "nested.pdf");
    fs.writeFileSync(
      file,
      serializePdf(
        [
          "<< /Type /Catalog /Pages 2 0 R >>",
          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]" +
            " /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
          `<< /Length ${content.length} /Filter /FlateDecode >>\nstream\n` +
            `${content.toString("latin1")}\nendstream`,
          "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        ],
        1,
      ),
    );
    assert.ok(fs.statSync(file).size < 4096);
    assert.deepEqual(await host.preview(file), { ok: true, text: "Nested\n", pages: 1 });
  });
});

describe("text recognition", () => {
  it("puts the recognised text in the scanned page's place and reports each page", async () => {
    const out = path.join(tempDir(), "mixed.txt");
    try {
      const { progress, reply } = await requestWithProgress(host, {
        op: "convert",
        ocr: OCR,
        outPath: out,
        pdfPath: scan("mixed.pdf"),
        progress: true,
      });
      assert.equal(reply.ok, true, reply.error);
      assert.equal(reply.pagesWithoutText, 1);
      assert.equal(reply.pagesRecognised, 1);
      assert.deepEqual(progress, [
        { page: 1, pages: 2 },
        { page: 2, pages: 2 },
      ]);
      const [first, second, ...rest] = fs.readFileSync(out, "utf8").split("\f");
      const [trueFirst, trueSecond] = scans["mixed.pdf"].text.split("\f");
      assert.equal(first, trueFirst, "the text page is read from its text layer");
      assert.deepEqual(rest, []);
      const accuracy = characterAccuracy(second, trueSecond);
      assert.ok(
        accuracy >= 0.98,
        `clean scan read ${(accuracy * 100).toFixed(1)}% right: ${second}`,
      );
    } finally {
      fs.rmSync(path.dirname(out), { recursive: true, force: true });
    }
    // Without asking, no progress lines: old clients would take one for the reply.
    const { progress } = await requestWithProgress(host, {
      op: "preview",
      pdfPath: scan("mixed.pdf"),
    });
    assert.deepEqual(progress, []);
  });

  it("reads a slightly turned, noisy scan", async () => {
    const reply = await host.request(
      { op: "preview", ocr: OCR, pdfPath: scan("skewed.pdf") },
      60000,
    );
    assert.equal(reply.ok, true, reply.error);
    const accuracy = characterAccuracy(reply.text, scans["skewed.pdf"].text);
    assert.ok(
      accuracy >= 0.95,
      `skewed scan read ${(accuracy * 100).toFixed(1)}% right: ${reply.text}`,
    );
  });

  it("a cancel line stops the request after the page in progress; an idle one is ignored", async () => {
    host.write(
      JSON.stringify({ op: "preview", ocr: OCR, pdfPath: scan("scanned.pdf"), progress: true }) +
        "\n",
    );
    assert.deepEqual(JSON.parse(await host.nextLine(60000)), { progress: { page: 1, pages: 2 } });
    host.write('{"op":"cancel"}\n');
    assert.deepEqual(JSON.parse(await host.nextLine(60000)), {
      ok: false,
      error: "Cancelled.",
      cancelled: true,
    });
    // No request runs: the next line answers the next request.
    host.write('{"op":"cancel"}\n');
    assert.equal(
      (await host.preview(fx.file("one-page.pdf"))).text,
      fx.expected["one-page.pdf"].text,
    );
  });

  it("a cancel after the first page stops a scan followed by text pages", async () => {
    // The text pages are not recognised, so only the check between pages can stop them.
    host.write(
      JSON.stringify({
        op: "preview",
        ocr: OCR,
        pdfPath: scan("scan-then-text.pdf"),
        progress: true,
      }) + "\n",
    );
    assert.deepEqual(JSON.parse(await host.nextLine(60000)), {
      progress: { page: 1, pages: scans["scan-then-text.pdf"].pages },
    });
    host.write('{"op":"cancel"}\n');
    let line;
    do line = JSON.parse(await host.nextLine(60000));
    while (line.progress);
    assert.deepEqual(line, { ok: false, error: "Cancelled.", cancelled: true });
  });

  it("a cancel written right behind its request cancels it before it begins", async () => {
    // As a client does whose cancel came while it waited for its turn.
    const out = path.join(tempDir(), "scanned.txt");
    try {
      for (const request of [
        { op: "preview", ocr: OCR, pdfPath: scan("scanned.pdf"), progress: true },
        { op: "convert", ocr: OCR, outPath: out, pdfPath: scan("scanned.pdf"), progress: true },
        { op: "preview", pdfPath: fx.file("ten-pages.pdf") },
      ]) {
        host.write(JSON.stringify(request) + '\n{"op":"cancel"}\n');
        const reply = JSON.parse(await host.nextLine(60000));
        assert.deepEqual(reply, { ok: false, error: "Cancelled.", cancelled: true }, request.op);
      }
      assert.equal(fs.existsSync(out), false);
      // The cancel went with its request: the next one runs.
      assert.equal(
        (await host.preview(fx.file("one-page.pdf"))).text,
        fx.expected["one-page.pdf"].text,
      );
    } finally {
      fs.rmSync(path.dirname(out), { recursive: true, force: true });
    }
  });

  it("refuses languages that are not names, and names the package of a missing one", async () => {
    const cases = [
      [
        { languages: "eng;rm -rf" },
        /^The text recognition languages "eng;rm -rf" are not valid; give names such as eng or eng\+deu\.$/,
      ],
      [{ languages: "-l" }, /are not valid/],
      [{ languages: "" }, /are not valid/],
      [{ languages: 7 }, /are not valid/],
      ["eng", /^The request's ocr is not an object\.$/],
      [
        { languages: "eng+qqq_zz" },
        /^Text recognition for 'qqq_zz' is not installed; install the Debian package tesseract-ocr-qqq-zz\.$/,
      ],
      // Tesseract on Linux loads ENG.traineddata for "ENG", which is not there: the installed
      // package is not the answer, the letter case is.
      [
        { languages: "ENG" },
        /^Text recognition has no language 'ENG': language names are case-sensitive; write 'eng'\.$/,
      ],
    ];
    for (const [ocr, error] of cases) {
      const reply = await host.request({ op: "preview", ocr, pdfPath: scan("mixed.pdf") });
      assert.equal(reply.ok, false, JSON.stringify(ocr));
      assertSentence(assert, reply.error, JSON.stringify(ocr));
      assert.match(reply.error, error);
    }
  });

  it("names the package to install when Tesseract is missing", async () => {
    const empty = tempDir("quillmere-path-");
    const bare = await HostProcess.ready({ env: { PATH: empty } });
    try {
      const reply = await bare.request({ op: "preview", ocr: OCR, pdfPath: scan("mixed.pdf") });
      assert.deepEqual(reply, {
        ok: false,
        error:
          "Text recognition needs Tesseract, which is not installed; install the Debian package tesseract-ocr.",
      });
    } finally {
      bare.kill();
      fs.rmSync(empty, { recursive: true, force: true });
    }
  });
});
