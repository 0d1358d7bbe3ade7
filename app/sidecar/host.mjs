// Quillmere PDF host: extracts the text layer of PDF files with pdf.js.
//
// Run as `node sidecar/host.mjs` from the host root (the folder holding sidecar/ and
// node_modules/). Speaks JSON lines: the first stdout line is {"ready":true} (or
// {"error":"…"} and exit 1 when it cannot serve), then one reply per request line:
//   {"op":"preview","pdfPath":P}            -> {"ok":true,"text":T,"pages":N}
//   {"op":"convert","outPath":O,"pdfPath":P} -> {"ok":true,"pages":N,"bytes":B,"outPath":O}
// and {"ok":false,"error":"<one sentence>"} on any failure. Either request may carry a
// "password" for a locked PDF; a locked PDF without one fails with "code":"password-needed",
// with a wrong one with "code":"password-wrong", so that the client knows to ask. A password is
// used for its request alone and never written anywhere. Stdout carries nothing else;
// diagnostics go to stderr.
//
// Pages that are pictures of text (scanned.mjs) are counted: a reply names them in
// "pagesWithoutText" when there are any. A request may also carry
//   "ocr": {"languages":"eng+deu"}  recognise those pages' text (ocr.mjs) and put it in their
//                                   place; the reply then names them in "pagesRecognised"
//   "progress": true                 write {"progress":{"page":n,"pages":N}} before the reply
//                                   (only clients that ask get these lines): after each page
//                                   of a request that recognises text, else after the first
//                                   page and then at most once a second, so that a long PDF
//                                   shows it is still being read
// and the line {"op":"cancel"} stops the request before it that has not been answered yet,
// after its current page, or before it begins when it has not started: it is answered
// {"ok":false,"error":"Cancelled.","cancelled":true}. A cancel line itself is never answered,
// and one that comes when every request has been answered is ignored.
//
// Exits 0 when stdin ends, and at once when the process that started it (QUILLMERE_HOST_PARENT,
// else its parent at start) is gone.
//
// The text: lines in reading order with spaces, line breaks and hyphenated words found from
// glyph positions (layout.mjs), "\n" after every line, pages separated by "\f", UTF-8. A
// convert writes it to a temporary file beside outPath and renames it over outPath, so outPath
// is whole or absent.
//
// pdf.js runs in a worker thread with a capped heap, and the process's memory is watched while
// it works: a PDF that needs more fails with one sentence and the next gets a fresh worker.
//
// This file must parse on old Node releases so that the version check below can report them:
// keep its syntax to what Node 14 understands; pdf.js is imported only after the check.
import crypto from "node:crypto";
import fs from "node:fs";
import module from "node:module";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";
import util from "node:util";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { withAnnotationText } from "./annotations.mjs";
import { DocumentText } from "./layout.mjs";
import { OcrError, checkLanguages, recognise, renderPage, requestedLanguages } from "./ocr.mjs";
import { MIN_TEXT_CHARACTERS, imageCover, lacksText, visibleCharacters } from "./scanned.mjs";

const NODE_NEEDED = [22, 13];
const PDFJS_ENTRY = path.join("pdfjs-dist", "legacy", "build", "pdf.mjs");
const PDFJS_WORKER = path.join("pdfjs-dist", "legacy", "build", "pdf.worker.mjs");

function send(message) {
  process.stdout.write(JSON.stringify(message) + "\n");
}

// ---- Start-up --------------------------------------------------------------------------------

function nodeIsRecentEnough() {
  const parts = process.versions.node.split(".").map(Number);
  if (parts[0] !== NODE_NEEDED[0]) return parts[0] > NODE_NEEDED[0];
  return parts[1] >= NODE_NEEDED[1];
}

// Every stdout line is a protocol message: pdf.js and anything else that logs through the
// console goes to stderr instead. Rendering-only warnings that pdf.js prints while it loads
// (no canvas package, no DOMMatrix) do not concern text extraction and are dropped.
let quietLoading = true;
function redirectConsole() {
  const toStderr = function () {
    const line = util.format.apply(null, arguments);
    if (quietLoading && /^Warning: Cannot (load "@napi-rs\/canvas"|polyfill)/.test(line)) return;
    process.stderr.write(line + "\n");
  };
  console.log = toStderr;
  console.info = toStderr;
  console.warn = toStderr;
  console.debug = toStderr;
  console.trace = toStderr;
}

// The pdf.js package: in node_modules beside the script's folder (the host root), else in a
// NODE_PATH folder, else in the working folder's node_modules.
function findPdfjs() {
  const scriptDir = path.dirname(fileURLToPath(import.meta.url));
  const roots = [path.join(scriptDir, "..", "node_modules")];
  for (const dir of (process.env.NODE_PATH || "").split(path.delimiter)) {
    if (dir) roots.push(path.resolve(dir));
  }
  roots.push(path.resolve("node_modules"));
  for (const root of roots) {
    if (fs.existsSync(path.join(root, PDFJS_ENTRY))) return root;
  }
  return null;
}

// pdf.js is several megabytes of script that every host would compile again. Node keeps the
// compiled code in a folder of the user's cache ($XDG_CACHE_HOME/quillmere/node-compile-cache;
// on Windows %LOCALAPPDATA%\quillmere\node-compile-cache) and checks it against the source
// before use. Code found there is run, so the folder must be private: a directory, not a link,
// owned by this user and closed to everyone else; otherwise the host compiles as before. On
// Windows the file modes say nothing about that: the folders take the access list of the user's
// own %LOCALAPPDATA%, which only the user (and the system's administrators) may open.
const COMPILE_CACHE_FOLDERS = ["quillmere", "node-compile-cache"];
const WINDOWS = process.platform === "win32";

function privateFolder(dir) {
  try {
    fs.mkdirSync(dir, { mode: 0o700 });
  } catch (err) {
    if (err.code !== "EEXIST") return false;
  }
  const stat = fs.lstatSync(dir);
  if (WINDOWS) return stat.isDirectory(); // a link or junction is no directory to lstat
  const owner = typeof process.geteuid === "function" ? process.geteuid() : stat.uid;
  return stat.isDirectory() && stat.uid === owner && (stat.mode & 0o077) === 0;
}

// The user's cache folder: %LOCALAPPDATA% on Windows (none: no cache), $XDG_CACHE_HOME or
// ~/.cache elsewhere.
function cacheBase() {
  if (WINDOWS) {
    const local = process.env.LOCALAPPDATA;
    return local && path.win32.isAbsolute(local) ? local : null;
  }
  const xdg = process.env.XDG_CACHE_HOME;
  return xdg && path.isAbsolute(xdg) ? xdg : path.join(os.homedir(), ".cache");
}

function compileCacheFolder() {
  let dir = cacheBase();
  if (!dir) return null;
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  for (const name of COMPILE_CACHE_FOLDERS) {
    dir = path.join(dir, name);
    if (!privateFolder(dir)) return null;
  }
  return dir;
}

// Turns the cache on for what this thread imports from now on; true when it is on.
function enableCompileCache() {
  if (typeof module.enableCompileCache !== "function") return false;
  try {
    const dir = compileCacheFolder();
    if (!dir) return false;
    const { status } = module.enableCompileCache(dir);
    const statuses = module.constants.compileCacheStatus;
    return status === statuses.ENABLED || status === statuses.ALREADY_ENABLED;
  } catch {
    return false; // no home, a read-only cache folder: compile as before
  }
}

// ---- Messages --------------------------------------------------------------------------------

// One plain sentence: single line, no trailing period doubled.
function sentence(text) {
  const flat = String(text).replace(/\s+/g, " ").trim();
  return /[.!?]$/.test(flat) ? flat : flat + ".";
}

// The cause part of a system error, without Node's "ENOENT: …, open '/x'" decoration.
function systemReason(err) {
  const reasons = {
    ENOENT: "no such file or folder",
    EACCES: "permission denied",
    EPERM: "operation not permitted",
    EISDIR: "it is a folder",
    ENOTDIR: "a part of the path is not a folder",
    ENOSPC: "no space left on the device",
    EDQUOT: "disk quota exceeded",
    EROFS: "the file system is read-only",
    EBUSY: "the file is in use",
    EMFILE: "too many open files",
    ENAMETOOLONG: "the name is too long",
    EEXIST: "a file with that name already exists",
    EIO: "input/output error",
    ERR_FS_FILE_TOO_LARGE: "the file is too large",
  };
  if (err && reasons[err.code]) return reasons[err.code];
  return String((err && err.message) || err).replace(/^[A-Z_]+: /, "");
}

// `code`, when set, goes into the reply beside the message: the client acts on it.
class RequestError extends Error {
  constructor(message, code) {
    super(message);
    if (code !== undefined) this.code = code;
  }
}

const NEEDS_PASSWORD = "This PDF is protected by a password.";
const WRONG_PASSWORD = "The password is not right for this PDF.";

// ---- Reading a PDF ---------------------------------------------------------------------------

async function readPdfBytes(pdfPath) {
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
function looksComplete(bytes) {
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

// pdf.js's PasswordResponses: 1 no password was given, 2 the one given is not right.
const INCORRECT_PASSWORD = 2;

function loadError(err, pdfPath) {
  if (err && err.name === "PasswordException") {
    return err.code === INCORRECT_PASSWORD
      ? new RequestError(WRONG_PASSWORD, "password-wrong")
      : new RequestError(NEEDS_PASSWORD, "password-needed");
  }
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

const DELIMITERS = new Set([...'()<>[]{}/%'].map((c) => c.charCodeAt(0)));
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
function unreadableContent(bytes, ref) {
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

// ---- Extraction ------------------------------------------------------------------------------

// ---- pdf.js's two halves in one thread -------------------------------------------------------

// Under Node, pdf.js runs the half that would be its web worker in the same thread and copies
// every message between the halves with structuredClone, as a real worker would. A copy is
// needed (pdf.js changes some objects right after sending them), but most messages are plain
// objects, arrays, strings and numbers (the text items of each page), which a copy in script
// makes several times faster. Anything else, and any message that moves buffers, still goes
// through structuredClone; so does a message nested deeper than a page's text ever is.
const PLAIN_DEPTH = 64;
const NOT_PLAIN = Symbol("not plain data");

function plainCopy(value, depth) {
  if (typeof value !== "object" || value === null) {
    // structuredClone refuses these; let it say so.
    if (typeof value === "function" || typeof value === "symbol") throw NOT_PLAIN;
    return value;
  }
  if (depth > PLAIN_DEPTH) throw NOT_PLAIN;
  if (Array.isArray(value)) {
    const copy = new Array(value.length);
    for (let i = 0; i < value.length; i++) copy[i] = plainCopy(value[i], depth + 1);
    return copy;
  }
  const proto = Object.getPrototypeOf(value);
  if (proto !== Object.prototype && proto !== null) return structuredClone(value);
  const copy = {};
  for (const key of Object.keys(value)) {
    const item = plainCopy(value[key], depth + 1);
    if (key === "__proto__") {
      const own = { value: item, enumerable: true, writable: true, configurable: true };
      Object.defineProperty(copy, key, own); // an own property, as structuredClone makes it
    } else {
      copy[key] = item;
    }
  }
  return copy;
}

// A chunk of a page's text, sent as { stream: ENQUEUE (4), chunk: { items, styles, lang } }: the
// text items are most of what the halves exchange. Right after sending its text-content object,
// pdf.js gives that object new `items` and `styles` rather than changing the ones sent, and the
// items themselves are never touched again; so copying the message's outer objects is enough.
const STREAM_ENQUEUE = 4;

function isTextChunk(message) {
  const chunk = message && message.stream === STREAM_ENQUEUE ? message.chunk : null;
  return (
    chunk !== null &&
    typeof chunk === "object" &&
    Object.getPrototypeOf(chunk) === Object.prototype &&
    Array.isArray(chunk.items) &&
    typeof chunk.styles === "object"
  );
}

function copyMessage(message, transfer) {
  if (transfer && transfer.length > 0) return structuredClone(message, { transfer });
  if (isTextChunk(message)) return { ...message, chunk: { ...message.chunk } };
  try {
    return plainCopy(message, 0);
  } catch (err) {
    if (err !== NOT_PLAIN) throw err;
    return structuredClone(message);
  }
}

// The port both halves of one document talk through: each message reaches every listener in a
// later microtask, in the order sent, as with pdf.js's own in-thread port.
class InThreadPort {
  #listeners = new Map();
  #deferred = Promise.resolve();

  postMessage(message, transfer) {
    const event = { data: copyMessage(message, transfer) };
    this.#deferred.then(() => {
      for (const [listener] of this.#listeners) listener.call(this, event);
    });
  }

  addEventListener(name, listener, options = null) {
    const signal = options && options.signal;
    let stop = null;
    if (signal) {
      if (signal.aborted) return;
      const onAbort = () => this.removeEventListener(name, listener);
      stop = () => signal.removeEventListener("abort", onAbort);
      signal.addEventListener("abort", onAbort);
    }
    this.#listeners.set(listener, stop);
  }

  removeEventListener(name, listener) {
    const stop = this.#listeners.get(listener);
    if (stop) stop();
    this.#listeners.delete(listener);
  }

  terminate() {
    for (const [, stop] of this.#listeners) if (stop) stop();
    this.#listeners.clear();
  }
}

// A pdf.js worker for one document: its worker half set up on a fresh port.
function inThreadWorker() {
  const port = new InThreadPort();
  workerHalf.initializeFromPort(port);
  return new pdfjs.PDFWorker({ port });
}

let pdfjs = null;
let workerHalf = null; // pdf.js's WorkerMessageHandler
let documentOptions = null;
let extractor = null; // the main thread's handle on the worker that runs extract()
// Set to 1 by a cancel line while a request runs; shared with the worker, which looks at it
// between pages and while a page is being recognised.
let cancelFlag = new Int32Array(new SharedArrayBuffer(4));

const CANCELLED = "Cancelled.";
const CANCELLED_REPLY = { ok: false, error: CANCELLED, cancelled: true };

// Reads one page: its lines for DocumentText.addLines, and whether it is a page without text.
// With `languages` set, such a page's text is recognised; null lines mean the request was
// cancelled meanwhile.
async function readPage(page, languages, job) {
  const content = await page.getTextContent();
  const characters = visibleCharacters(content, MIN_TEXT_CHARACTERS);
  if (characters >= MIN_TEXT_CHARACTERS) return { content, withoutText: false };
  const operators = await page.getOperatorList();
  if (!lacksText(characters, imageCover(operators, pdfjs.OPS, page.view))) {
    return { content, withoutText: false };
  }
  if (!languages) return { content, withoutText: true };
  if (!job.languagesChecked) {
    await checkLanguages(languages);
    job.languagesChecked = true;
  }
  drawingGlobals();
  const png = await renderPage(page, job.canvasFactory);
  const lines = await recognise(png, languages, job.cancelled);
  return { lines, withoutText: true, recognised: lines !== null };
}

// `options`: `languages` to recognise pages without text (null: none), `cancelled()` looked at
// between pages, `progress(page, pages)` called after each page, `password` for a locked PDF.
async function extract(pdfPath, options = {}) {
  const cancelled = options.cancelled || (() => false);
  let password = options.password;
  const bytes = await readPdfBytes(pdfPath);
  const worker = inThreadWorker();
  const loading = Object.assign({ data: new Uint8Array(bytes), worker }, documentOptions);
  // Only a non-empty password is given: pdf.js takes "" as "none given" as well.
  if (password) loading.password = password;
  const task = pdfjs.getDocument(loading);
  password = undefined;
  let doc;
  try {
    try {
      doc = await task.promise;
    } catch (err) {
      throw loadError(err, pdfPath);
    }
    if (!looksComplete(bytes)) {
      throw new RequestError(`This PDF is incomplete, probably cut off: ${pdfPath}.`);
    }
    const text = new DocumentText();
    const job = { languagesChecked: false, canvasFactory: doc.canvasFactory, cancelled };
    let withoutText = 0;
    let recognised = 0;
    for (let n = 1; n <= doc.numPages; n++) {
      if (cancelled()) throw new RequestError(CANCELLED);
      let page = null;
      try {
        page = await doc.getPage(n);
        const unreadable = unreadableContent(bytes, page.ref);
        if (unreadable) throw new Error(unreadable);
        const read = await readPage(page, options.languages, job);
        if (read.withoutText) withoutText++;
        if (read.recognised) {
          recognised++;
          text.addLines(read.lines.map((line) => ({ text: line, full: false })));
        } else if (read.lines === null) {
          throw new RequestError(CANCELLED);
        } else {
          text.addPage(await withAnnotationText(page, read.content));
        }
      } catch (err) {
        if (err instanceof RequestError) throw err;
        if (err instanceof OcrError) throw new RequestError(err.message);
        const reason = ((err && err.message) || String(err)).replace(/\.$/, "");
        throw new RequestError(`Could not read page ${n} of this PDF (${reason}): ${pdfPath}.`);
      } finally {
        if (page) page.cleanup();
      }
      if (options.progress) options.progress(n, doc.numPages);
    }
    return {
      text: text.text().toWellFormed(),
      pages: doc.numPages,
      pagesWithoutText: withoutText,
      pagesRecognised: recognised,
    };
  } finally {
    try {
      await task.destroy();
    } finally {
      worker.destroy();
    }
  }
}

// ---- Writing the text file -------------------------------------------------------------------

// A temporary file is ".quillmere-<pid>-<8 hex>.tmp" beside the output: short and the same
// length whatever the output is called, so any output name that fits leaves room for it. Earlier
// hosts used ".<output name>.<pid>.<16 hex>.tmp"; those are cleared the same way.
const TEMP_NAME = /^\.quillmere-(\d+)-[0-9a-f]{8}\.tmp$/;
const OLD_TEMP_NAME = /^\..+\.txt\.(\d+)\.[0-9a-f]{16}\.tmp$/;

function hostIsGone(pid) {
  if (pid === process.pid) return false;
  try {
    process.kill(pid, 0);
    return false;
  } catch (err) {
    return err.code === "ESRCH"; // EPERM: running, as another user
  }
}

async function folderStamp(dir) {
  try {
    return (await fs.promises.stat(dir, { bigint: true })).mtimeNs;
  } catch {
    return null;
  }
}

// Per folder written to: its modification time after this host's last write there, and the
// temporary files of other hosts that were still running when they were seen.
const folders = new Map();

// Removes the temporary files of hosts that ended mid-write (killed, or out of power). The
// folder is listed on this host's first write there and whenever someone else has changed it
// since; a temporary file whose host still runs is left alone and looked at again next time.
async function removeStaleTemporaries(dir, stampBefore) {
  let state = folders.get(dir);
  if (!state || state.stamp === null || state.stamp !== stampBefore) {
    const pending = state ? state.pending : new Map();
    let entries = [];
    try {
      entries = await fs.promises.readdir(dir);
    } catch {
      // nothing to clear that can be seen
    }
    for (const entry of entries) {
      const m = TEMP_NAME.exec(entry) || OLD_TEMP_NAME.exec(entry);
      if (m && Number(m[1]) !== process.pid) pending.set(entry, Number(m[1]));
    }
    state = { stamp: null, pending };
    folders.set(dir, state);
  }
  for (const [entry, pid] of state.pending) {
    const file = path.join(dir, entry);
    if (hostIsGone(pid)) {
      await fs.promises.rm(file, { force: true }).catch(() => {});
      state.pending.delete(entry);
    } else if (!(await fs.promises.lstat(file).then(() => true, () => false))) {
      state.pending.delete(entry); // its host finished with it
    }
  }
  state.stamp = await folderStamp(dir);
}

// The mode of the file at outPath, null when there is none. A file the user may not write is
// refused rather than replaced; for root, which may write anything, a file without any write
// permission bit counts as read-only on purpose.
async function existingMode(outPath) {
  let stat;
  try {
    stat = await fs.promises.stat(outPath);
  } catch (err) {
    if (err.code === "ENOENT") return null;
    throw new RequestError(`Could not write ${outPath}: ${systemReason(err)}.`);
  }
  if (!stat.isFile()) return null;
  let writable = true;
  if (typeof process.geteuid === "function" && process.geteuid() === 0) {
    writable = (stat.mode & 0o222) !== 0;
  } else {
    writable = await fs.promises.access(outPath, fs.constants.W_OK).then(() => true, () => false);
  }
  if (!writable) throw new RequestError(`Could not write ${outPath}: permission denied.`);
  return stat.mode & 0o7777;
}

async function writeWhole(outPath, text) {
  const dir = path.dirname(outPath);
  const data = Buffer.from(text, "utf8");
  const stampBefore = await folderStamp(dir);
  const mode = await existingMode(outPath);
  let temp = null;
  let handle = null;
  try {
    for (let attempt = 0; handle === null; attempt++) {
      const unique = crypto.randomBytes(4).toString("hex");
      temp = path.join(dir, `.quillmere-${process.pid}-${unique}.tmp`);
      try {
        handle = await fs.promises.open(temp, "wx");
      } catch (err) {
        if (err.code !== "EEXIST" || attempt >= 8) {
          temp = null;
          throw err;
        }
      }
    }
    // A replaced file keeps its permissions: a private text stays private.
    if (mode !== null) await handle.chmod(mode);
    await handle.writeFile(data);
    // On disk before the rename, so that a power cut never leaves an empty outPath.
    await handle.sync();
    await handle.close();
    handle = null;
    await fs.promises.rename(temp, outPath);
  } catch (err) {
    if (handle) await handle.close().catch(() => {});
    if (temp) await fs.promises.rm(temp, { force: true }).catch(() => {});
    throw new RequestError(`Could not write ${outPath}: ${systemReason(err)}.`);
  }
  // Make the rename itself durable; not every platform can open a folder, so this is best effort.
  try {
    const dirHandle = await fs.promises.open(dir, "r");
    await dirHandle.sync().finally(() => dirHandle.close());
  } catch {
    // the file is written; only its survival of a power cut is less certain
  }
  await removeStaleTemporaries(dir, stampBefore);
  return data.length;
}

async function checkOutput(outPath, pdfPath) {
  const dir = path.dirname(outPath);
  let stat;
  try {
    stat = await fs.promises.stat(dir);
  } catch (err) {
    if (err.code === "ENOENT") {
      throw new RequestError(`Could not write ${outPath}: the folder ${dir} does not exist.`);
    }
    throw new RequestError(`Could not write ${outPath}: ${systemReason(err)}.`);
  }
  if (!stat.isDirectory()) {
    throw new RequestError(`Could not write ${outPath}: ${dir} is not a folder.`);
  }
  // Never replace the PDF that is being read with its own text.
  const real = async (p) => fs.promises.realpath(p).catch(() => path.resolve(p));
  if ((await real(outPath)) === (await real(pdfPath))) {
    throw new RequestError(`Could not write ${outPath}: it is the PDF being converted.`);
  }
  // A read-only output fails before its PDF is read; writeWhole checks again.
  await existingMode(outPath);
}

// ---- Requests --------------------------------------------------------------------------------

function requirePath(request, key) {
  const value = request[key];
  if (value === undefined || value === null) throw new RequestError(`The request has no ${key}.`);
  if (typeof value !== "string") throw new RequestError(`The request's ${key} is not a string.`);
  if (value === "") throw new RequestError(`The request's ${key} is empty.`);
  if (value.includes("\0")) {
    throw new RequestError(`The request's ${key} contains a NUL character.`);
  }
  return value;
}

// What a request asks for besides its paths: the recognition languages (null: none) and
// whether it wants progress lines.
function extractOptions(request) {
  let languages = null;
  if (request.ocr !== undefined && request.ocr !== null && request.ocr !== false) {
    try {
      languages = requestedLanguages(request.ocr);
    } catch (err) {
      throw new RequestError(err.message);
    }
  }
  const progress = request.progress === true ? progressLines(languages !== null) : null;
  return { languages, progress };
}

// Text pages can come by the hundred a second: lines for them are spaced out.
const PROGRESS_INTERVAL_MS = 1000;

// The progress(page, pages) of one request, writing progress lines: for every page when
// `everyPage`, else for the first page and then at most one per PROGRESS_INTERVAL_MS.
function progressLines(everyPage) {
  let last = null;
  return (page, pages) => {
    const now = performance.now();
    if (!everyPage && last !== null && now - last < PROGRESS_INTERVAL_MS) return;
    last = now;
    send({ progress: { page, pages } });
  };
}

// The counts of pages without text, added to a reply when there are any.
function withPageCounts(reply, result) {
  if (result.pagesWithoutText > 0) reply.pagesWithoutText = result.pagesWithoutText;
  if (result.pagesRecognised > 0) reply.pagesRecognised = result.pagesRecognised;
  return reply;
}

// The request's password, or undefined when it has none (absent or null).
function optionalPassword(request) {
  const value = request.password;
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "string") throw new RequestError("The request's password is not a string.");
  return value;
}

async function handle(request) {
  if (request === null || typeof request !== "object" || Array.isArray(request)) {
    throw new RequestError("The request is not a JSON object.");
  }
  // Taken off the request at once, so that nothing that reports on the request can show it.
  const password = optionalPassword(request);
  delete request.password;
  if (request.op === "preview") {
    const pdfPath = requirePath(request, "pdfPath");
    const options = extractOptions(request);
    const result = await extractor.extract(pdfPath, Object.assign(options, { password }));
    return withPageCounts({ ok: true, text: result.text, pages: result.pages }, result);
  }
  if (request.op === "convert") {
    const pdfPath = requirePath(request, "pdfPath");
    const outPath = requirePath(request, "outPath");
    const options = extractOptions(request);
    await checkOutput(outPath, pdfPath);
    const result = await extractor.extract(pdfPath, Object.assign(options, { password }));
    const bytes = await writeWhole(outPath, result.text);
    return withPageCounts({ ok: true, pages: result.pages, bytes, outPath }, result);
  }
  if (request.op === undefined) throw new RequestError("The request has no op.");
  throw new RequestError(`Unknown op: ${JSON.stringify(request.op)}.`);
}

async function answer(line) {
  let request;
  try {
    request = JSON.parse(line);
  } catch {
    return { ok: false, error: "The request is not valid JSON." };
  }
  try {
    return await handle(request);
  } catch (err) {
    if (err instanceof RequestError && err.message === CANCELLED) return CANCELLED_REPLY;
    if (err instanceof RequestError) {
      const reply = { ok: false, error: sentence(err.message) };
      if (err.code !== undefined) reply.code = err.code;
      return reply;
    }
    process.stderr.write(`Unexpected failure: ${(err && err.stack) || err}\n`);
    return { ok: false, error: sentence(`Text extraction failed: ${(err && err.message) || err}`) };
  }
}

// Whether a line is the cancel message.
function isCancel(line) {
  if (!line.includes("cancel")) return false;
  try {
    const message = JSON.parse(line);
    return message !== null && typeof message === "object" && message.op === "cancel";
  } catch {
    return false;
  }
}

// Requests are answered one after another. Lines are read as they come, so that a cancel line
// reaches the request it is meant for: the last one read that has not been answered, whether it
// runs or still waits its turn (a client may write its cancel right behind its request).
async function serve() {
  const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  const queue = []; // { line, cancelled }
  let wake = null;
  let ended = false;
  let busy = false;
  input.on("line", (raw) => {
    const line = raw.trim();
    if (line === "") return;
    if (isCancel(line)) {
      if (queue.length > 0) queue[queue.length - 1].cancelled = true;
      else if (busy) Atomics.store(cancelFlag, 0, 1);
      return;
    }
    queue.push({ line, cancelled: false });
    if (wake) wake();
  });
  input.on("close", () => {
    ended = true;
    if (wake) wake();
  });
  for (;;) {
    while (queue.length === 0 && !ended) await new Promise((resolve) => (wake = resolve));
    wake = null;
    if (queue.length === 0) return;
    const { line, cancelled } = queue.shift();
    if (cancelled) {
      send(CANCELLED_REPLY);
      continue;
    }
    Atomics.store(cancelFlag, 0, 0);
    busy = true;
    const reply = await answer(line);
    busy = false;
    send(reply);
  }
}

// ---- Lifetime --------------------------------------------------------------------------------

// The host serves the process that started it and nobody else: once that process is gone
// (killed, crashed), the host stops at once, whatever it is doing, so that no text file appears
// after its client has ended. QUILLMERE_HOST_PARENT names that process; a launcher between the
// two (a wrapper that runs node as its child) is allowed as long as both are there.
const PARENT_CHECK_MS = 200;

function watchParent() {
  const named = Number(process.env.QUILLMERE_HOST_PARENT);
  const client = Number.isInteger(named) && named > 1 ? named : process.ppid;
  const parentAtStart = process.ppid;
  const gone = () => {
    if (process.ppid !== parentAtStart) return true;
    if (client === parentAtStart) return false;
    try {
      process.kill(client, 0);
      return false;
    } catch (err) {
      return err.code === "ESRCH";
    }
  };
  const check = () => {
    if (gone()) process.exit(1);
  };
  check();
  setInterval(check, PARENT_CHECK_MS).unref();
}

// ---- The extraction worker -------------------------------------------------------------------

// What one PDF may take: the resident memory of the whole host while pdf.js works on it, and
// within that the worker's JavaScript heap. QUILLMERE_HOST_MEMORY_MB sets the first, for small
// machines and for tests; a real 100 MB document of 10 000 pages needs well under the default.
const MEMORY_LIMIT_MB = Number(process.env.QUILLMERE_HOST_MEMORY_MB) > 0
  ? Number(process.env.QUILLMERE_HOST_MEMORY_MB)
  : 2560;
const HEAP_LIMIT_MB = Math.max(64, Math.floor(MEMORY_LIMIT_MB * 0.75));
const MEMORY_CHECK_MS = 50;

const needsTooMuchMemory = (pdfPath) =>
  `This PDF needs more memory than Quillmere allows: ${pdfPath}.`;

// Runs extract() in a worker thread, one PDF at a time. A worker that runs out of memory, or
// takes the process over the limit, is ended; the next PDF gets a new one.
class Extractor {
  constructor(modules) {
    this.modules = modules;
    this.worker = null;
    // What one PDF may add to the process: the limit less the host's size when idle. Measured
    // as growth, because memory a spent worker gave back may stay with the process for reuse.
    this.budget = MEMORY_LIMIT_MB * 1024 * 1024;
  }

  // A worker that has loaded pdf.js; fails with the reason it could not.
  async #ready() {
    if (this.worker) return this.worker;
    const worker = new Worker(new URL(import.meta.url), {
      workerData: { modules: this.modules, cancelFlag },
      resourceLimits: { maxOldGenerationSizeMb: HEAP_LIMIT_MB },
      stdout: true, // never onto the protocol stream
    });
    worker.stdout.pipe(process.stderr, { end: false });
    const loaded = await this.#next(worker);
    if (loaded.loaded !== true) {
      await worker.terminate();
      const reason = loaded.failed || "out of memory";
      throw new RequestError(loaded.error || sentence(`Could not start pdf.js: ${reason}`));
    }
    this.worker = worker;
    return worker;
  }

  // Loads pdf.js ahead of the first request; fails with one sentence.
  async start() {
    await this.#ready();
    const idle = process.memoryUsage.rss();
    this.budget = Math.max(64 * 1024 * 1024, MEMORY_LIMIT_MB * 1024 * 1024 - idle);
  }

  // The worker's next message, or what ended it instead. Progress messages on the way are
  // handed to `progress`.
  #next(worker, progress = null) {
    const limit = process.memoryUsage.rss() + this.budget;
    return new Promise((resolve) => {
      const finish = (message) => {
        if (message && message.progress && !message.outOfMemory && !message.failed) {
          if (progress) progress(message.progress.page, message.progress.pages);
          return;
        }
        clearInterval(timer);
        worker.off("message", finish);
        worker.off("error", failed);
        worker.off("exit", exited);
        resolve(message);
      };
      const failed = (err) =>
        finish(err && err.code === "ERR_WORKER_OUT_OF_MEMORY"
          ? { outOfMemory: true }
          : { failed: (err && err.message) || String(err) });
      const exited = () => finish({ failed: "the extraction worker stopped" });
      const timer = setInterval(() => {
        if (process.memoryUsage.rss() > limit) finish({ outOfMemory: true });
      }, MEMORY_CHECK_MS);
      worker.on("message", finish);
      worker.on("error", failed);
      worker.on("exit", exited);
    });
  }

  // `options`: `languages` (null: no recognition), `progress(page, pages)` (or null) and the
  // `password` of a locked PDF (or undefined).
  async extract(pdfPath, options = {}) {
    const worker = await this.#ready();
    const languages = options.languages || null;
    worker.postMessage({
      pdfPath,
      languages,
      progress: Boolean(options.progress),
      password: options.password,
    });
    const reply = await this.#next(worker, options.progress);
    if (reply.ok === true) return reply;
    if (reply.error !== undefined) throw new RequestError(reply.error, reply.code);
    // The worker is spent: end it and wait until its memory is given back.
    this.worker = null;
    await worker.terminate();
    if (reply.outOfMemory) throw new RequestError(needsTooMuchMemory(pdfPath));
    throw new Error(reply.failed);
  }
}

// pdf.js loads @napi-rs/canvas as it is imported, for the DOMMatrix and Path2D it draws with:
// a native library that takes a tenth of a second to load and that text extraction never uses.
// While pdf.js is imported, its require refuses that package (pdf.js goes on without it); a
// page that is drawn later gets both from drawingGlobals().
const CANVAS_PACKAGE = "@napi-rs/canvas";

async function importWithoutCanvas(url) {
  const getBuiltinModule = process.getBuiltinModule;
  process.getBuiltinModule = function (name) {
    const builtin = getBuiltinModule.call(process, name);
    if (name !== "module" && name !== "node:module") return builtin;
    return Object.assign(Object.create(builtin), {
      createRequire(from) {
        const required = builtin.createRequire(from);
        return Object.assign((id) => {
          if (id === CANVAS_PACKAGE) throw new Error(`${CANVAS_PACKAGE} is loaded when a page is drawn`);
          return required(id);
        }, required);
      },
    });
  };
  try {
    return await import(url);
  } finally {
    process.getBuiltinModule = getBuiltinModule;
  }
}

let pdfjsModules = null;

// Gives this thread the DOMMatrix and Path2D pdf.js draws with, from the canvas package next to
// pdf.js; before the first page is drawn.
function drawingGlobals() {
  if (globalThis.DOMMatrix && globalThis.Path2D) return;
  const required = module.createRequire(pathToFileURL(path.join(pdfjsModules, PDFJS_ENTRY)));
  const canvas = required(CANVAS_PACKAGE);
  globalThis.DOMMatrix ??= canvas.DOMMatrix;
  globalThis.Path2D ??= canvas.Path2D;
}

// Loads pdf.js into this thread; fails with one sentence.
async function loadPdfjs(modules) {
  try {
    pdfjsModules = modules;
    pdfjs = await importWithoutCanvas(pathToFileURL(path.join(modules, PDFJS_ENTRY)).href);
    // Loaded now rather than on the first request, which pdf.js would do lazily.
    const worker = await import(pathToFileURL(path.join(modules, PDFJS_WORKER)).href);
    workerHalf = worker.WorkerMessageHandler;
    globalThis.pdfjsWorker = { WorkerMessageHandler: workerHalf };
  } catch (err) {
    const reason = (err && err.message) || err;
    throw new Error(sentence(`Could not load pdf.js from ${modules}: ${reason}`));
  }
  quietLoading = false;
  pdfjs.GlobalWorkerOptions.workerSrc = pathToFileURL(path.join(modules, PDFJS_WORKER)).href;
  // pdf.js reads CMaps and font data with fs from these folder paths (which must end in "/").
  const packageDir = path.join(modules, "pdfjs-dist");
  documentOptions = {
    cMapUrl: path.join(packageDir, "cmaps") + "/",
    cMapPacked: true,
    standardFontDataUrl: path.join(packageDir, "standard_fonts") + "/",
    wasmUrl: path.join(packageDir, "wasm") + "/",
    verbosity: pdfjs.VerbosityLevel.ERRORS,
    isEvalSupported: false,
    disableFontFace: true,
    // Text needs no glyph outlines: with this, pdf.js does not read and parse the font program of
    // a standard font that a PDF names but does not embed, once per document (it still does for
    // Symbol and ZapfDingbats). Nothing is looked up on the system, as no font face is made.
    useSystemFonts: true,
    useWorkerFetch: false,
    stopAtErrors: false,
  };
}

// The worker thread: loads pdf.js, then extracts one PDF per message. Expected failures are
// answered as { error }; anything else ends the worker and is reported by the main thread.
async function workerMain(modules, sharedCancel) {
  redirectConsole();
  cancelFlag = sharedCancel;
  const cancelled = () => Atomics.load(cancelFlag, 0) === 1;
  const cached = enableCompileCache();
  try {
    await loadPdfjs(modules);
  } catch (err) {
    parentPort.postMessage({ error: err.message });
    return;
  }
  // Written now: a worker that runs out of memory is ended before Node would write it.
  if (cached && typeof module.flushCompileCache === "function") module.flushCompileCache();
  parentPort.on("message", async ({ pdfPath, languages, progress, password }) => {
    try {
      const report = (page, pages) => parentPort.postMessage({ progress: { page, pages } });
      const result = await extract(pdfPath, {
        languages,
        cancelled,
        progress: progress ? report : null,
        password,
      });
      password = undefined;
      parentPort.postMessage(Object.assign({ ok: true }, result));
    } catch (err) {
      if (!(err instanceof RequestError)) throw err;
      parentPort.postMessage({ error: err.message, code: err.code });
    }
  });
  parentPort.postMessage({ loaded: true });
}

// ---- Main ------------------------------------------------------------------------------------

async function main() {
  redirectConsole();
  // The client has gone: nothing left to answer.
  process.stdout.on("error", () => process.exit(0));
  process.on("unhandledRejection", (reason) => {
    process.stderr.write(`Unhandled rejection: ${(reason && reason.stack) || reason}\n`);
  });

  if (!nodeIsRecentEnough()) {
    const needed = NODE_NEEDED.join(".");
    const found = process.versions.node;
    send({ error: `Node.js ${needed} or newer is needed to extract text; found ${found}.` });
    process.exitCode = 1;
    return;
  }
  watchParent();
  const modules = findPdfjs();
  if (!modules) {
    const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
    const expected = path.join(root, "node_modules", "pdfjs-dist");
    send({ error: `pdf.js is not installed: ${expected} is missing.` });
    process.exitCode = 1;
    return;
  }
  extractor = new Extractor(modules);
  try {
    await extractor.start();
  } catch (err) {
    send({ error: err.message });
    process.exit(1);
  }

  send({ ready: true });
  await serve();
  // pdf.js may keep timers alive; end once the last reply has left.
  process.stdout.write("", () => process.exit(0));
}

if (isMainThread) {
  main().catch((err) => {
    process.stderr.write(`PDF host failed: ${(err && err.stack) || err}\n`);
    process.exit(1);
  });
} else {
  workerMain(workerData.modules, workerData.cancelFlag);
}
