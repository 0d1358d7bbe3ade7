// Builds the text-quality corpus: PDFs typeset from known source texts, each beside its true
// text, for bench/quality.mjs.
//
//   node bench/corpus/make-corpus.mjs <outdir>
//
// Writes <outdir>/<name>.pdf and <outdir>/truth/<name>.txt. Typesetters: groff (ms macros in one
// and two columns with hyphenation and a table, a man page with option lists), plus a PDF written here
// whose two columns are drawn interleaved line by line with a running header drawn last, as
// some report generators do. Deterministic; needs groff (scripts/install-deps.sh installs it).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { literal, serializePdf } from "../../tests/fixtures/make-text-pdfs.mjs";

// ---- Source texts -----------------------------------------------------------------------------

const OPENING = [
  "Converting a document into plain text looks like a simple job until one reads the result. " +
    "A typesetter breaks long words at the ends of lines, sets text in two or three columns, " +
    "draws running headers and page numbers wherever its program happens to put them, and " +
    "replaces pairs of letters with ligatures. A reader never notices any of this; a program " +
    "that copies the glyphs in the order they were drawn notices all of it.",
  "This collection of documents was typeset from known source texts, so that the words a " +
    "converter gives back can be compared with the words that went in. Hyphenated compounds " +
    "such as command-line, well-known and state-of-the-art appear often, because a good " +
    "converter must keep their hyphens while it removes the ones the typesetter added.",
];

const WORDS = (
  "the of and to in a is that for it as with was on be by this are from or at an which " +
  "document converter paragraph column typesetting hyphenation characteristics " +
  "responsibility implementation configuration approximately understanding transformation " +
  "interpretation professional consideration development environment information " +
  "particularly significantly independent comprehensive extraordinary international " +
  "representation documentation established experimental measurement organisation " +
  "publication mathematical administrative traditional circumstances opportunity " +
  "photographic manuscript correspondence bibliography encyclopaedia architecture " +
  "committee reader writer careful quickly several between through before after during " +
  "within under north river stone garden window paper letter morning evening market " +
  "harbour signal library chapter section figure table result value sample review summary " +
  "command-line well-known state-of-the-art real-time so-called long-term read-only " +
  "high-quality two-column user-friendly"
).split(" ");

// Deterministic sentences (a linear congruential generator).
function prose(seed, paragraphs) {
  let state = seed >>> 0 || 1;
  const next = (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return (state >>> 8) % n;
  };
  const out = [];
  for (let p = 0; p < paragraphs; p++) {
    const sentences = [];
    const count = 4 + next(4);
    for (let s = 0; s < count; s++) {
      const n = 8 + next(12);
      const words = [];
      for (let i = 0; i < n; i++) words.push(WORDS[next(WORDS.length)]);
      words[0] = words[0][0].toUpperCase() + words[0].slice(1);
      if (n > 12) words[6] += ",";
      sentences.push(words.join(" ") + ".");
    }
    out.push(sentences.join(" "));
  }
  return out;
}

// ---- groff documents ----------------------------------------------------------------------------

const TABLE = [
  ["Sample", "Typesetter", "Pages"],
  ["annual report", "groff with tbl", "12"],
  ["conference paper", "two-column layout", "8"],
  ["manual page", "man macros", "3"],
];

// One roff text line per sentence; nothing in the texts starts with a control character.
const roffText = (paragraph) => paragraph.replace(/\. /g, ".\n");

function msDocument({ title, twoColumn, pointSize, lineLength, seed }) {
  const truth = [title];
  let src = `.ds CH\n.nr PS ${pointSize}\n.nr VS ${pointSize + 2}\n.nr LL ${lineLength}\n`;
  src += `.nr HY 14\n.TL\n${title}\n`;
  if (twoColumn) src += ".2C\n";
  const sections = ["Introduction", "Method", "Measurements", "Discussion"];
  sections.forEach((heading, i) => {
    src += `.NH\n${heading}\n`;
    truth.push(`${i + 1}. ${heading}`);
    const paragraphs = i === 0 ? [...OPENING, ...prose(seed + i, 4)] : prose(seed + i, 6);
    paragraphs.forEach((paragraph, k) => {
      src += `.PP\n${roffText(paragraph)}\n`;
      truth.push(paragraph);
      if (i === 2 && k === 1) {
        // A table, read row by row.
        src += ".TS\ncenter box;\nl l n.\n" + TABLE.map((row) => row.join("\t")).join("\n");
        src += "\n.TE\n";
        truth.push(...TABLE.map((row) => row.join(" ")));
      }
    });
  });
  return { src, macros: "-ms", truth };
}

function manPage() {
  const truth = ["NAME", "quilltool - list the contents of folders with care", "SYNOPSIS"];
  truth.push("quilltool [OPTION]... [FILE]...", "DESCRIPTION");
  let src = '.TH QUILLTOOL 1 "2025" "quilltool 1.0" "User Commands"\n';
  src += ".SH NAME\nquilltool \\- list the contents of folders with care\n";
  src += ".SH SYNOPSIS\n.B quilltool\n[\\fIOPTION\\fR]... [\\fIFILE\\fR]...\n.SH DESCRIPTION\n";
  for (const paragraph of prose(77, 2)) {
    src += `.PP\n${roffText(paragraph)}\n`;
    truth.push(paragraph);
  }
  const options = [
    ["-a, --all", "\\fB\\-a\\fR, \\fB\\-\\-all\\fR", "do not ignore entries starting with a dot"],
    [
      "--block-size=SIZE",
      "\\fB\\-\\-block\\-size\\fR=\\fISIZE\\fR",
      "with -l, scale sizes by SIZE when printing them; SIZE may be a number or a unit",
    ],
    ["-d, --directory", "\\fB\\-d\\fR, \\fB\\-\\-directory\\fR", "list folders themselves"],
    [
      "--time-style=TIME_STYLE",
      "\\fB\\-\\-time\\-style\\fR=\\fITIME_STYLE\\fR",
      "show times in the given style, a well-known name or a format",
    ],
  ];
  for (let i = 0; i < 12; i++) {
    const [plain, roff, text] = options[i % options.length];
    const more = prose(200 + i, 1)[0];
    src += `.TP\n${roff}\n${text.replace(/-l/g, "\\fB\\-l\\fR")}; ${roffText(more)}\n`;
    truth.push(plain, `${text}; ${more}`);
  }
  return { src, macros: "-man", truth };
}

function groffPdf(doc) {
  return execFileSync("groff", ["-t", doc.macros, "-Tpdf"], {
    input: doc.src,
    maxBuffer: 64 << 20,
    stdio: ["pipe", "pipe", "pipe"],
  });
}

// ---- A PDF with interleaved columns -------------------------------------------------------------

// Greedy line filling at `width` characters; a long word that does not fit is broken with a
// hyphen after a vowel, at least three letters from either end.
function fill(paragraph, width) {
  const lines = [];
  let line = "";
  for (const word of paragraph.split(" ")) {
    const room = width - line.length - (line ? 1 : 0);
    if (word.length <= room) {
      line += (line ? " " : "") + word;
      continue;
    }
    let cut = -1;
    if (/^[a-z]+$/.test(word)) {
      for (let i = Math.min(room - 1, word.length - 3); i >= 3; i--) {
        if (/[aeiou]/.test(word[i - 1]) && !/[aeiou]/.test(word[i])) {
          cut = i;
          break;
        }
      }
    }
    if (cut > 0) {
      lines.push(line + (line ? " " : "") + word.slice(0, cut) + "-");
      line = word.slice(cut);
    } else {
      lines.push(line);
      line = word;
    }
  }
  if (line) lines.push(line);
  return lines;
}

function interleavedPdf(seed) {
  const paragraphs = prose(seed, 24);
  const lines = paragraphs.flatMap((p) => fill(p, 46));
  const perColumn = 58;
  const pages = [];
  for (let at = 0; at < lines.length; at += 2 * perColumn) {
    const left = lines.slice(at, at + perColumn);
    const right = lines.slice(at + perColumn, at + 2 * perColumn);
    let ops = "";
    for (let i = 0; i < perColumn; i++) {
      const y = 730 - 11.5 * i;
      if (left[i]) ops += `BT /F1 9 Tf 50 ${y} Td ${literal(left[i])} Tj ET\n`;
      if (right[i]) ops += `BT /F1 9 Tf 316 ${y} Td ${literal(right[i])} Tj ET\n`;
    }
    ops += `BT /F1 9 Tf 50 760 Td ${literal("The Interleaved Quarterly")} Tj ET\n`;
    pages.push(ops);
  }
  const objects = ["", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"];
  const kids = [];
  for (const ops of pages) {
    objects.push(`<< /Length ${ops.length} >>\nstream\n${ops}\nendstream`);
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >>` +
        ` >> /Contents ${objects.length} 0 R >>`,
    );
    kids.push(`${objects.length} 0 R`);
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${kids.length} >>`;
  return { bytes: serializePdf(objects, 1), truth: ["The Interleaved Quarterly", ...paragraphs] };
}

// ---- The corpus ---------------------------------------------------------------------------------

export function makeCorpus(outDir) {
  fs.mkdirSync(path.join(outDir, "truth"), { recursive: true });
  const write = (name, bytes, truth) => {
    fs.writeFileSync(path.join(outDir, `${name}.pdf`), bytes);
    fs.writeFileSync(path.join(outDir, "truth", `${name}.txt`), truth.join("\n") + "\n");
  };
  const ms = [
    ["ms-one-column", { twoColumn: false, pointSize: 11, lineLength: "6i", seed: 11 }],
    ["ms-two-column", { twoColumn: true, pointSize: 10, lineLength: "6.5i", seed: 23 }],
    ["ms-two-column-narrow", { twoColumn: true, pointSize: 10, lineLength: "5i", seed: 37 }],
  ];
  for (const [name, options] of ms) {
    const title = `On ${name.replace(/-/g, " ")} documents`;
    const doc = msDocument({ title, ...options });
    write(name, groffPdf(doc), doc.truth);
  }
  const man = manPage();
  write("man-page", groffPdf(man), man.truth);
  const interleaved = interleavedPdf(51);
  write("interleaved-columns", interleaved.bytes, interleaved.truth);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  if (process.argv.length !== 3) {
    process.stderr.write("usage: node bench/corpus/make-corpus.mjs <outdir>\n");
    process.exitCode = 2;
  } else {
    makeCorpus(process.argv[2]);
  }
}
