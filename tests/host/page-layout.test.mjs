// The layout mode: the text as printed, each line in its place and a table's columns lined up
// with spaces. On plain item lists, and on generated PDFs read by the real host.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { LayoutText, layoutLines } from "../../app/sidecar/page-layout.mjs";
import { makeAnnotationFixtures } from "../fixtures/make-annotation-pdfs.mjs";
import { makeLayoutFixtures } from "../fixtures/make-layout-pdfs.mjs";
import { HostProcess, assertSentence, tempDir } from "./host-process.mjs";

// A horizontal item: text at (x, y), 10 units high, half an em per character unless told.
const item = (str, x, y, extra = {}) => ({
  str,
  transform: [10, 0, 0, 10, x, y],
  width: 5 * str.length,
  height: 10,
  fontName: "F1",
  hasEOL: false,
  ...extra,
});
const laidOut = (...items) => layoutLines({ items, styles: {} });

describe("a page laid out as printed", () => {
  const cases = [
    [
      "puts each piece of text at its distance from the leftmost text, in character widths",
      [item("Name", 72, 700), item("Size", 132, 700), item("a.pdf", 92, 686)],
      ["Name        Size", "    a.pdf"],
    ],
    [
      "lines a column up under a cell with more characters than its width holds",
      [
        item("Sizes of the files", 72, 720),
        item("illicit fill", 72, 700, { width: 24 }),
        item("B", 122, 700),
        item("A", 72, 686),
        item("C", 122, 686),
      ],
      ["Sizes of the files", "illicit fill B", "A            C"],
    ],
    [
      "keeps text apart that is drawn apart, and together what is drawn together",
      [item("Tab", 72, 700), item("le", 87, 700), item("one", 110, 700)],
      ["Table   one"],
    ],
    [
      "keeps single spaces in text set wider than the grid's cell (code among proportional text)",
      [
        item("Proportional text sets the grid", 72, 720),
        item("<a", 72, 708, { width: 12 }),
        item("b=1>", 90, 708, { width: 24 }),
        item("<a", 72, 696, { width: 12 }),
        item("c=22", 90, 696, { width: 24 }),
        item("d", 120, 696, { width: 6 }),
      ],
      ["Proportional text sets the grid", "<a b=1>", "<a c=22 d"],
    ],
    [
      "reads lines top down whatever the drawing order, and cells left to right",
      [item("second", 72, 686), item("right", 150, 700), item("first", 72, 700)],
      ["first           right", "second"],
    ],
    [
      "puts blank lines for a vertical gap, three at most",
      [
        item("one", 72, 700),
        item("two", 72, 688),
        item("three", 72, 664),
        item("four", 72, 652),
        item("foot", 72, 60),
      ],
      ["one", "two", "", "three", "four", "", "", "", "foot"],
    ],
    [
      "keeps a superscript and a subscript on their line",
      [
        item("2", 77, 705, { transform: [7, 0, 0, 7, 77, 705], width: 3.5 }),
        item("x", 72, 700),
        item("i", 80.5, 697, { transform: [7, 0, 0, 7, 80.5, 697], width: 2 }),
        item("yonder", 100, 700),
      ],
      ["x2i   yonder"],
    ],
    [
      "gives text in other directions after the page's lines, in reading order",
      [
        item("Across the page", 72, 700),
        item("Up the margin", 40, 300, { transform: [0, 10, -10, 0, 40, 300] }),
        item("Below", 72, 686),
      ],
      ["Across the page", "Below", "Up the margin"],
    ],
    [
      "keeps a column on a far-off coordinate within the grid",
      [item("near", 72, 700), item("far", 1e9, 700)],
      ["near" + " ".repeat(996) + "far"],
    ],
    [
      "counts a character outside the Basic Multilingual Plane as one cell",
      [item("\u{1d400}\u{1d401}", 72, 700, { width: 10 }), item("x", 92, 700), item("ab", 72, 686)],
      ["\u{1d400}\u{1d401}  x", "ab"],
    ],
    ["gives no lines for a page without text", [item("  ", 72, 700)], []],
  ];
  for (const [name, items, expected] of cases) {
    it(name, () => assert.deepEqual(laidOut(...items), expected));
  }

  it("keeps two lines apart that a formula's small pieces beside them reach between", () => {
    const small = (str, x, y) => item(str, x, y, { transform: [7, 0, 0, 7, x, y], width: 3.5 });
    const lines = laidOut(
      item("left line one", 72, 700),
      item("x", 320, 699),
      small("3", 325, 695.5),
      small("i", 330, 692),
      small("1", 335, 691),
      item("left line two", 72, 688),
    );
    assert.equal(lines.filter((l) => l.includes("left line")).length, 2, lines.join("\n"));
    assert.match(lines[0], /^left line one +x3$/);
  });

  it("ends each line, parts pages with a form feed and leaves broken words as printed", () => {
    const doc = new LayoutText();
    doc.addPage({ items: [item("a long word broken at the end, like hyph-", 72, 700)] });
    doc.addPage({ items: [item("enation", 72, 700), item("x", 72, 686)] });
    doc.addLines([{ text: "recognised", full: true }]);
    assert.equal(
      doc.text(),
      "a long word broken at the end, like hyph-\n\fenation\nx\n\frecognised\n",
    );
  });
});

describe("generated PDFs laid out by the host", () => {
  let dir;
  let expected;
  let forms;
  let host;

  before(async () => {
    dir = tempDir("quillmere-page-layout-");
    expected = makeLayoutFixtures(dir);
    forms = makeAnnotationFixtures(path.join(dir, "forms"));
    host = await HostProcess.ready();
  });

  after(() => {
    host?.kill();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it("give the text as printed with layout, and in reading order without", async () => {
    for (const [name, texts] of Object.entries(expected)) {
      const pdfPath = path.join(dir, name);
      const laid = await host.request({ layout: true, op: "preview", pdfPath });
      assert.equal(laid.ok, true, `${name}: ${JSON.stringify(laid)}`);
      assert.equal(laid.text, texts.layout, name);
      for (const layout of [false, null, undefined]) {
        const read = await host.request({ layout, op: "preview", pdfPath });
        assert.equal(read.text, texts.readingOrder, `${name}, layout ${layout}`);
      }
    }
  });

  it("write the laid-out text in a conversion", async () => {
    const outPath = path.join(dir, "table.txt");
    const pdfPath = path.join(dir, "layout-table.pdf");
    const reply = await host.request({ layout: true, op: "convert", outPath, pdfPath });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    const written = fs.readFileSync(outPath, "utf8");
    assert.equal(written, expected["layout-table.pdf"].layout);
    assert.equal(reply.bytes, Buffer.byteLength(written));
  });

  it("put a form's filled values on their labels' lines", async () => {
    const reply = await host.request({
      layout: true,
      op: "preview",
      pdfPath: path.join(dir, "forms", "form-filled.pdf"),
    });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    const lines = reply.text.split("\n");
    for (const [label, value] of [
      ["Name:", "Ada Lovelace"],
      ["Country:", "Germany"],
      ["Languages:", "English"],
    ]) {
      assert.ok(
        lines.some((line) => new RegExp(`^${label} +${value}$`).test(line)),
        `${label} ${value} in:\n${reply.text}`,
      );
    }
    assert.ok(!reply.text.includes("secret") && !reply.text.includes("not shown"), reply.text);
    assert.ok(Object.keys(forms).length > 0);
  });

  it("refuse a layout that is not true or false", async () => {
    for (const layout of ["yes", 1, {}]) {
      const reply = await host.request({
        layout,
        op: "preview",
        pdfPath: path.join(dir, "layout-table.pdf"),
      });
      assert.equal(reply.ok, false);
      assert.equal(reply.error, "The request's layout is not true or false.");
      assertSentence(assert, reply.error, `layout ${JSON.stringify(layout)}`);
    }
  });
});
