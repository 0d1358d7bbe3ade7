// What the host checks in a PDF's own bytes, beside pdf.js: that it is a PDF at all, that its last
// revision is whole, that each page's content can be read; and the sentence for a PDF pdf.js
// could not load.
import fs from "node:fs";
import {
  NEEDS_PASSWORD,
  RequestError,
  WRONG_PASSWORD,
  isDecodedTooLarge,
  needsTooMuchMemory,
  systemReason,
} from "./messages.mjs";

export async function readPdfBytes(pdfPath) {
  let stat;
  try {
    stat = await fs.promises.stat(pdfPath);
  } catch (err) {
    if (err.code === "ENOENT" || err.code === "ENOTDIR") {
      throw new RequestError(`File not found: ${pdfPath}.`);
    }
    throw new RequestError(`Could not read ${pdfPath}: ${systemReason(err)}.`);
  }
  if (stat.isDirectory()) throw new RequestError(`This is a folder, not a PDF file: ${pdfPath}.`);
  if (!stat.isFile()) throw new RequestError(`This is not a regular file: ${pdfPath}.`);
  let bytes;
  try {
    bytes = await fs.promises.readFile(pdfPath);
  } catch (err) {
    throw new RequestError(`Could not read ${pdfPath}: ${systemReason(err)}.`);
  }
  if (bytes.length === 0) throw new RequestError(`This file is empty: ${pdfPath}.`);
  // Readers accept the header anywhere in the first 1024 bytes.
  if (bytes.subarray(0, 1024).indexOf("%PDF-") < 0) {
    throw new RequestError(`This file is not a PDF: ${pdfPath}.`);
  }
  return bytes;
}

// Whether the file ends where its last revision says it does. A complete revision ends with
// "startxref <offset> %%EOF", the offset pointing back at its cross-reference data. Bytes after
// that are appended data (padding, signatures, another format) and are ignored, unless they
// start another revision: then that update was cut off. pdf.js would otherwise rebuild a
// cut-off file and quietly return part of its text.
export function looksComplete(bytes) {
  let from = bytes.length;
  while (from > 0) {
    const at = bytes.lastIndexOf("startxref", from - 1);
    if (at < 0) return false;
    const m = /^startxref\s+(\d+)\s+%%EOF/.exec(bytes.subarray(at, at + 128).toString("latin1"));
    if (!m) {
      from = at; // a "startxref" without its offset and %%EOF, or inside a stream
      continue;
    }
    if (Number(m[1]) >= at) return false; // points at data the file does not hold
    const rest = bytes.subarray(at + m[0].length, at + m[0].length + 1024).toString("latin1");
    return !/^[\s\0]*(\d+\s+\d+\s+obj\b|xref\b|trailer\b|startxref\b)/.test(rest);
  }
  return false;
}

// The offset the file's last "startxref <offset> %%EOF" gives, or null when it has none.
function lastStartXref(bytes) {
  let from = bytes.length;
  while (from > 0) {
    const at = bytes.lastIndexOf("startxref", from - 1);
    if (at < 0) return null;
    const m = /^startxref\s+(\d+)\s+%%EOF/.exec(bytes.subarray(at, at + 128).toString("latin1"));
    if (m) return Number(m[1]);
    from = at;
  }
  return null;
}

// Sections followed through /Prev at most: more is a loop or not a real file.
const MAX_XREF_SECTIONS = 10000;

// Whether the cross-reference that pdf.js reads first is whole: the last "startxref" points at
// an "xref" table whose entries in use point at their objects (and so on through /Prev), or at a
// cross-reference stream, which is left to pdf.js. When it is not, pdf.js does not refuse the
// file but rebuilds it from the objects it finds, and parts of it may be lost. Call only for a
// file that looksComplete.
export function crossReferenceIntact(whole) {
  // Offsets count from the header, as pdf.js reads them, wherever in its first bytes it is.
  const bytes = whole.subarray(Math.max(0, whole.subarray(0, 1024).indexOf("%PDF-")));
  let offset = lastStartXref(bytes);
  const seen = new Set();
  while (offset !== null) {
    if (offset >= bytes.length || seen.has(offset) || seen.size >= MAX_XREF_SECTIONS) return false;
    seen.add(offset);
    const head = bytes.subarray(offset, offset + 64).toString("latin1");
    if (/^[\s\0]*\d+\s+\d+\s+obj\b/.test(head)) return true;
    const start = /^[\s\0]*xref\b/.exec(head);
    if (!start) return false;
    const trailer = xrefTableEnd(bytes, offset + start[0].length);
    if (trailer < 0) return false;
    const dict = readValue(new TokenReader(bytes, trailer));
    if (!(dict instanceof Map)) return false;
    const prev = dict.get("/Prev");
    offset = isInteger(prev) ? Number(prev) : null;
  }
  return true;
}

// Checks the subsections of an "xref" table from `pos`; answers where its "trailer" dictionary
// starts, or -1 when the table is malformed or an entry in use does not point at its object.
function xrefTableEnd(bytes, pos) {
  const section = /^[\s\0]*(\d+)\s+(\d+)/y;
  const entry = /\s*(\d+)\s+(\d+)\s+([nf])/y;
  const trailer = /^[\s\0]*trailer\b/;
  let at = pos;
  for (;;) {
    const chunk = bytes.toString("latin1", at, Math.min(bytes.length, at + 64));
    const t = trailer.exec(chunk);
    if (t) return at + t[0].length;
    section.lastIndex = 0;
    const s = section.exec(chunk);
    if (!s) return -1;
    at += s[0].length;
    const first = Number(s[1]);
    const count = Number(s[2]);
    if (count > bytes.length / 18) return -1; // more entries than the file could hold
    for (let i = 0; i < count; i++) {
      entry.lastIndex = 0;
      const e = entry.exec(bytes.toString("latin1", at, Math.min(bytes.length, at + 48)));
      if (!e) return -1;
      at += e[0].length;
      const num = first + i;
      if (e[3] === "n" && num > 0 && !objectAt(bytes, Number(e[1]), num, Number(e[2]))) return -1;
    }
  }
}

// Whether "num gen obj" starts at `offset` (after white space).
function objectAt(bytes, offset, num, gen) {
  if (offset >= bytes.length) return false;
  const head = bytes.toString("latin1", offset, Math.min(bytes.length, offset + 48));
  const m = /^[\s\0]*(\d+)\s+(\d+)\s+obj\b/.exec(head);
  return Boolean(m) && Number(m[1]) === num && Number(m[2]) === gen;
}

// pdf.js's PasswordResponses: 1 no password was given, 2 the one given is not right.
const INCORRECT_PASSWORD = 2;

export function loadError(err, pdfPath) {
  if (err && err.name === "PasswordException") {
    return err.code === INCORRECT_PASSWORD
      ? new RequestError(WRONG_PASSWORD, "password-wrong")
      : new RequestError(NEEDS_PASSWORD, "password-needed");
  }
  if (isDecodedTooLarge(err)) return new RequestError(needsTooMuchMemory(pdfPath));
  return new RequestError(describeLoadError(err, pdfPath));
}

function describeLoadError(err, pdfPath) {
  const message = (err && err.message) || String(err);
  const name = err && err.name;
  if (name === "InvalidPDFException") {
    return `This file is not a valid PDF (${message.replace(/\.$/, "")}): ${pdfPath}.`;
  }
  return `Could not read this PDF (${message.replace(/\.$/, "")}): ${pdfPath}.`;
}

// ---- Page content check ----------------------------------------------------------------------

// pdf.js reads a page whose /Contents is neither a stream nor an array of streams as an empty
// page, without a word. Such a page has lost its text, so the host looks at /Contents itself:
// in the file's last definition of the page object and of what it refers to. Objects kept in
// object streams cannot be seen this way and are left to pdf.js.

const DELIMITERS = new Set([..."()<>[]{}/%"].map((c) => c.charCodeAt(0)));
const SPACES = new Set([0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]);
const isSpace = (b) => SPACES.has(b);

// The PDF tokens of `bytes` from `pos`: "<<", ">>", "[", "]", names ("/Name"), strings (as
// "(" or "<"), and bare words (numbers, "R", "obj", "stream", "null"...).
function* tokens(bytes, pos) {
  const n = bytes.length;
  while (pos < n) {
    const b = bytes[pos];
    if (isSpace(b)) {
      pos++;
    } else if (b === 0x25) {
      while (pos < n && bytes[pos] !== 0x0a && bytes[pos] !== 0x0d) pos++; // comment
    } else if (b === 0x3c && bytes[pos + 1] === 0x3c) {
      pos += 2;
      yield "<<";
    } else if (b === 0x3e && bytes[pos + 1] === 0x3e) {
      pos += 2;
      yield ">>";
    } else if (b === 0x5b || b === 0x5d) {
      pos++;
      yield String.fromCharCode(b);
    } else if (b === 0x28) {
      let depth = 0;
      for (; pos < n; pos++) {
        if (bytes[pos] === 0x5c) pos++;
        else if (bytes[pos] === 0x28) depth++;
        else if (bytes[pos] === 0x29 && --depth === 0) break;
      }
      pos++;
      yield "(";
    } else if (b === 0x3c) {
      while (pos < n && bytes[pos] !== 0x3e) pos++;
      pos++;
      yield "<";
    } else {
      const start = pos;
      pos++;
      while (pos < n && !isSpace(bytes[pos]) && !DELIMITERS.has(bytes[pos])) pos++;
      yield bytes.toString("latin1", start, pos);
    }
  }
}

// Where each object's last definition "num gen obj" ends, by "num gen": found in one pass over
// the file, the first time a page of it is checked.
const objectIndexes = new WeakMap();

function objectBody(bytes, num, gen) {
  let index = objectIndexes.get(bytes);
  if (!index) {
    index = new Map();
    const re = /(?:^|[^0-9])(\d+)[ \t\r\n\f\0]+(\d+)[ \t\r\n\f\0]+obj/g;
    const text = bytes.toString("latin1");
    for (let m = re.exec(text); m; m = re.exec(text)) {
      index.set(`${Number(m[1])} ${Number(m[2])}`, m.index + m[0].length);
    }
    objectIndexes.set(bytes, index);
  }
  const body = index.get(`${num} ${gen}`);
  return body === undefined ? -1 : body;
}

// Tokens with a look-ahead of two, for "num gen R".
class TokenReader {
  constructor(bytes, pos) {
    this.it = tokens(bytes, pos);
    this.ahead = [];
  }

  peek(i = 0) {
    while (this.ahead.length <= i) this.ahead.push(this.it.next().value);
    return this.ahead[i];
  }

  next() {
    this.peek();
    return this.ahead.shift();
  }
}

const isInteger = (t) => typeof t === "string" && /^\d+$/.test(t);

// Reads one value: a reference "num gen R" as { ref: [num, gen] }, a dictionary as a Map, an
// array as an array, anything else as its token (undefined at the end).
function readValue(r) {
  const t = r.next();
  if (isInteger(t) && isInteger(r.peek()) && r.peek(1) === "R") {
    const gen = Number(r.next());
    r.next();
    return { ref: [Number(t), gen] };
  }
  if (t === "<<") {
    const dict = new Map();
    while (r.peek() !== undefined && r.peek() !== ">>") {
      const key = r.next();
      dict.set(key, readValue(r));
    }
    r.next();
    return dict;
  }
  if (t === "[") {
    const items = [];
    while (r.peek() !== undefined && r.peek() !== "]") items.push(readValue(r));
    r.next();
    return items;
  }
  return t;
}

// A referenced object: "stream", an array, "other", or "unknown" when it cannot be found.
function referencedKind(bytes, [num, gen]) {
  const body = objectBody(bytes, num, gen);
  if (body < 0) return "unknown";
  const r = new TokenReader(bytes, body);
  const value = readValue(r);
  if (value instanceof Map) return r.next() === "stream" ? "stream" : "other";
  if (Array.isArray(value)) return value;
  return "other";
}

const isStreamPart = (part, bytes) =>
  Boolean(part && part.ref) && ["stream", "unknown"].includes(referencedKind(bytes, part.ref));

// Why the content of the page object `ref` cannot be read, or null when it can (or cannot be
// told from here). An absent or null /Contents is an empty page.
export function unreadableContent(bytes, ref) {
  if (!ref) return null;
  const body = objectBody(bytes, ref.num, ref.gen);
  if (body < 0) return null;
  const page = readValue(new TokenReader(bytes, body));
  if (!(page instanceof Map)) return null;
  let contents = page.get("/Contents");
  if (contents === undefined || contents === "null") return null;
  if (contents.ref) {
    const kind = referencedKind(bytes, contents.ref);
    if (kind === "stream" || kind === "unknown") return null;
    contents = kind;
  }
  if (!Array.isArray(contents)) return "its content is not a stream";
  if (!contents.every((part) => isStreamPart(part, bytes))) {
    return "a part of its content is not a stream";
  }
  return null;
}
