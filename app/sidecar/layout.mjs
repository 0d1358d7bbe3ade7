// Text assembly of the PDF host: pdf.js text items into lines in reading order, and a
// document's pages into text with the words that the typesetter broke at line ends made whole.
//
// Works on plain objects, so it can be tested without PDFs: a page's content is
// { items, styles } as pdf.js getTextContent gives it, an item { str, transform, width,
// height, fontName, hasEOL, dir }, and styles[fontName].vertical marks vertical writing.
//
// Reading order: lines are built in content order; a line that two columns share (columns
// drawn interleaved) is cut at the gutter; lines that continue one another form blocks, and
// blocks keep their content order unless the geometry says otherwise (a block above another
// that it overlaps comes first, and so does a block left of another beside it).
//
// Hyphenation: decided when the whole document has been read, from the words it uses
// elsewhere. Only the lines are kept until then; the words that the decisions ask about are
// counted in one pass at the end.
//
// Keep the syntax to what Node 14 parses: the host imports this before its version check.

const CONTROL_WHITESPACE = /[\t\n\v\f\r\u0085\u2028\u2029]/g;
const OTHER_CONTROLS = /[\u0000-\u0008\u000e-\u001f\u007f]/g;
// Latin ligatures (ﬀ ﬁ ﬂ ﬃ ﬄ ﬆ); pdf.js normally replaces them already.
const LIGATURES = /[\ufb00-\ufb04\ufb06]/g;

// A gutter is confirmed by this many lines that it parts, each with this much text (in
// ems) on both sides; narrower gaps inside a line are word or table-cell gaps.
const GUTTER_LINES = 3;
const COLUMN_MIN_EMS = 8;
const GUTTER_MIN_EMS = 1;
// Blocks are ordered by geometry only up to this many per page; beyond that (plots with
// thousands of labels) the content order stands.
const MAX_ORDERED_BLOCKS = 1500;

const NEEDS_CLEANING = /[\u0000-\u001f\u007f\u0085\u2028\u2029\ufb00-\ufb06]/;

// An item's text with control characters made spaces (or dropped) and Latin ligatures split.
export function clean(str) {
  if (!NEEDS_CLEANING.test(str)) return str;
  return str
    .replace(CONTROL_WHITESPACE, " ")
    .replace(OTHER_CONTROLS, "")
    .replace(LIGATURES, (c) => c.normalize("NFKC"));
}

// Position of an item along its writing direction (flow) and across it (cross), in page
// units. Horizontal text flows along the transform's x axis; vertical text down its y axis.
function geometry(item, vertical) {
  const t = item.transform;
  let ux;
  let uy;
  let size;
  let extent;
  if (vertical) {
    const scale = Math.hypot(t[2], t[3]) || 1;
    ux = -t[2] / scale;
    uy = -t[3] / scale;
    size = Math.hypot(t[0], t[1]);
    extent = item.height;
  } else {
    const scale = Math.hypot(t[0], t[1]) || 1;
    ux = t[0] / scale;
    uy = t[1] / scale;
    size = Math.hypot(t[2], t[3]);
    extent = item.width;
  }
  const flow = t[4] * ux + t[5] * uy;
  const cross = t[5] * ux - t[4] * uy;
  return {
    ux: ux,
    uy: uy,
    vertical: vertical,
    size: size || item.height || 1,
    start: flow,
    end: flow + (extent || 0),
    cross: cross,
    str: "",
    spaceBefore: false,
    rtl: item.dir === "rtl",
  };
}

function sameDirection(a, b) {
  return a.vertical === b.vertical && a.ux * b.ux + a.uy * b.uy >= 0.99;
}

// Same writing direction and a baseline moved by less than half a line: the same line.
function sameLine(prev, cur) {
  if (!sameDirection(prev, cur)) return false;
  return Math.abs(cur.cross - prev.cross) <= 0.5 * Math.max(prev.size, cur.size);
}

// A gap wider than a fifth of the font size, or a jump back over the previous run, parts
// two words.
function gapIsSpace(prev, cur) {
  const gap = cur.start - prev.end;
  const size = Math.min(prev.size, cur.size);
  return gap > 0.2 * size || cur.start < prev.start - 0.5 * size;
}

// Runs of text in content order, grouped into lines by baseline and pdf.js's line ends.
function contentLines(content) {
  const lines = [];
  let runs = null;
  let prev = null;
  let breakPending = false;
  let spacePending = false;
  const styles = content.styles || {};
  for (const item of content.items) {
    if (typeof item.str !== "string") continue; // marked-content markers
    const str = clean(item.str);
    if (str.trim() === "") {
      if (str !== "") spacePending = true;
    } else {
      const style = styles[item.fontName];
      const run = geometry(item, Boolean(style && style.vertical));
      run.str = str;
      run.spaceBefore = spacePending;
      if (!prev || breakPending || !sameLine(prev, run)) {
        runs = [];
        lines.push(runs);
      }
      runs.push(run);
      prev = run;
      breakPending = false;
      spacePending = false;
    }
    if (item.hasEOL) breakPending = true;
  }
  return lines;
}

// ---- Columns drawn interleaved ---------------------------------------------------------------

// The text extent of runs[from..to).
function extentOf(runs, from, to) {
  let start = Infinity;
  let end = -Infinity;
  for (let i = from; i < to; i++) {
    start = Math.min(start, runs[i].start);
    end = Math.max(end, runs[i].end);
  }
  return end - start;
}

// Gutters: flow intervals left blank by several lines that have a column's worth of text on
// both sides. Returned as [lo, hi] intervals, the blank strip all those lines share.
function findGutters(lines) {
  const gaps = [];
  for (const runs of lines) {
    if (runs.length < 2 || runs[0].vertical) continue;
    const cuts = [0];
    for (let i = 1; i < runs.length; i++) {
      const size = Math.min(runs[i - 1].size, runs[i].size);
      if (runs[i].start - runs[i - 1].end >= GUTTER_MIN_EMS * size) cuts.push(i);
    }
    cuts.push(runs.length);
    for (let k = 1; k + 1 < cuts.length; k++) {
      const i = cuts[k];
      const size = Math.min(runs[i - 1].size, runs[i].size);
      const left = extentOf(runs, cuts[k - 1], i);
      const right = extentOf(runs, i, cuts[k + 1]);
      if (left >= COLUMN_MIN_EMS * size && right >= COLUMN_MIN_EMS * size) {
        gaps.push({ lo: runs[i - 1].end, hi: runs[i].start, ux: runs[i].ux, uy: runs[i].uy });
      }
    }
  }
  gaps.sort((a, b) => a.lo - b.lo);
  const clusters = [];
  for (const gap of gaps) {
    const c = clusters.find(
      (k) =>
        k.ux * gap.ux + k.uy * gap.uy >= 0.99 && Math.max(k.lo, gap.lo) < Math.min(k.hi, gap.hi),
    );
    if (c) {
      c.lo = Math.max(c.lo, gap.lo);
      c.hi = Math.min(c.hi, gap.hi);
      c.count++;
    } else {
      clusters.push({ lo: gap.lo, hi: gap.hi, ux: gap.ux, uy: gap.uy, count: 1 });
    }
  }
  return clusters.filter((c) => c.count >= GUTTER_LINES);
}

// Cuts every line at a gap that spans a gutter, so that two columns never share a line.
function splitAtGutters(lines, gutters) {
  const out = [];
  for (const runs of lines) {
    let piece = [runs[0]];
    for (let i = 1; i < runs.length; i++) {
      const a = runs[i - 1];
      const b = runs[i];
      const tol = 0.5 * Math.min(a.size, b.size);
      const spans = gutters.some(
        (g) =>
          g.ux * b.ux + g.uy * b.uy >= 0.99 &&
          !b.vertical &&
          a.end <= g.lo + tol &&
          b.start >= g.hi - tol &&
          b.start - a.end >= GUTTER_MIN_EMS * Math.min(a.size, b.size),
      );
      if (spans) {
        out.push(piece);
        piece = [];
      }
      piece.push(b);
    }
    out.push(piece);
  }
  return out;
}

// ---- Lines and blocks ------------------------------------------------------------------------

function makeLine(runs, index) {
  let text = "";
  let main = runs[0];
  let start = Infinity;
  let end = -Infinity;
  for (let i = 0; i < runs.length; i++) {
    const run = runs[i];
    if (i > 0 && (run.spaceBefore || gapIsSpace(runs[i - 1], run))) {
      if (!/\s$/.test(text) && !/^\s/.test(run.str)) text += " ";
    }
    text += run.str;
    if (run.str.length > main.str.length) main = run;
    start = Math.min(start, run.start);
    end = Math.max(end, run.end);
  }
  return {
    text: text.trim(),
    index: index,
    start: start,
    end: end,
    cross: main.cross,
    size: main.size,
    ux: main.ux,
    uy: main.uy,
    vertical: main.vertical,
    rtl: main.rtl,
    chars: text.length,
    full: true,
  };
}

// Does `line` continue `last` (the next line of the same paragraph or column)?
function continues(last, line) {
  if (last.vertical || line.vertical || !sameDirection(last, line)) return false;
  const size = Math.max(last.size, line.size);
  if (Math.min(last.size, line.size) * 1.3 < size) return false;
  const drop = last.cross - line.cross;
  if (drop < 0.5 * size || drop > 2.2 * size) return false;
  return Math.min(last.end, line.end) > Math.max(last.start, line.start);
}

// Lines in content order into blocks: each line joins the block of the line before it when
// it continues that line, else starts a block. On a page with interleaved columns a line may
// join any recent block whose last line it continues, so that each column becomes one block;
// elsewhere that would take a table's cells of two-line rows apart, column by column.
function buildBlocks(lines, interleaved) {
  const blocks = [];
  const reach = interleaved ? 16 : 1;
  for (const line of lines) {
    let best = null;
    let bestDrop = Infinity;
    for (let k = blocks.length - 1; k >= 0 && k >= blocks.length - reach; k--) {
      const last = blocks[k].lines[blocks[k].lines.length - 1];
      if (continues(last, line) && last.cross - line.cross < bestDrop) {
        best = blocks[k];
        bestDrop = last.cross - line.cross;
      }
    }
    if (best) {
      best.lines.push(line);
      // Most recently extended last, so the search above finds it first.
      blocks.splice(blocks.indexOf(best), 1);
      blocks.push(best);
    } else {
      blocks.push({ lines: [line], index: line.index });
    }
  }
  blocks.sort((a, b) => a.index - b.index);
  for (const block of blocks) {
    let start = Infinity;
    let end = -Infinity;
    let top = -Infinity;
    let bottom = Infinity;
    for (const line of block.lines) {
      start = Math.min(start, line.start);
      end = Math.max(end, line.end);
      top = Math.max(top, line.cross + 0.75 * line.size);
      bottom = Math.min(bottom, line.cross - 0.25 * line.size);
    }
    Object.assign(block, { start: start, end: end, top: top, bottom: bottom });
    block.first = block.lines[0];
    // A line that stops well short of its block's right edge was not broken for lack of room.
    const slack = Math.max(3 * block.first.size, 0.12 * (end - start));
    for (const line of block.lines) line.full = block.lines.length === 1 || line.end >= end - slack;
  }
  return blocks;
}

// The writing direction with the most characters, among horizontal lines.
function dominantDirection(lines) {
  const counts = new Map();
  let best = null;
  for (const line of lines) {
    if (line.vertical) continue;
    const key = Math.round(line.ux * 100) + "," + Math.round(line.uy * 100);
    const entry = counts.get(key) || { ux: line.ux, uy: line.uy, vertical: false, chars: 0 };
    entry.chars += line.chars;
    counts.set(key, entry);
    if (!best || entry.chars > best.chars) best = entry;
  }
  return best;
}

// Must block a be read before block b?
function precedes(a, b, leftToRight) {
  const tol = 0.2 * Math.min(a.first.size, b.first.size);
  const across = Math.min(a.end, b.end) - Math.max(a.start, b.start);
  if (across > 0 && a.bottom >= b.top - tol) return true; // a above b, overlapping
  const beside = Math.min(a.top, b.top) - Math.max(a.bottom, b.bottom);
  if (beside > tol) {
    if (leftToRight) return a.end <= b.start + tol;
    return b.end <= a.start + tol;
  }
  return false;
}

// Blocks in content order, moved only where the geometry requires: a topological order of
// the precedence above that always takes the earliest block in content order that is free.
function orderBlocks(blocks, lines) {
  if (blocks.length < 2 || blocks.length > MAX_ORDERED_BLOCKS) return blocks;
  const dir = dominantDirection(lines);
  if (!dir) return blocks;
  let rtlChars = 0;
  let chars = 0;
  for (const line of lines) {
    chars += line.chars;
    if (line.rtl) rtlChars += line.chars;
  }
  const leftToRight = rtlChars * 2 < chars;
  const ordered = blocks.filter((b) => sameDirection(b.first, dir));
  const n = ordered.length;
  const before = ordered.map(() => []);
  const pending = new Array(n).fill(0);
  for (let i = 0; i < n; i++) {
    for (let j = 0; j < n; j++) {
      if (i !== j && precedes(ordered[i], ordered[j], leftToRight)) {
        before[i].push(j);
        pending[j]++;
      }
    }
  }
  const done = new Array(n).fill(false);
  const result = [];
  for (let taken = 0; taken < n; taken++) {
    let pick = -1;
    for (let i = 0; i < n; i++) {
      if (!done[i] && pending[i] === 0) {
        pick = i;
        break;
      }
    }
    if (pick < 0) pick = done.indexOf(false); // a cycle: fall back to content order
    done[pick] = true;
    result.push(ordered[pick]);
    for (const j of before[pick]) pending[j]--;
  }
  // Blocks in other directions keep their place in content order among the rest.
  const out = [];
  let r = 0;
  for (const block of blocks) {
    out.push(sameDirection(block.first, dir) ? result[r++] : block);
  }
  return out;
}

// A page's lines in reading order: [{ text, full }], text without line end, none empty.
export function pageLines(content) {
  const runs = contentLines(content);
  const gutters = findGutters(runs);
  const lines = (gutters.length > 0 ? splitAtGutters(runs, gutters) : runs)
    .map(makeLine)
    .filter((line) => line.text !== "");
  const blocks = orderBlocks(buildBlocks(lines, gutters.length > 0), lines);
  const out = [];
  for (const block of blocks) {
    for (const line of block.lines) out.push({ text: line.text, full: line.full });
  }
  return out;
}

// ---- Hyphenation ------------------------------------------------------------------------------

const SOFT_HYPHEN = "\u00ad";
// A word that ends a line with a hyphen (or soft hyphen) right after a letter.
const BROKEN_END = /[\p{L}\p{M}][-\u2010\u00ad]$/u;
const LEAD = /^[^\p{L}\p{N}-]*/u;
// The word that starts a line, compounds included ("of-the-art" after "state-").
const LEADING_WORD = /^[\p{L}\p{M}]+(?:[-\u2010][\p{L}\p{M}]+)*/u;

function lastToken(text) {
  return text.slice(text.lastIndexOf(" ") + 1);
}

function firstToken(text) {
  const space = text.indexOf(" ");
  return space < 0 ? text : text.slice(0, space);
}

// Could this line end in a word that continues on the next line?
function brokenAtEnd(text) {
  const token = lastToken(text);
  return BROKEN_END.test(token) && !/--$/.test(token);
}

// A token as a word: lower case, without punctuation or soft hyphens at either end.
function wordKey(token) {
  let from = 0;
  let to = token.length;
  while (from < to && !isWordChar(token, from)) from++;
  while (to > from && !isWordChar(token, to - 1)) to--;
  const word = token.slice(from, to).toLowerCase();
  return word.includes(SOFT_HYPHEN) ? word.replaceAll(SOFT_HYPHEN, "") : word;
}

function isWordChar(text, i) {
  const c = text.charCodeAt(i);
  if (c < 0x80) return (c >= 0x30 && c <= 0x39) || ((c | 0x20) >= 0x61 && (c | 0x20) <= 0x7a);
  return /[\p{L}\p{N}]/u.test(text[i]) || (c >= 0xd800 && c <= 0xdfff);
}

// Letters, all of them capitals.
function inCapitals(text) {
  return /\p{Lu}/u.test(text) && !/\p{Ll}/u.test(text);
}

// A line's last word and the next line's first, when they may be one word broken at the line
// end: { token, head, word, soft, stem, capitals }, else null. A word broken before a lower-case
// letter may be one; so may a word set in capitals on both sides of the break ("LI-" "CENSE").
function brokenWord(line, next) {
  if (!brokenAtEnd(line.text)) return null;
  const token = lastToken(line.text);
  const head = firstToken(next.text);
  const word = (LEADING_WORD.exec(head) || [""])[0];
  if (word === "") return null;
  const soft = token[token.length - 1] === SOFT_HYPHEN;
  const stem = token.slice(LEAD.exec(token)[0].length, -1);
  const capitals = !soft && !/^\p{Ll}/u.test(word) && inCapitals(word) && inCapitals(stem);
  if (!soft && !capitals && !/^\p{Ll}/u.test(word)) return null;
  return { token: token, head: head, word: word, soft: soft, stem: stem, capitals: capitals };
}

export class DocumentText {
  constructor() {
    this.pages = [];
    // How often the document uses the words that the decisions ask about.
    this.words = new Map();
  }

  // Reads one page's pdf.js text content.
  addPage(content) {
    this.addLines(pageLines(content));
  }

  // Adds one page given as its lines ({ text, full }) in reading order.
  addLines(lines) {
    this.pages.push(lines);
  }

  // Calls fn(line, next) for each pair of neighbouring non-empty lines, across pages too.
  eachPair(fn) {
    let prev = null;
    for (const lines of this.pages) {
      for (const line of lines) {
        if (prev) fn(prev, line);
        if (line.text !== "") prev = line;
      }
    }
  }

  // Counts, over the whole document, the words that the line-end decisions ask about: each
  // broken word whole and hyphenated, and its halves. The halves of a broken word do not
  // count as words of their own.
  countWords() {
    const wanted = new Set();
    this.eachPair((line, next) => {
      const broken = brokenWord(line, next);
      if (!broken || broken.soft) return;
      const stem = broken.stem.toLowerCase();
      const word = broken.word.toLowerCase();
      wanted
        .add(stem + word)
        .add(stem + "-" + word)
        .add(word);
      wanted.add(stem.slice(stem.lastIndexOf("-") + 1));
    });
    if (wanted.size === 0) return;
    // Most tokens are ruled out by their first letter without being made into words.
    const initials = new Set();
    for (const key of wanted) initials.add(key.charCodeAt(0));
    let previousBroken = false;
    for (const lines of this.pages) {
      for (const line of lines) {
        const text = line.text;
        const broken = brokenAtEnd(text);
        const end = broken ? Math.max(text.lastIndexOf(" "), 0) : text.length;
        let at = previousBroken ? text.indexOf(" ") + 1 || text.length : 0;
        while (at < end) {
          let stop = text.indexOf(" ", at);
          if (stop < 0 || stop > end) stop = end;
          let first = at;
          while (first < stop && !isWordChar(text, first)) first++;
          const c = text.charCodeAt(first);
          if (first < stop && initials.has(c >= 0x41 && c <= 0x5a ? c | 0x20 : c)) {
            this.countWord(wordKey(text.slice(at, stop)), wanted);
          } else if (c >= 0x80) {
            this.countWord(wordKey(text.slice(at, stop)), wanted);
          }
          at = stop + 1;
        }
        if (text !== "") previousBroken = broken;
      }
    }
  }

  countWord(key, wanted) {
    if (wanted.has(key)) this.words.set(key, (this.words.get(key) || 0) + 1);
  }

  seen(key) {
    return this.words.get(key.toLowerCase()) || 0;
  }

  // Does the hyphen that ends `line` (before `word` on the next line) belong to the text? Words
  // in capitals go by the same rules, except the one that tells an abbreviation by its case.
  keepsHyphen({ stem, word, capitals }, line) {
    if (stem.startsWith("-")) return true; // an option such as --block-size
    if (/\d/.test(stem) || /\d/.test(word)) return true;
    const whole = this.seen(stem + word);
    const hyphenated = this.seen(stem + "-" + word);
    if (hyphenated !== whole) return hyphenated > whole;
    // Typesetters break a compound at its own hyphens.
    if (stem.includes("-") || /[-\u2010]/.test(word)) return true;
    if (!line.full) return true; // the line had room for more: not a break for lack of room
    const part = stem.slice(stem.lastIndexOf("-") + 1);
    if (part.length < 2) return true; // typesetters leave two letters or more: e-mail, X-ray
    if (capitals) {
      if (word.length < 2) return true; // a name's letter: USB-C, PLAN-B
    } else if (part === part.toUpperCase()) {
      return true; // UTF-8, ISO-Latin
    }
    return part.length >= 3 && word.length >= 3 && this.seen(part) > 0 && this.seen(word) > 0;
  }

  // Joins the first word of `next` onto `line` when it continues the word that ends `line`.
  mend(line, next) {
    const broken = brokenWord(line, next);
    if (!broken) return;
    const { token, head } = broken;
    const keep = !broken.soft && this.keepsHyphen(broken, line);
    const joined = token.slice(0, keep ? undefined : -1) + head;
    line.text = line.text.slice(0, line.text.length - token.length) + joined;
    next.text = next.text.slice(head.length).trimStart();
  }

  // The document's text: lines ended by "\n", pages separated by "\f".
  text() {
    this.countWords();
    this.eachPair((line, next) => this.mend(line, next));
    return this.pages
      .map((lines) =>
        lines
          .map((line) => line.text.replaceAll(SOFT_HYPHEN, ""))
          .filter((text) => text !== "")
          .map((text) => text + "\n")
          .join(""),
      )
      .join("\f");
  }
}

// One page's text on its own, each line ended by "\n".
export function pageText(content) {
  const doc = new DocumentText();
  doc.addPage(content);
  return doc.text();
}
