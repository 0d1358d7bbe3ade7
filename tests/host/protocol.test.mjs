// The PDF host's line protocol and the text it extracts, against the real script.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { HostProcess, assertSentence, makeFixtureDir, tempDir } from "./host-process.mjs";
import fs from "node:fs";
import path from "node:path";

let fx;
let host;

before(async () => {
  fx = makeFixtureDir();
  host = await HostProcess.ready();
});

after(async () => {
  host?.kill();
  fx?.remove();
});

describe("preview", () => {
  const readable = [
    "one-page.pdf",
    "ten-pages.pdf",
    "many-pages.pdf",
    "cjk.pdf",
    "cjk-vertical.pdf",
    "positioned.pdf",
    "updated.pdf",
    "owner-only.pdf",
    "no-text.pdf",
    "junk-before-header.pdf",
  ];
  for (const name of readable) {
    it(`gives the text and page count of ${name}`, async () => {
      const reply = await host.preview(fx.file(name));
      assert.deepEqual(Object.keys(reply).sort(), ["ok", "pages", "text"]);
      assert.equal(reply.ok, true);
      assert.equal(reply.pages, fx.expected[name].pages);
      assert.equal(reply.text, fx.expected[name].text);
    });
  }

  it("reads one page as its two lines", async () => {
    const reply = await host.preview(fx.file("one-page.pdf"));
    assert.equal(
      reply.text,
      "The quick brown fox jumps over the lazy dog.\n" +
        "Café menu: crème brûlée, naïve façade, and 10% off.\n",
    );
  });

  it("separates ten pages with form feeds", async () => {
    const reply = await host.preview(fx.file("ten-pages.pdf"));
    const pages = reply.text.split("\f");
    assert.equal(pages.length, 10);
    pages.forEach((page, i) => assert.ok(page.startsWith(`Page ${i + 1}\n`), page));
  });

  it("decodes CJK text through the packaged CMaps", async () => {
    const reply = await host.preview(fx.file("cjk.pdf"));
    assert.match(reply.text, /^中文测试文本$/m);
    assert.match(reply.text, /^日本語のテキスト$/m);
    assert.match(reply.text, /^Mixed: 中文$/m);
  });

  it("spaces words placed by position and keeps columns and touching runs apart", async () => {
    const lines = (await host.preview(fx.file("positioned.pdf"))).text.split("\n");
    assert.equal(lines[0], "Words placed one by one");
    assert.equal(lines[1], "Unbroken text");
    assert.equal(lines[2], "Kerning gap");
    assert.equal(lines[3], "Water is H2O and E = mc2.");
    assert.ok(lines.indexOf("Left column line three.") < lines.indexOf("Right column line one."));
    assert.ok(!lines.some((l) => / {2}/.test(l)), "no double spaces");
  });

  it("answers an empty text for a page without a text layer", async () => {
    assert.deepEqual(await host.preview(fx.file("no-text.pdf")), { ok: true, text: "", pages: 1 });
  });
});

describe("failures", () => {
  const cases = [
    ["corrupt.pdf", /not a valid PDF/],
    ["truncated.pdf", /not a valid PDF|incomplete/],
    ["not-a-pdf.pdf", /not a PDF/],
    ["missing.pdf", /^File not found: .*missing\.pdf\.$/],
    // Its only page cannot be read: nothing is left to convert.
    [
      "only-page-unreadable.pdf",
      /^Could not read page 1 of this PDF \(its content is not a stream\): .*\.pdf\.$/,
    ],
  ];
  for (const [name, pattern] of cases) {
    it(`answers one sentence for ${name}`, async () => {
      const reply = await host.preview(fx.file(name));
      assert.equal(reply.ok, false, JSON.stringify(reply));
      assert.deepEqual(Object.keys(reply).sort(), ["error", "ok"]);
      assertSentence(assert, reply.error, name);
      assert.match(reply.error, pattern);
    });
  }

  // A page that cannot be read is left empty and named in the warnings; the others are read.
  const damaged = [
    ["page-missing.pdf", "Page one reads fine.\n\f", 2],
    ["contents-not-stream.pdf", "Page one reads fine.\n\f", 2],
    ["contents-direct-dict.pdf", "Page one reads fine.\n\f", 2],
    ["contents-part-not-stream.pdf", "Page one reads fine.\n\f", 2],
    // The first revision is whole: only the missing end marker shows the cut.
    ["truncated-update.pdf", "First revision text.\n", null],
  ];
  for (const [name, text, page] of damaged) {
    it(`converts ${name} with a warning`, async () => {
      const reply = await host.preview(fx.file(name));
      const reason =
        page === null
          ? "The file looks cut off: the text may be incomplete"
          : `Page ${page} could not be read`;
      assert.deepEqual(reply, { ok: true, text, pages: page ?? 1, warnings: [{ page, reason }] });
    });
  }

  it("answers one sentence for a folder and for an empty file", async () => {
    const reply = await host.preview(fx.dir);
    assert.equal(reply.ok, false);
    assertSentence(assert, reply.error, "folder");
    assert.match(reply.error, /folder/);

    const empty = path.join(fx.dir, "empty.pdf");
    fs.writeFileSync(empty, "");
    const second = await host.preview(empty);
    assert.equal(second.ok, false);
    assertSentence(assert, second.error, "empty");
    assert.match(second.error, /empty/);
  });

  const badRequests = [
    ["a line that is not JSON", "this is not json", /not valid JSON/],
    ["a JSON array", "[1,2]", /not a JSON object/],
    ["a JSON string", '"preview"', /not a JSON object/],
    ["null", "null", /not a JSON object/],
    ["an unknown op", '{"op":"render","pdfPath":"/x.pdf"}', /Unknown op/],
    ["no op", '{"pdfPath":"/x.pdf"}', /no op/],
    ["a preview without pdfPath", '{"op":"preview"}', /no pdfPath/],
    ["a numeric pdfPath", '{"op":"preview","pdfPath":42}', /pdfPath is not a string/],
    ["an empty pdfPath", '{"op":"preview","pdfPath":""}', /pdfPath is empty/],
    ["a convert without outPath", '{"op":"convert","pdfPath":"/x.pdf"}', /no outPath/],
  ];
  for (const [label, line, pattern] of badRequests) {
    it(`rejects ${label} and keeps serving`, async () => {
      host.write(line + "\n");
      const reply = JSON.parse(await host.nextLine());
      assert.equal(reply.ok, false);
      assertSentence(assert, reply.error, label);
      assert.match(reply.error, pattern);
      const next = await host.preview(fx.file("one-page.pdf"));
      assert.equal(next.ok, true);
      assert.equal(next.text, fx.expected["one-page.pdf"].text);
    });
  }
});

describe("framing", () => {
  it("reads CRLF-ended lines and answers pipelined requests in order", async () => {
    const names = ["ten-pages.pdf", "missing.pdf", "one-page.pdf", "cjk.pdf"];
    host.write(
      names.map((n) => JSON.stringify({ op: "preview", pdfPath: fx.file(n) }) + "\r\n").join(""),
    );
    const replies = [];
    for (let i = 0; i < names.length; i++) replies.push(JSON.parse(await host.nextLine()));
    assert.equal(replies[0].pages, 10);
    assert.equal(replies[1].ok, false);
    assert.equal(replies[2].text, fx.expected["one-page.pdf"].text);
    assert.equal(replies[3].text, fx.expected["cjk.pdf"].text);
  });

  it("reports the pages of a text request that asks: the first, then at most one a second", async () => {
    const pages = fx.expected["many-pages.pdf"].pages;
    const started = Date.now();
    host.write(
      JSON.stringify({ op: "preview", pdfPath: fx.file("many-pages.pdf"), progress: true }) + "\n",
    );
    const progress = [];
    let reply;
    while (!reply) {
      const line = JSON.parse(await host.nextLine());
      if (line.progress) progress.push(line.progress);
      else reply = line;
    }
    const seconds = (Date.now() - started) / 1000;
    assert.equal(reply.ok, true);
    assert.equal(reply.text, fx.expected["many-pages.pdf"].text);
    assert.deepEqual(progress[0], { page: 1, pages });
    assert.ok(progress.length <= 1 + seconds, `${progress.length} lines in ${seconds} s`);
    for (let i = 1; i < progress.length; i++) {
      assert.ok(progress[i].page > progress[i - 1].page && progress[i].page <= pages);
    }
  });

  it("skips blank lines without answering them", async () => {
    host.write("\n  \r\n");
    const reply = await host.preview(fx.file("one-page.pdf"));
    assert.equal(reply.ok, true);
    assert.equal(host.lines.length, 0);
  });

  it("writes only compact JSON lines to stdout and exits 0 when stdin ends", async () => {
    const own = HostProcess.start();
    const out = tempDir();
    try {
      own.write(JSON.stringify({ op: "preview", pdfPath: fx.file("many-pages.pdf") }) + "\n");
      own.write(JSON.stringify({ op: "preview", pdfPath: fx.file("corrupt.pdf") }) + "\n");
      own.write(
        JSON.stringify({
          op: "convert",
          outPath: path.join(out, "x.txt"),
          pdfPath: fx.file("cjk.pdf"),
        }) + "\n",
      );
      // Input ends while requests are still queued: each is answered before the exit.
      const { code, signal } = await own.close();
      assert.equal(signal, null);
      assert.equal(code, 0);
      assert.equal(own.lines.length, 4, own.lines.join("\n"));
      assert.equal(own.lines[0], '{"ready":true}');
      for (const line of own.lines) {
        assert.equal(JSON.stringify(JSON.parse(line)), line, "compact JSON");
      }
      assert.deepEqual(
        own.lines.slice(1).map((l) => JSON.parse(l).ok),
        [true, false, true],
      );
    } finally {
      own.kill();
      fs.rmSync(out, { recursive: true, force: true });
    }
  });
});
