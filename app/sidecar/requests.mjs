// The two requests, preview and convert: their checks, the extraction and the reply.
import { CANCELLED, CANCELLED_REPLY, RequestError, sentence } from "./messages.mjs";
import { requestedLanguages } from "./ocr.mjs";
import { checkOutput, writeWhole } from "./output.mjs";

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

// The most hosts a batch runs side by side, with room to spare.
const MAX_LANES = 64;

// How many hosts convert side by side, among which the memory limit is divided: 1 unless given.
function requestedLanes(request) {
  const value = request.lanes;
  if (value === undefined || value === null) return 1;
  if (!Number.isInteger(value) || value < 1 || value > MAX_LANES) {
    throw new RequestError(`The request's lanes is not a whole number from 1 to ${MAX_LANES}.`);
  }
  return value;
}

// What a request asks for besides its paths: the recognition languages (null: none), whether
// it wants the text laid out as printed, whether it wants progress lines (written with `send`),
// and how many hosts share the memory limit.
function extractOptions(request, send) {
  let languages = null;
  if (request.ocr !== undefined && request.ocr !== null && request.ocr !== false) {
    try {
      languages = requestedLanguages(request.ocr);
    } catch (err) {
      throw new RequestError(err.message);
    }
  }
  const layout = request.layout;
  if (layout !== undefined && layout !== null && typeof layout !== "boolean") {
    throw new RequestError("The request's layout is not true or false.");
  }
  const progress = request.progress === true ? progressLines(languages !== null, send) : null;
  return { languages, layout: layout === true, progress, lanes: requestedLanes(request) };
}

// Text pages can come by the hundred a second: lines for them are spaced out.
const PROGRESS_INTERVAL_MS = 1000;

// The progress(page, pages) of one request, writing progress lines: for every page when
// `everyPage`, else for the first page and then at most one per PROGRESS_INTERVAL_MS.
function progressLines(everyPage, send) {
  let last = null;
  return (page, pages) => {
    const now = performance.now();
    if (!everyPage && last !== null && now - last < PROGRESS_INTERVAL_MS) return;
    last = now;
    send({ progress: { page, pages } });
  };
}

// The counts of pages without text and the warnings ({page, reason}: pages left empty, a
// rebuilt file), added to a reply when there are any.
function withPageCounts(reply, result) {
  if (result.pagesWithoutText > 0) reply.pagesWithoutText = result.pagesWithoutText;
  if (result.pagesRecognised > 0) reply.pagesRecognised = result.pagesRecognised;
  if (result.warnings && result.warnings.length > 0) reply.warnings = result.warnings;
  return reply;
}

// The request's password, or undefined when it has none (absent or null).
function optionalPassword(request) {
  const value = request.password;
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "string") throw new RequestError("The request's password is not a string.");
  return value;
}

async function handle(request, extractor, send) {
  if (request === null || typeof request !== "object" || Array.isArray(request)) {
    throw new RequestError("The request is not a JSON object.");
  }
  // Taken off the request at once, so that nothing that reports on the request can show it.
  const password = optionalPassword(request);
  delete request.password;
  if (request.op === "preview") {
    const pdfPath = requirePath(request, "pdfPath");
    const options = extractOptions(request, send);
    const result = await extractor.extract(pdfPath, Object.assign(options, { password }));
    return withPageCounts({ ok: true, text: result.text, pages: result.pages }, result);
  }
  if (request.op === "convert") {
    const pdfPath = requirePath(request, "pdfPath");
    const outPath = requirePath(request, "outPath");
    const options = extractOptions(request, send);
    await checkOutput(outPath, pdfPath);
    const result = await extractor.extract(pdfPath, Object.assign(options, { password }));
    const bytes = await writeWhole(outPath, result.text);
    return withPageCounts({ ok: true, pages: result.pages, bytes, outPath }, result);
  }
  if (request.op === undefined) throw new RequestError("The request has no op.");
  throw new RequestError(`Unknown op: ${JSON.stringify(request.op)}.`);
}

async function answer(line, extractor, send) {
  let request;
  try {
    request = JSON.parse(line);
  } catch {
    return { ok: false, error: "The request is not valid JSON." };
  }
  try {
    return await handle(request, extractor, send);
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

// The reply to one request line: its text extracted by `extractor` (an Extractor), progress lines
// written with `send` meanwhile.
export function answerer(extractor, send) {
  return (line) => answer(line, extractor, send);
}
