// The checks the host makes in a PDF's own bytes, on small hand-made files: whether the
// cross-reference pdf.js reads first fits the file (else pdf.js rebuilds it and the reply warns).
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { crossReferenceIntact, looksComplete } from "../../app/sidecar/pdf-checks.mjs";
import { serializePdf } from "../fixtures/make-text-pdfs.mjs";

const objects = [
  "<< /Type /Catalog /Pages 2 0 R >>",
  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
];
const whole = serializePdf(objects, 1);
const text = whole.toString("latin1");
const xrefAt = text.lastIndexOf("\nxref\n") + 1;
const bytes = (s) => Buffer.from(s, "latin1");
const withStartxref = (offset) =>
  bytes(text.slice(0, text.lastIndexOf("startxref")) + `startxref\n${offset}\n%%EOF\n`);

describe("crossReferenceIntact", () => {
  const cases = [
    ["a whole file", whole, true],
    [
      "junk before the header, offsets counted from it",
      Buffer.concat([bytes("junk\r\n"), whole]),
      true,
    ],
    ["startxref pointing into an object", withStartxref(20), false],
    // A byte that is not white space, before an object: the table's offsets no longer fit.
    [
      "an object moved from where its entry says",
      bytes(
        text.replace("2 0 obj", "X2 0 obj").replace(/startxref\n\d+/, `startxref\n${xrefAt + 1}`),
      ),
      false,
    ],
    // White space before an object is read past, as pdf.js does.
    [
      "white space before an object",
      bytes(
        text.replace("2 0 obj", " 2 0 obj").replace(/startxref\n\d+/, `startxref\n${xrefAt + 1}`),
      ),
      true,
    ],
    [
      "an entry naming another object",
      bytes(
        text.replace(/(xref\n0 4\n0000000000 65535 f \n)(\d{10})( 00000 n \n)(\d{10})/, "$1$4$3$2"),
      ),
      false,
    ],
    [
      "a cross-reference stream, left to pdf.js",
      bytes(
        text.slice(0, xrefAt) +
          "9 0 obj\n<< /Type /XRef >>\nstream\nendstream\nendobj\nstartxref\n" +
          xrefAt +
          "\n%%EOF\n",
      ),
      true,
    ],
    [
      "a /Prev that points at itself",
      bytes(text.replace("/Root 1 0 R >>", `/Root 1 0 R /Prev ${xrefAt} >>`)),
      false,
    ],
  ];
  for (const [name, file, intact] of cases) {
    it(`${name}: ${intact ? "intact" : "rebuilt"}`, () => {
      assert.equal(looksComplete(file), true, "the file is not cut off");
      assert.equal(crossReferenceIntact(file), intact);
    });
  }

  it("never throws on a cut or altered file", () => {
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    for (let i = 0; i < 3000; i++) {
      const copy = Buffer.from(whole);
      for (let k = 0; k < 4; k++) copy[next() % copy.length] = next() % 256;
      const cut = copy.subarray(0, copy.length - (next() % 40));
      assert.equal(typeof crossReferenceIntact(cut), "boolean");
    }
  });
});
