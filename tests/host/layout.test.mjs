// Text assembly: hyphenated line ends, reading order and ligatures, on plain item lists and
// on generated PDFs read by the real host; files with bytes after "%%EOF", and damaged files.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { DocumentText, pageLines } from "../../app/sidecar/layout.mjs";
import { makeTextFixtures } from "../fixtures/make-text-pdfs.mjs";
import { HostProcess, assertSentence, tempDir } from "./host-process.mjs";

// A document's text from pages of lines; a line given as [text, false] has room left at its end.
function documentText(...pages) {
  const doc = new DocumentText();
  for (const lines of pages) {
    doc.addLines(
      lines.map((l) => (Array.isArray(l) ? { text: l[0], full: l[1] } : { text: l, full: true })),
    );
  }
  return doc.text();
}

describe("line-end hyphens", () => {
  const cases = [
    [
      "joins a word the typesetter broke",
      [["the typeset-", "ting program"]],
      "the typesetting\nprogram\n",
    ],
    [
      "keeps a compound the document writes with its hyphen",
      [["a command-line switch and a command-", "line tool"]],
      "a command-line switch and a command-line\ntool\n",
    ],
    [
      "joins a word the document writes whole",
      [["a homepage, and a home-", "page again, plus a home-page"], ["once, and homepage"]],
      "a homepage, and a homepage\nagain, plus a home-page\n\fonce, and homepage\n",
    ],
    [
      "keeps the hyphen when both halves stand alone elsewhere and nothing else decides",
      [["the stone and the garden, then stone-", "garden"]],
      "the stone and the garden, then stone-garden\n",
    ],
    [
      "keeps a compound broken at its first hyphen",
      [["a state-", "of-the-art tool"]],
      "a state-of-the-art\ntool\n",
    ],
    [
      "keeps an option broken at its own hyphen",
      [["use --block-", "size=SIZE here"]],
      "use --block-size=SIZE\nhere\n",
    ],
    ["keeps a hyphen after a capitalised abbreviation", [["in UTF-", "eight"]], "in UTF-eight\n"],
    ["keeps a hyphen after a single letter", [["send an e-", "mail"]], "send an e-mail\n"],
    [
      "keeps a hyphen next to digits",
      [["pages 10-", "12 on a 64bit-", "machine"]],
      "pages 10-\n12 on a 64bit-machine\n",
    ],
    ["does not join before a capital", [["Anglo-", "Saxon words"]], "Anglo-\nSaxon words\n"],
    [
      "does not touch a dash or a double hyphen",
      [["a pause -", "then more --", "and more"]],
      "a pause -\nthen more --\nand more\n",
    ],
    [
      "keeps the hyphen of a line that had room left",
      [[["short pre-", false], "processing"]],
      "short pre-processing\n",
    ],
    [
      "joins across a page break and moves the word to the first page",
      [["at the end of the para-"], ["graph, the next page"]],
      "at the end of the paragraph,\n\fthe next page\n",
    ],
    [
      "joins at a soft hyphen and drops the others",
      [["hyphen\u00ad", "ation and like\u00adthis"]],
      "hyphenation\nand likethis\n",
    ],
    [
      "joins a line whose only word is broken again",
      [["an extra-", "ordi-", "nary case"]],
      "an extraordinary\ncase\n",
    ],
    [
      "joins a word in capitals that the document writes whole",
      [["UNDER THE LI-", "CENSE, AND THIS LICENSE"]],
      "UNDER THE LICENSE,\nAND THIS LICENSE\n",
    ],
    [
      "joins words in capitals by the rules for lower case",
      [["WITHOUT WAR-", "RANTY OF MERCHANTABIL-", "ITY, EXPRESS OR IM-", "PLIED"]],
      "WITHOUT WARRANTY\nOF MERCHANTABILITY,\nEXPRESS OR IMPLIED\n",
    ],
    [
      "keeps a compound in capitals that the document writes with its hyphen",
      [["A NON-", "FREE PROGRAM IS NON-FREE"]],
      "A NON-FREE\nPROGRAM IS NON-FREE\n",
    ],
    [
      "keeps the hyphen in capitals when both halves stand alone elsewhere",
      [["THE STONE AND THE GARDEN, THEN STONE-", "GARDEN"]],
      "THE STONE AND THE GARDEN, THEN STONE-GARDEN\n",
    ],
    [
      "keeps the hyphen before a single capital",
      [["PORTS: USB-", "C AND HDMI"]],
      "PORTS: USB-C\nAND HDMI\n",
    ],
    [
      "keeps the hyphen of a line in capitals that had room left",
      [[["SHORT PRE-", false], "PROCESSING"]],
      "SHORT PRE-PROCESSING\n",
    ],
    [
      "does not join capitals to a capitalised word or a word to capitals",
      [["NORTH-", "Western and Mid-", "WEST"]],
      "NORTH-\nWestern and Mid-\nWEST\n",
    ],
  ];
  for (const [name, pages, expected] of cases) {
    it(name, () => assert.equal(documentText(...pages), expected));
  }
});

// A horizontal item: text at (x, y), 10 units high, about half an em per character.
const item = (str, x, y, extra = {}) => ({
  str,
  transform: [10, 0, 0, 10, x, y],
  width: 5 * str.length,
  height: 10,
  fontName: "F1",
  hasEOL: false,
  ...extra,
});

describe("reading order", () => {
  it("reads interleaved columns column by column on a page rotated a quarter turn", () => {
    // Text running up the page: the flow is +y and the next line lies at larger x.
    const up = (str, flow, lineNo) => ({
      ...item(str, 0, 0),
      transform: [0, 10, -10, 0, 100 + 12 * lineNo, flow],
    });
    const left = ["left column line number one goes here", "left column line number two goes on"];
    const right = ["right column line number one is here", "right column line number two goes on"];
    left.push("left column line number three ends it");
    right.push("right column line number three ends");
    const items = [];
    for (let i = 0; i < 3; i++) items.push(up(left[i], 72, i), up(right[i], 320, i));
    const lines = pageLines({ items, styles: {} }).map((l) => l.text);
    assert.deepEqual(lines, [...left, ...right]);
  });

  it("keeps vertical writing and lines of other directions in content order", () => {
    const v = (str, x) => ({
      ...item(str, x, 700),
      width: 10,
      height: 10 * str.length,
      fontName: "V",
    });
    const items = [
      v("二列目", 372),
      item("A caption drawn between them.", 72, 100),
      v("一列目", 400),
    ];
    const lines = pageLines({ items, styles: { V: { vertical: true } } }).map((l) => l.text);
    assert.deepEqual(lines, ["二列目", "A caption drawn between them.", "一列目"]);
  });

  it("keeps a table of two-line cells drawn row by row in rows", () => {
    const cell = (lines, x, top) => lines.map((str, i) => item(str, x, top - 12 * i));
    const items = [
      ...cell(["First row,", "left cell"], 72, 700),
      ...cell(["First row,", "right cell"], 300, 700),
      ...cell(["Second row,", "left cell"], 72, 672),
      ...cell(["Second row,", "right cell"], 300, 672),
    ];
    const lines = pageLines({ items, styles: {} }).map((l) => l.text);
    assert.deepEqual(
      lines,
      items.map((i) => i.str),
    );
  });

  it("keeps lines that read right in content order, and spaces words by their gaps", () => {
    const items = [
      item("Title", 72, 750),
      item("Body line one", 72, 700),
      item("continued", 72 + 5 * 13 + 3, 700),
      item("Body line two", 72, 688),
      item("ﬁnal ﬂow", 72, 676),
    ];
    const lines = pageLines({ items, styles: {} }).map((l) => l.text);
    assert.deepEqual(lines, ["Title", "Body line one continued", "Body line two", "final flow"]);
  });
});

describe("generated PDFs", () => {
  let dir;
  let expected;
  let host;

  before(async () => {
    dir = tempDir("quillmere-text-");
    expected = makeTextFixtures(dir);
    host = await HostProcess.ready();
  });

  after(() => {
    host?.kill();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it("come out as the author wrote them, damaged files with their warnings", async () => {
    for (const [name, { text, warnings }] of Object.entries(expected)) {
      const reply = await host.preview(path.join(dir, name));
      assert.equal(reply.ok, true, `${name}: ${JSON.stringify(reply)}`);
      assert.equal(reply.text, text, name);
      assert.deepEqual(reply.warnings, warnings, name);
    }
  });
});
