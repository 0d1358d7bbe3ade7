// One PDF's text, page by page, in the thread that has loaded pdf.js.
import { withAnnotationText } from "./annotations.mjs";
import { listenToWarnings } from "./console.mjs";
import { InThreadPort } from "./in-thread-port.mjs";
import { DocumentText } from "./layout.mjs";
import { CANCELLED, RequestError, isDecodedTooLarge, needsTooMuchMemory } from "./messages.mjs";
import { LayoutText } from "./page-layout.mjs";
import { OcrError, checkLanguages, recognise, renderPage } from "./ocr.mjs";
import {
  crossReferenceIntact,
  loadError,
  looksComplete,
  readPdfBytes,
  unreadableContent,
} from "./pdf-checks.mjs";
import { documentOptions, drawingGlobals, pdfjs, workerHalf } from "./pdfjs-load.mjs";
import { MIN_TEXT_CHARACTERS, imageCover, lacksText, visibleCharacters } from "./scanned.mjs";

// A pdf.js worker for one document: its worker half set up on a fresh port.
function inThreadWorker() {
  const port = new InThreadPort();
  workerHalf.initializeFromPort(port);
  return new pdfjs.PDFWorker({ port });
}

// pdf.js reads on past an error in a page's content and gives the text it got, saying so only in
// a warning: the text stopped at an error (a bad token), or a content stream it cannot decode
// was read as empty. The reason is the warning's own words.
const TEXT_LOST = [
  /^getTextContent - ignoring errors during "[^"]*" task: "(.*)"\.$/,
  /^Invalid stream: "(.*)"$/,
  /^(Filter "[^"]*" is not supported)\.$/,
];

// The text content of a page; fails with the reason when pdf.js stopped reading it at an error.
async function textContent(page) {
  let stopped = null;
  listenToWarnings((message) => {
    for (const pattern of TEXT_LOST) {
      const m = pattern.exec(message);
      if (m && stopped === null) stopped = m[1];
    }
  });
  try {
    const content = await page.getTextContent();
    if (stopped !== null) throw new Error(stopped);
    return content;
  } finally {
    listenToWarnings(null);
  }
}

// Reads one page: its lines for DocumentText.addLines, and whether it is a page without text.
// With `languages` set, such a page's text is recognised; null lines mean the request was
// cancelled meanwhile.
async function readPage(page, languages, job) {
  const content = await textContent(page);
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

// The words of the warnings a converted file can carry: the reply's `warnings` hold them as
// { page, reason }, page null for the whole file.
export const CUT_OFF = "The file looks cut off: the text may be incomplete";
export const REBUILT = "The file is damaged and was rebuilt: the text may be incomplete";
export const pageUnreadable = (n) => `Page ${n} could not be read`;

// `options`: `languages` to recognise pages without text (null: none), `cancelled()` looked at
// between pages, `progress(page, pages)` called after each page, `password` for a locked PDF,
// `layout` for the text laid out as printed (page-layout.mjs) in place of reading order.
export async function extract(pdfPath, options = {}) {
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
    // pdf.js rebuilds a file that is cut off or whose cross-reference is broken from the objects
    // it finds: the text is what was rebuilt, and the reply says so.
    const warnings = [];
    const cutOff = !looksComplete(bytes);
    if (cutOff) warnings.push({ page: null, reason: CUT_OFF });
    else if (!crossReferenceIntact(bytes)) warnings.push({ page: null, reason: REBUILT });
    const text = options.layout ? new LayoutText() : new DocumentText();
    const job = { languagesChecked: false, canvasFactory: doc.canvasFactory, cancelled };
    let withoutText = 0;
    let recognised = 0;
    let firstUnreadable = null;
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
        if (isDecodedTooLarge(err)) throw new RequestError(needsTooMuchMemory(pdfPath));
        // The page is left empty, with the reason; the other pages are still read.
        const reason = ((err && err.message) || String(err)).replace(/\.$/, "");
        if (firstUnreadable === null) {
          firstUnreadable = `Could not read page ${n} of this PDF (${reason}): ${pdfPath}.`;
        }
        process.stderr.write(`Page ${n} of ${pdfPath} could not be read: ${reason}\n`);
        warnings.push({ page: n, reason: pageUnreadable(n) });
        text.addLines([]);
      } finally {
        if (page) page.cleanup();
      }
      if (options.progress) options.progress(n, doc.numPages);
    }
    const pageWarnings = warnings.filter((w) => w.page !== null).length;
    // Nothing could be read: the file fails as a whole, with the first page's reason.
    if (pageWarnings > 0 && pageWarnings === doc.numPages) throw new RequestError(firstUnreadable);
    const whole = text.text().toWellFormed();
    if (cutOff && withoutText === 0 && whole.trim() === "") {
      throw new RequestError(`This PDF is incomplete, probably cut off: ${pdfPath}.`);
    }
    return {
      text: whole,
      pages: doc.numPages,
      pagesWithoutText: withoutText,
      pagesRecognised: recognised,
      warnings,
    };
  } finally {
    try {
      await task.destroy();
    } finally {
      worker.destroy();
    }
  }
}
