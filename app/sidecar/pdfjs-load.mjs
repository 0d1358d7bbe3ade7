// Finding and loading pdf.js, with Node's compile cache for its script.
import fs from "node:fs";
import module from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { endQuietLoading } from "./console.mjs";
import { sentence } from "./messages.mjs";

const PDFJS_ENTRY = path.join("pdfjs-dist", "legacy", "build", "pdf.mjs");
const PDFJS_WORKER = path.join("pdfjs-dist", "legacy", "build", "pdf.worker.mjs");

// The pdf.js package: in node_modules beside the script's folder (the host root), else in a
// NODE_PATH folder, else in the working folder's node_modules.
export function findPdfjs() {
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
export function enableCompileCache() {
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
          if (id === CANVAS_PACKAGE)
            throw new Error(`${CANVAS_PACKAGE} is loaded when a page is drawn`);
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
// pdf.js, its worker half (WorkerMessageHandler) and the options every document is opened with,
// once loadPdfjs() has run in this thread.
export let pdfjs = null;
export let workerHalf = null;
export let documentOptions = null;

// Gives this thread the DOMMatrix and Path2D pdf.js draws with, from the canvas package next to
// pdf.js; before the first page is drawn.
export function drawingGlobals() {
  if (globalThis.DOMMatrix && globalThis.Path2D) return;
  const required = module.createRequire(pathToFileURL(path.join(pdfjsModules, PDFJS_ENTRY)));
  const canvas = required(CANVAS_PACKAGE);
  globalThis.DOMMatrix ??= canvas.DOMMatrix;
  globalThis.Path2D ??= canvas.Path2D;
}

// Loads pdf.js into this thread; fails with one sentence.
export async function loadPdfjs(modules) {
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
  endQuietLoading();
  pdfjs.GlobalWorkerOptions.workerSrc = pathToFileURL(path.join(modules, PDFJS_WORKER)).href;
  // pdf.js reads CMaps and font data with fs from these folder paths (which must end in "/").
  const packageDir = path.join(modules, "pdfjs-dist");
  documentOptions = {
    cMapUrl: path.join(packageDir, "cmaps") + "/",
    cMapPacked: true,
    standardFontDataUrl: path.join(packageDir, "standard_fonts") + "/",
    wasmUrl: path.join(packageDir, "wasm") + "/",
    // Warnings are read by extract.mjs (a page whose text stopped at an error) and not written.
    verbosity: pdfjs.VerbosityLevel.WARNINGS,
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
