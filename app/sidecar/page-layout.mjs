// The text of a page laid out as it is printed: each line of text where it stands on the page,
// the columns of a table lined up with spaces, blank lines for vertical gaps. Used in place of
// the reading order of layout.mjs when a request asks for "layout": true.
//
// Works on the same plain objects as layout.mjs: a page's content is { items, styles } as pdf.js
// getTextContent gives it (annotation text merged in), an item { str, transform, width, height,
// fontName, hasEOL, dir }.
//
// The grid: text in the page's main writing direction is cut into lines by baseline, and each
// line into chunks at the gaps that part words. A chunk's column is its distance from the
// page's leftmost text in typical character widths (the weighted median of the page's glyph
// advances). Chunks that start at the same place on several lines share one column, which is
// moved right as far as the longest text before it on any of those lines needs, so that a
// table's cells stay lined up under one another even where the font is wider than the grid.
// A word one space after the word before it (in its own font) follows it at one space instead,
// so that text set wider than the grid keeps its single spaces.
// Text in other directions (rotated labels, vertical writing) follows the grid's lines in
// reading order.
import { clean, pageLines } from "./layout.mjs";

// A vertical gap of this many line pitches or more gives blank lines, at most MAX_BLANK_LINES of
// them: enough to show a table's or a form's sections apart, not a page of empty lines.
const MAX_BLANK_LINES = 3;
// Where the grid ends: text further right (by a very narrow typical width, or a far-off
// coordinate) starts here, so that no line grows without bound.
const MAX_COLUMN = 1000;
// Runs that start within this many character widths of each other share a column.
const SAME_COLUMN_WIDTHS = 0.5;

// A gap up to this many of a chunk's own character widths is one space.
const ONE_SPACE = 1.5;

const SOFT_HYPHEN = /\u00ad/g;

// Characters, counting a surrogate pair as one.
function charCount(str) {
  let n = 0;
  for (let i = 0; i < str.length; i++) {
    const c = str.charCodeAt(i);
    if (c < 0xdc00 || c > 0xdfff) n++;
  }
  return n;
}

// The item's writing direction (unit vector along its baseline) and font size.
function direction(item) {
  const t = item.transform;
  const scale = Math.hypot(t[0], t[1]);
  if (!(scale > 0)) return null;
  return { ux: t[0] / scale, uy: t[1] / scale, size: Math.hypot(t[2], t[3]) || item.height || 1 };
}

const key = (d) => Math.round(d.ux * 100) + "," + Math.round(d.uy * 100);

// The page's text items split into runs along the main writing direction, in page units of
// that direction's frame (flow along the line, cross up the page), and the other items.
function runsOf(content) {
  const styles = content.styles || {};
  const found = [];
  const chars = new Map();
  let spacePending = false;
  for (const item of content.items) {
    if (typeof item.str !== "string") continue;
    const str = clean(item.str);
    if (str.trim() === "") {
      if (str !== "") spacePending = true;
      continue;
    }
    const style = styles[item.fontName];
    const dir = style && style.vertical ? null : direction(item);
    found.push({ item, str, dir, spaceBefore: spacePending });
    spacePending = false;
    if (dir) chars.set(key(dir), (chars.get(key(dir)) || 0) + str.length);
  }
  let main = null;
  let most = 0;
  for (const [k, n] of chars) {
    if (n > most) {
      most = n;
      main = k;
    }
  }
  const runs = [];
  const others = [];
  let frame = null;
  for (const f of found) {
    if (!f.dir || key(f.dir) !== main) {
      others.push(f.item);
      continue;
    }
    if (!frame) frame = f.dir;
    const t = f.item.transform;
    const flow = t[4] * frame.ux + t[5] * frame.uy;
    const str = f.str.includes("\u00ad") ? f.str.replace(SOFT_HYPHEN, "") : f.str;
    runs.push({
      str,
      chars: charCount(str),
      start: flow,
      end: flow + (f.item.width || 0),
      cross: t[5] * frame.ux - t[4] * frame.uy,
      size: f.dir.size,
      spaceBefore: f.spaceBefore,
    });
  }
  return { runs, others };
}

// The width of one character cell: the median advance per character over the page's runs,
// each run weighted by its characters; half the usual font size when no run has a width.
function typicalCharWidth(runs) {
  const widths = [];
  let total = 0;
  for (const run of runs) {
    const width = run.end - run.start;
    if (width > 0 && run.chars > 0) {
      widths.push([width / run.chars, run.chars]);
      total += run.chars;
    }
  }
  if (widths.length === 0) {
    const sizes = runs.map((r) => r.size).sort((a, b) => a - b);
    return 0.5 * (sizes[sizes.length >> 1] || 10);
  }
  widths.sort((a, b) => a[0] - b[0]);
  let seen = 0;
  for (const [width, n] of widths) {
    seen += n;
    if (seen * 2 >= total) return width;
  }
  return widths[widths.length - 1][0];
}

// Runs into lines, top of the page first: a run joins the line above when its baseline is
// within half a font size (the larger) of the baseline of that line's largest type, so that
// superscripts and subscripts stay on their line, and a formula's small pieces do not bridge two
// lines of text; the line's baseline is then that of its longest run. Each
// line's runs are joined into chunks, parted where a gap wider than a fifth of the font size
// (or a space item) parts two words.
function linesOf(runs) {
  const sorted = runs.slice().sort((a, b) => b.cross - a.cross || a.start - b.start);
  const lines = [];
  let line = null;
  for (const run of sorted) {
    if (!line || line.base - run.cross > 0.5 * Math.max(line.size, run.size)) {
      line = { base: run.cross, size: run.size, runs: [] };
      lines.push(line);
    }
    line.runs.push(run);
    if (run.size > line.size) {
      line.base = run.cross;
      line.size = run.size;
    }
  }
  for (const l of lines) {
    let main = l.runs[0];
    for (const run of l.runs) if (run.chars > main.chars) main = run;
    l.cross = main.cross;
    l.runs.sort((a, b) => a.start - b.start);
    l.chunks = [];
    let chunk = null;
    for (const run of l.runs) {
      const gap = chunk ? run.start - chunk.end : 0;
      if (!chunk || run.spaceBefore || gap > 0.2 * Math.min(chunk.size, run.size)) {
        chunk = { str: run.str, chars: run.chars, start: run.start, end: run.end, size: run.size };
        chunk.line = l;
        l.chunks.push(chunk);
      } else {
        chunk.str += run.str;
        chunk.chars += run.chars;
        chunk.end = Math.max(chunk.end, run.end);
      }
    }
    for (let i = 0; i + 1 < l.chunks.length; i++) {
      l.chunks[i].next = l.chunks[i + 1];
      l.chunks[i + 1].prev = l.chunks[i];
    }
  }
  return lines;
}

// The average advance of a chunk's characters; `cw` for a chunk without width.
function ownWidth(chunk, cw) {
  const width = chunk.end - chunk.start;
  return width > 0 && chunk.chars > 0 ? width / chunk.chars : cw;
}

// Gives every chunk its column. Chunks starting at one place share a column (never two chunks
// of one line); columns are settled left to right, each at its place on the grid or, when the
// text before it on one of its lines reaches further, one space after that text. A chunk that
// stands one space (in its line's own font) after the chunk before it follows that chunk at one
// space, in a column of its own: text in a font wider than the grid's cell (code in a
// monospaced font among proportional text) keeps its single spaces.
function placeColumns(lines, cw) {
  const chunks = [];
  for (const line of lines) chunks.push(...line.chunks);
  if (chunks.length === 0) return;
  chunks.sort((a, b) => a.start - b.start);
  const origin = chunks[0].start;
  const columns = [];
  let column = null;
  for (const chunk of chunks) {
    const prev = chunk.prev;
    const follows = prev && chunk.start - prev.end <= ONE_SPACE * ownWidth(prev, cw);
    if (
      follows ||
      !column ||
      column.follows ||
      chunk.start - column.start > SAME_COLUMN_WIDTHS * cw ||
      column.lines.has(chunk.line)
    ) {
      const at = follows ? 0 : Math.round((chunk.start - origin) / cw);
      column = {
        start: chunk.start,
        at: Math.min(Math.max(at, 0), MAX_COLUMN),
        need: 0,
        follows,
        chunks: [],
        lines: new Set(),
      };
      columns.push(column);
    }
    column.lines.add(chunk.line);
    column.chunks.push(chunk);
    chunk.column = column;
  }
  for (const c of columns) {
    c.col = Math.max(c.at, c.need);
    for (const chunk of c.chunks) {
      if (chunk.next) {
        const after = chunk.next.column;
        after.need = Math.max(after.need, c.col + chunk.chars + 1);
      }
    }
  }
}

// The blank lines to put before each line: the gap to the line above in line pitches (the
// median gap between neighbouring lines, the lower one of two), less one, up to MAX_BLANK_LINES.
function blankLinesBefore(lines) {
  const gaps = [];
  for (let i = 1; i < lines.length; i++) gaps.push(lines[i - 1].cross - lines[i].cross);
  const sorted = gaps.slice().sort((a, b) => a - b);
  const pitch = sorted[(sorted.length - 1) >> 1];
  return lines.map((line, i) => {
    if (i === 0 || !(pitch > 0)) return 0;
    return Math.min(MAX_BLANK_LINES, Math.max(0, Math.round(gaps[i - 1] / pitch) - 1));
  });
}

// A page's text as printed: its lines (without line ends; "" for a blank line), top first.
export function layoutLines(content) {
  const { runs, others } = runsOf(content);
  const lines = linesOf(runs);
  placeColumns(lines, typicalCharWidth(runs));
  const blanks = blankLinesBefore(lines);
  const out = [];
  lines.forEach((line, i) => {
    for (let b = 0; b < blanks[i]; b++) out.push("");
    let text = "";
    let used = 0; // characters so far, a surrogate pair counted once as in the columns
    for (const chunk of line.chunks) {
      if (chunk.column.col > used) {
        text += " ".repeat(chunk.column.col - used);
        used = chunk.column.col;
      }
      text += chunk.str;
      used += chunk.chars;
    }
    out.push(text.trimEnd());
  });
  if (others.length > 0) {
    for (const line of pageLines({ items: others, styles: content.styles })) out.push(line.text);
  }
  return out;
}

// A document's text laid out page by page, with the interface of layout.mjs's DocumentText:
// lines ended by "\n", pages separated by "\f". Words broken at line ends stay as printed.
export class LayoutText {
  constructor() {
    this.pages = [];
  }

  // Reads one page's pdf.js text content.
  addPage(content) {
    this.pages.push(layoutLines(content));
  }

  // Adds one page given as its lines ({ text }) from the top (recognised text).
  addLines(lines) {
    this.pages.push(lines.map((line) => line.text));
  }

  text() {
    return this.pages.map((lines) => lines.map((line) => line + "\n").join("")).join("\f");
  }
}
