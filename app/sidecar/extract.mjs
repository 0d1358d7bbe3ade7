// One PDF's text, page by page, in the thread that has loaded pdf.js.
import { withAnnotationText } from "./annotations.mjs";
import { InThreadPort } from "./in-thread-port.mjs";
import { DocumentText } from "./layout.mjs";
import { CANCELLED, RequestError, isDecodedTooLarge, needsTooMuchMemory } from "./messages.mjs";
import { LayoutText } from "./page-layout.mjs";
import { OcrError, checkLanguages, recognise, renderPage } from "./ocr.mjs";
import { loadError, looksComplete, readPdfBytes, unreadableContent } from "./pdf-checks.mjs";
import { documentOptions, drawingGlobals, pdfjs, workerHalf } from "./pdfjs-load.mjs";
import { MIN_TEXT_CHARACTERS, imageCover, lacksText, visibleCharacters } from "./scanned.mjs";

// A pdf.js worker for one document: its worker half set up on a fresh port.
function inThreadWorker() {
  const port = new InThreadPort();
  workerHalf.initializeFromPort(port);
  return new pdfjs.PDFWorker({ port });
}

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
    if (!looksComplete(bytes)) {
      throw new RequestError(`This PDF is incomplete, probably cut off: ${pdfPath}.`);
    }
    const text = options.layout ? new LayoutText() : new DocumentText();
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
        if (isDecodedTooLarge(err)) throw new RequestError(needsTooMuchMemory(pdfPath));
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
