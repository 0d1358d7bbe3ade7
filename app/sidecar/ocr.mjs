// Quillmere PDF host: text recognition of pages without a text layer.
//
// A page is drawn by pdf.js at about 300 dpi onto an @napi-rs/canvas canvas and its PNG handed
// to Tesseract's command line (`tesseract stdin stdout -l LANGS`), started with an argument
// list, never through a shell. Tesseract comes from the system (Debian: tesseract-ocr and one
// tesseract-ocr-<lang> package per language).
import { spawn } from "node:child_process";

export class OcrError extends Error {}

const DPI = 300;
// A page is drawn with at most this many pixels (A3 at 300 dpi is 17.4 million), so that an
// oversized page costs no more memory than a large ordinary one; it is drawn smaller instead.
const MAX_PIXELS = 20_000_000;
// How often a running recognition looks for a cancellation.
const CANCEL_CHECK_MS = 50;

const LANGUAGES = /^[A-Za-z0-9_]+(\+[A-Za-z0-9_]+)*$/;
const MAX_LANGUAGES_LENGTH = 100;

const TESSERACT_MISSING =
  "Text recognition needs Tesseract, which is not installed; install the Debian package " +
  "tesseract-ocr.";

// The languages of a request's `ocr` member ({ languages: "eng+deu" }), checked strictly:
// names of letters, digits and underscores joined by "+". Missing means "eng".
export function requestedLanguages(ocr) {
  if (ocr === null || typeof ocr !== "object" || Array.isArray(ocr)) {
    throw new OcrError("The request's ocr is not an object.");
  }
  const languages = ocr.languages === undefined ? "eng" : ocr.languages;
  if (
    typeof languages !== "string" ||
    languages.length > MAX_LANGUAGES_LENGTH ||
    !LANGUAGES.test(languages)
  ) {
    throw new OcrError(
      `The text recognition languages ${JSON.stringify(String(languages)).slice(0, 60)} are ` +
        "not valid; give names such as eng or eng+deu.",
    );
  }
  return languages;
}

// Runs tesseract with `args`; resolves { code, stdout, stderr }. Input, when given, goes to its
// standard input. `cancelled()` is looked at while it runs: the process is then killed and the
// promise resolves with `cancelled` true.
function runTesseract(args, input, cancelled = () => false) {
  return new Promise((resolve, reject) => {
    let child;
    try {
      child = spawn("tesseract", args, {
        stdio: ["pipe", "pipe", "pipe"],
        // One thread per recognition: the batch already runs one host per core.
        env: { ...process.env, OMP_THREAD_LIMIT: "1" },
      });
    } catch (err) {
      reject(err);
      return;
    }
    const out = [];
    const err = [];
    let stopped = false;
    const timer = setInterval(() => {
      if (!stopped && cancelled()) {
        stopped = true;
        child.kill("SIGKILL");
      }
    }, CANCEL_CHECK_MS);
    child.stdout.on("data", (chunk) => out.push(chunk));
    child.stderr.on("data", (chunk) => err.push(chunk));
    child.stdin.on("error", () => {}); // a tesseract that fails early closes its input
    child.on("error", (e) => {
      clearInterval(timer);
      reject(e);
    });
    child.on("close", (code) => {
      clearInterval(timer);
      resolve({
        code,
        cancelled: stopped,
        stdout: Buffer.concat(out).toString("utf8"),
        stderr: Buffer.concat(err).toString("utf8"),
      });
    });
    child.stdin.end(input || undefined);
  });
}

function tesseractFailure(err) {
  if (err && err.code === "ENOENT") return new OcrError(TESSERACT_MISSING);
  return new OcrError(`Could not run Tesseract: ${(err && err.message) || err}`);
}

// The Debian package that holds the data of one Tesseract language.
export function languagePackage(language) {
  return "tesseract-ocr-" + language.toLowerCase().replaceAll("_", "-");
}

// Checks that Tesseract runs and has the data of every language of `languages` ("eng+deu").
export async function checkLanguages(languages) {
  let result;
  try {
    result = await runTesseract(["--list-langs"]);
  } catch (err) {
    throw tesseractFailure(err);
  }
  if (result.code !== 0) {
    const reason = result.stderr.trim().split("\n").pop() || `exit ${result.code}`;
    throw new OcrError(`Could not run Tesseract: ${reason}`);
  }
  // The first line names the data folder; then one language per line.
  const installed = result.stdout
    .split("\n")
    .slice(1)
    .map((l) => l.trim())
    .filter(Boolean);
  // Tesseract finds a language by its data file's name: exactly as written where file names
  // keep letter case (Linux), in any case on Windows.
  const fold = process.platform === "win32" ? (l) => l.toLowerCase() : (l) => l;
  const known = new Set(installed.map(fold));
  for (const language of languages.split("+")) {
    if (!known.has(fold(language))) {
      const other = installed.find((l) => l.toLowerCase() === language.toLowerCase());
      if (other !== undefined) {
        throw new OcrError(
          `Text recognition has no language '${language}': language names are case-sensitive; ` +
            `write '${other}'.`,
        );
      }
      throw new OcrError(
        `Text recognition for '${language}' is not installed; install the Debian package ` +
          `${languagePackage(language)}.`,
      );
    }
  }
}

// Draws `page` at about 300 dpi and returns its PNG. `canvasFactory` is the document's.
export async function renderPage(page, canvasFactory) {
  const base = page.getViewport({ scale: 1 });
  let scale = DPI / 72;
  const pixels = base.width * base.height * scale * scale;
  if (pixels > MAX_PIXELS) scale *= Math.sqrt(MAX_PIXELS / pixels);
  const viewport = page.getViewport({ scale });
  const width = Math.max(1, Math.floor(viewport.width));
  const height = Math.max(1, Math.floor(viewport.height));
  const { canvas, context } = canvasFactory.create(width, height);
  try {
    // Scans are black on white: a page without a background of its own gets a white one.
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, width, height);
    await page.render({ canvasContext: context, canvas, viewport, background: "#ffffff" }).promise;
    return canvas.toBuffer("image/png");
  } finally {
    canvasFactory.destroy({ canvas, context });
  }
}

// The text Tesseract reads in `png`, as lines without their line ends (blank lines between
// paragraphs kept, none at either end); null when `cancelled()` became true meanwhile.
export async function recognise(png, languages, cancelled) {
  let result;
  try {
    result = await runTesseract(
      ["stdin", "stdout", "-l", languages, "--dpi", String(DPI), "-c", "page_separator="],
      png,
      cancelled,
    );
  } catch (err) {
    throw tesseractFailure(err);
  }
  if (result.cancelled) return null;
  if (result.code !== 0) {
    const reason = result.stderr.trim().split("\n").pop() || `exit ${result.code}`;
    throw new OcrError(`Text recognition failed: ${reason}`);
  }
  const lines = result.stdout
    .replaceAll("\f", "")
    .split("\n")
    .map((l) => l.trimEnd());
  while (lines.length > 0 && lines[0] === "") lines.shift();
  while (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}
