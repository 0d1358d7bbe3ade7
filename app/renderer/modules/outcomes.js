/*
 * What a queue item's outcome looks like and says: its badge word and class, the warnings of a
 * file converted with them, and the figures beside it in words ("1 page", "10.4 kB"). Messages
 * are shown with the file's name in place of its full path.
 */
import { fileName, isRecord } from "./util.js";

// Outcome -> badge word and class. An item converted with warnings (pages that could not be
// read, a damaged file rebuilt, pages without text) is "warnings", not "done".
const LOOKS = {
  ready: { word: "ready", badge: "" },
  running: { word: "running", badge: "run" },
  done: { word: "done", badge: "ok" },
  warnings: { word: "done with warnings", badge: "warn" },
  skipped: { word: "skipped", badge: "skip" },
  cancelled: { word: "cancelled", badge: "off" },
  failed: { word: "failed", badge: "err" },
};

// The item's outcome, one of the keys of LOOKS, or null for a status the page does not know.
export function outcomeOf(item) {
  switch (item.status) {
    case "done":
      return warningsText(item) !== "" ? "warnings" : "done";
    case "error":
      return "failed";
    case "ready":
    case "running":
    case "skipped":
    case "cancelled":
      return item.status;
    default:
      return null;
  }
}

// { word, badge } for the item's badge; a status the page does not know is shown as it is.
export function outcomeLook(item) {
  const outcome = outcomeOf(item);
  return outcome === null ? { word: String(item.status), badge: "" } : LOOKS[outcome];
}

// A count with its thousands set apart by a narrow space: "1 020".
export function countText(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, "\u202f");
}

// "1 page", "12 pages".
export function pagesText(n) {
  return countText(n) + (Number(n) === 1 ? " page" : " pages");
}

// "1 byte", "512 bytes", "10.4 kB", "1.4 MB": decimal units, one decimal from a kilobyte up.
export function sizeText(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) {
    return String(bytes);
  }
  if (n < 1000) {
    return n + (n === 1 ? " byte" : " bytes");
  }
  const units = ["kB", "MB", "GB", "TB"];
  let value = n / 1000;
  let unit = 0;
  while (value >= 999.95 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return value.toFixed(1) + " " + units[unit];
}

// "2 of 2 pages have no text — scanned?" for an item with pages that are pictures whose text
// was not recognised; "" otherwise.
export function noTextText(item) {
  const without = Number(item.pagesWithoutText) || 0;
  const unread = without - (Number(item.pagesRecognised) || 0);
  if (unread <= 0) {
    return "";
  }
  const of = item.pages != null ? " of " + item.pages : "";
  const noun = (item.pages != null ? Number(item.pages) : without) === 1 ? " page" : " pages";
  return without + of + noun + (without === 1 ? " has" : " have") + " no text — scanned?";
}

// Pages named one by one at most; the rest are counted.
const PAGES_NAMED = 5;

// "3, 16 and 20"; "3, 4, 5, 6, 7 and 12 more".
function pageList(pages) {
  if (pages.length > PAGES_NAMED) {
    return (
      pages.slice(0, PAGES_NAMED).join(", ") + " and " + (pages.length - PAGES_NAMED) + " more"
    );
  }
  return pages.length === 1
    ? String(pages[0])
    : pages.slice(0, -1).join(", ") + " and " + pages.at(-1);
}

// The warnings of a converted item in words, joined by " · ": the pages that could not be read
// ("Page 16 could not be read", as the host says it, or "Pages 3, 16 and 20 could not be read"),
// the file's own warnings ("The file looks cut off: the text may be incomplete") and its pages
// without text; "" when it has none.
export function warningsText(item) {
  const warnings = Array.isArray(item.warnings) ? item.warnings.filter(isRecord) : [];
  const ofPages = warnings.filter((w) => Number.isInteger(w.page) && typeof w.reason === "string");
  const parts = [];
  if (ofPages.length === 1) {
    parts.push(ofPages[0].reason);
  } else if (ofPages.length > 1) {
    parts.push("Pages " + pageList(ofPages.map((w) => w.page)) + " could not be read");
  }
  for (const w of warnings) {
    if (w.page == null && typeof w.reason === "string") {
      parts.push(w.reason);
    }
  }
  const noText = noTextText(item);
  if (noText) {
    parts.push(noText);
  }
  return parts.join(" · ");
}

// `text` with the item's full PDF and output paths replaced by their file names.
export function plainMessage(item, text) {
  let plain = String(text);
  for (const path of [item.path, item.outPath]) {
    if (typeof path === "string" && path !== "") {
      plain = plain.split(path).join(fileName(path));
    }
  }
  return plain;
}

// The item's message in plain words: its error, or its warnings; "" when it has none.
export function messageText(item) {
  if (item.error) {
    return plainMessage(item, item.error);
  }
  return item.status === "done" ? plainMessage(item, warningsText(item)) : "";
}
