// Quillmere PDF host: extracts the text layer of PDF files with pdf.js.
//
// Run as `node sidecar/host.mjs` from the host root (the folder holding sidecar/ and
// node_modules/). Speaks JSON lines: the first stdout line is {"ready":true} (or
// {"error":"…"} and exit 1 when it cannot serve), then one reply per request line:
//   {"op":"preview","pdfPath":P}            -> {"ok":true,"text":T,"pages":N}
//   {"op":"convert","outPath":O,"pdfPath":P} -> {"ok":true,"pages":N,"bytes":B,"outPath":O}
// and {"ok":false,"error":"<one sentence>"} on any failure. Stdout carries nothing else;
// diagnostics go to stderr. Exits 0 when stdin ends.
//
// The text: lines in reading order with spaces, line breaks and hyphenated words found from
// glyph positions (layout.mjs), "\n" after every line, pages separated by "\f", UTF-8. A
// convert writes it to a temporary file beside outPath and renames it over outPath, so outPath
// is whole or absent.
//
// This file must parse on old Node releases so that the version check below can report them:
// keep its syntax to what Node 14 understands; pdf.js is imported only after the check.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";
import util from "node:util";
import { DocumentText } from "./layout.mjs";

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

class RequestError extends Error {}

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

function describeLoadError(err, pdfPath) {
  const name = err && err.name;
  const message = (err && err.message) || String(err);
  if (name === "PasswordException") return "This PDF is protected by a password.";
  if (name === "InvalidPDFException") {
    return `This file is not a valid PDF (${message.replace(/\.$/, "")}): ${pdfPath}.`;
  }
  return `Could not read this PDF (${message.replace(/\.$/, "")}): ${pdfPath}.`;
}

// ---- Extraction ------------------------------------------------------------------------------

let pdfjs = null;
let documentOptions = null;

async function extract(pdfPath) {
  const bytes = await readPdfBytes(pdfPath);
  const task = pdfjs.getDocument(Object.assign({ data: new Uint8Array(bytes) }, documentOptions));
  let doc;
  try {
    try {
      doc = await task.promise;
    } catch (err) {
      throw new RequestError(describeLoadError(err, pdfPath));
    }
    if (!looksComplete(bytes)) {
      throw new RequestError(`This PDF is incomplete, probably cut off: ${pdfPath}.`);
    }
    const text = new DocumentText();
    for (let n = 1; n <= doc.numPages; n++) {
      let page = null;
      try {
        page = await doc.getPage(n);
        text.addPage(await page.getTextContent());
      } catch (err) {
        const reason = ((err && err.message) || String(err)).replace(/\.$/, "");
        throw new RequestError(`Could not read page ${n} of this PDF (${reason}): ${pdfPath}.`);
      } finally {
        if (page) page.cleanup();
      }
    }
    return { text: text.text().toWellFormed(), pages: doc.numPages };
  } finally {
    await task.destroy();
  }
}

// ---- Writing the text file -------------------------------------------------------------------

// Temporary files of hosts that were killed mid-write: ".<name>.<pid>.<hex>.tmp" whose pid is
// no longer running. Only names made for this outPath are considered.
async function removeStaleTemporaries(dir, base) {
  let entries;
  try {
    entries = await fs.promises.readdir(dir);
  } catch {
    return;
  }
  const prefix = "." + base + ".";
  for (const entry of entries) {
    if (!entry.startsWith(prefix) || !entry.endsWith(".tmp")) continue;
    const m = /^(\d+)\.[0-9a-f]{16}\.tmp$/.exec(entry.slice(prefix.length));
    if (!m || Number(m[1]) === process.pid) continue;
    try {
      process.kill(Number(m[1]), 0);
      continue; // that host is still running
    } catch (err) {
      if (err.code !== "ESRCH") continue;
    }
    await fs.promises.rm(path.join(dir, entry), { force: true }).catch(() => {});
  }
}

async function writeWhole(outPath, text) {
  const dir = path.dirname(outPath);
  const base = path.basename(outPath);
  const unique = `${process.pid}.${crypto.randomBytes(8).toString("hex")}`;
  const temp = path.join(dir, `.${base}.${unique}.tmp`);
  const data = Buffer.from(text, "utf8");
  let handle = null;
  try {
    handle = await fs.promises.open(temp, "wx");
    await handle.writeFile(data);
    await handle.sync();
    await handle.close();
    handle = null;
    await fs.promises.rename(temp, outPath);
  } catch (err) {
    if (handle) await handle.close().catch(() => {});
    await fs.promises.rm(temp, { force: true }).catch(() => {});
    throw new RequestError(`Could not write ${outPath}: ${systemReason(err)}.`);
  }
  // Make the rename itself durable; not every platform can open a folder, so this is best effort.
  try {
    const dirHandle = await fs.promises.open(dir, "r");
    await dirHandle.sync().finally(() => dirHandle.close());
  } catch {
    // the file is written; only its survival of a power cut is less certain
  }
  await removeStaleTemporaries(dir, base);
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

async function handle(request) {
  if (request === null || typeof request !== "object" || Array.isArray(request)) {
    throw new RequestError("The request is not a JSON object.");
  }
  if (request.op === "preview") {
    const pdfPath = requirePath(request, "pdfPath");
    const result = await extract(pdfPath);
    return { ok: true, text: result.text, pages: result.pages };
  }
  if (request.op === "convert") {
    const pdfPath = requirePath(request, "pdfPath");
    const outPath = requirePath(request, "outPath");
    await checkOutput(outPath, pdfPath);
    const result = await extract(pdfPath);
    const bytes = await writeWhole(outPath, result.text);
    return { ok: true, pages: result.pages, bytes: bytes, outPath: outPath };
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
    if (err instanceof RequestError) return { ok: false, error: sentence(err.message) };
    process.stderr.write(`Unexpected failure: ${(err && err.stack) || err}\n`);
    return { ok: false, error: sentence(`Text extraction failed: ${(err && err.message) || err}`) };
  }
}

async function serve() {
  const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const raw of input) {
    const line = raw.trim();
    if (line === "") continue;
    send(await answer(line));
  }
}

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
  const modules = findPdfjs();
  if (!modules) {
    const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
    const expected = path.join(root, "node_modules", "pdfjs-dist");
    send({ error: `pdf.js is not installed: ${expected} is missing.` });
    process.exitCode = 1;
    return;
  }
  try {
    pdfjs = await import(pathToFileURL(path.join(modules, PDFJS_ENTRY)).href);
    // Loaded now rather than on the first request, which pdf.js would do lazily.
    const worker = await import(pathToFileURL(path.join(modules, PDFJS_WORKER)).href);
    globalThis.pdfjsWorker = { WorkerMessageHandler: worker.WorkerMessageHandler };
  } catch (err) {
    const reason = (err && err.message) || err;
    send({ error: sentence(`Could not load pdf.js from ${modules}: ${reason}`) });
    process.exitCode = 1;
    return;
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
    useSystemFonts: false,
    useWorkerFetch: false,
    stopAtErrors: false,
  };

  send({ ready: true });
  await serve();
  // pdf.js may keep timers alive; end once the last reply has left.
  process.stdout.write("", () => process.exit(0));
}

main().catch((err) => {
  process.stderr.write(`PDF host failed: ${(err && err.stack) || err}\n`);
  process.exit(1);
});
