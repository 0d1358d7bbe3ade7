// Text drawn by annotations: form fields' values, FreeText notes and stamps go into the page's
// text where they are drawn, once; hidden annotations, password fields, links and popups give
// none. On plain item lists, and on generated PDFs read by the real host.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { mergeAnnotationText } from "../../app/sidecar/annotations.mjs";
import { pageLines } from "../../app/sidecar/layout.mjs";
import { makeAnnotationFixtures } from "../fixtures/make-annotation-pdfs.mjs";
import { HostProcess, tempDir } from "./host-process.mjs";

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
const annotation = (rect, ...items) => [{ type: "beginAnnotation", rect }, ...items];
function lines(content, ...annotations) {
  const drawn = { items: annotations.flat(), styles: {} };
  return pageLines(mergeAnnotationText({ items: content, styles: {} }, drawn)).map((l) => l.text);
}

describe("annotation text among the page's items", () => {
  const cases = [
    [
      "puts a field's value after its label, on the label's line",
      [item("Name:", 72, 700, { hasEOL: true }), item("Date:", 72, 680)],
      [annotation([150, 696, 350, 713], item("Ada", 152, 700))],
      ["Name: Ada", "Date:"],
    ],
    [
      "puts two fields of one line in the order they are drawn along it",
      [item("From:", 72, 700)],
      [
        annotation([300, 696, 400, 713], item("Paris", 302, 700)),
        annotation([150, 696, 250, 713], item("Lyon", 152, 700)),
      ],
      ["From: Lyon Paris"],
    ],
    [
      "puts a note between the lines of its column, above the line below it",
      [item("Before the note.", 72, 700), item("After the note.", 72, 660)],
      [annotation([72, 676, 300, 693], item("The note.", 74, 680))],
      ["Before the note.", "The note.", "After the note."],
    ],
    [
      "puts a note with nothing near it at the end",
      [item("The page's text.", 72, 700)],
      [annotation([300, 100, 500, 117], item("A note far below.", 302, 104))],
      ["The page's text.", "A note far below."],
    ],
    [
      "leaves out a field whose text the page draws in the field's place",
      [item("Total:", 72, 700), item("42 EUR", 152, 700)],
      [annotation([150, 696, 250, 713], item("42", 152, 700), item("EUR", 170, 700))],
      ["Total: 42 EUR"],
    ],
    [
      "keeps a field whose text the page shows elsewhere",
      [item("Total:", 72, 700), item("42", 72, 600)],
      [annotation([150, 696, 250, 713], item("42", 152, 700))],
      ["Total: 42", "42"],
    ],
    [
      "shows a value given as lines (a check box's export value, a list's choices) in its box",
      [item("Subscribed:", 72, 700), item("Languages:", 72, 680)],
      [
        [{ type: "beginAnnotation", rect: [150, 698, 162, 710], value: ["Yes"] }],
        [{ type: "beginAnnotation", rect: [150, 650, 250, 692], value: ["English", "German"] }],
      ],
      ["Subscribed: Yes", "Languages: English", "German"],
    ],
    [
      "gives nothing for an annotation without text",
      [item("Only the page.", 72, 700)],
      [
        annotation([72, 600, 100, 620], item(" ", 72, 604)),
        [{ type: "beginAnnotation", rect: [0, 0, 1, 1], value: [] }],
      ],
      ["Only the page."],
    ],
  ];
  for (const [name, content, annotations, expected] of cases) {
    it(name, () => assert.deepEqual(lines(content, ...annotations), expected));
  }
});

describe("generated PDFs with annotations", () => {
  let dir;
  let expected;
  let host;

  before(async () => {
    dir = tempDir("quillmere-annotations-");
    expected = makeAnnotationFixtures(dir);
    host = await HostProcess.ready();
  });

  after(() => {
    host?.kill();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it("give the text their forms and notes show, where they show it", async () => {
    for (const [name, text] of Object.entries(expected)) {
      const reply = await host.preview(path.join(dir, name));
      assert.equal(reply.ok, true, `${name}: ${JSON.stringify(reply)}`);
      assert.equal(reply.text, text, name);
    }
  });
});
