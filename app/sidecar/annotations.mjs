// The text that a page's annotations draw (form fields' values, FreeText notes, stamps), put into
// the page's text content where it is drawn, so that layout.mjs reads it in its place.
//
// pdf.js gives it, with the patch in app/patches, as getTextContent({ annotations: true }): the
// items of each visible annotation's appearance on the page, each annotation's items after an
// item { type: "beginAnnotation", rect }; for a check box or radio button that is on and for a
// list box, that item's `value` holds the lines to show (the export value, the selected options'
// display texts) in place of its appearance's glyphs. Links, popups, password fields and hidden
// annotations give none.
//
// Works on plain objects like layout.mjs: a text content is { items, styles }, an item
// { str, transform, width, height, fontName, hasEOL, dir }.

// The page's text content with the text of its annotations merged in.
export async function withAnnotationText(page, content) {
  const drawn = await page.getTextContent({ annotations: true });
  if (drawn.items.length === 0) return content;
  return mergeAnnotationText(content, drawn);
}

const WHITESPACE = /\s+/g;

// An item's place along its line (flow) and across lines (cross), in page units.
function place(item) {
  const t = item.transform;
  const scale = Math.hypot(t[0], t[1]) || 1;
  const ux = t[0] / scale;
  const uy = t[1] / scale;
  const flow = t[4] * ux + t[5] * uy;
  return {
    ux,
    uy,
    flow,
    end: flow + (item.width || 0),
    cross: t[5] * ux - t[4] * uy,
    size: Math.hypot(t[2], t[3]) || item.height || 1,
  };
}

const hasText = (item) => typeof item.str === "string" && item.str.trim() !== "";

// Items for a field's value given as lines (a check box's export value, a list's selected
// options): one per line from the top of its box, in the size of text that fills a box of
// ordinary height.
function valueItems([x0, y0, x1, y1], lines) {
  const size = 0.8 * Math.min(Math.abs(y1 - y0), 12) || 8;
  const top = Math.max(y0, y1);
  return lines.map((str, i) => ({
    str,
    dir: "ltr",
    transform: [size, 0, 0, size, Math.min(x0, x1) + 0.2 * size, top - 1.2 * size * (i + 1)],
    width: 0.5 * size * str.length,
    height: size,
    fontName: "",
    hasEOL: i + 1 < lines.length,
  }));
}

// The annotations' items, one group per annotation: { rect, items }, groups without text left out.
function annotationGroups(drawn) {
  const groups = [];
  let group = null;
  for (const item of drawn.items) {
    if (item.type === "beginAnnotation") {
      const value = Array.isArray(item.value) ? item.value : [];
      const lines = value.filter((v) => typeof v === "string");
      group = { rect: item.rect, items: valueItems(item.rect, lines) };
      groups.push(group);
    } else if (group && typeof item.str === "string") {
      group.items.push(item);
    }
  }
  return groups.filter((g) => g.items.some(hasText));
}

// Does the page's own content already show this annotation's text inside its rectangle (a form
// field drawn by the page as well as by its appearance)?
function shownByPage(group, content) {
  const wanted = group.items
    .map((i) => i.str)
    .join("")
    .replace(WHITESPACE, "");
  const [x0, y0, x1, y1] = group.rect;
  const size = place(group.items.find(hasText)).size;
  const tol = 0.5 * size;
  let inside = "";
  for (const item of content.items) {
    if (typeof item.str !== "string") continue;
    const x = item.transform[4];
    const y = item.transform[5];
    if (x >= Math.min(x0, x1) - tol && x <= Math.max(x0, x1) + tol) {
      if (y >= Math.min(y0, y1) - tol && y <= Math.max(y0, y1) + tol) inside += item.str;
    }
  }
  return inside.replace(WHITESPACE, "").includes(wanted);
}

// Where a group goes among the page's items: after the nearest item to its left on the same line
// when there is one (a field after its label), else before the first item below it that it spans
// (the next line of its column), else at the end. Returned as the index to insert before.
function insertionPoint(group, items, places) {
  const first = place(group.items.find(hasText));
  let start = Infinity;
  let end = -Infinity;
  for (const item of group.items) {
    if (!hasText(item)) continue;
    const p = place(item);
    start = Math.min(start, p.flow);
    end = Math.max(end, p.end);
  }
  let left = -1;
  let leftEnd = -Infinity;
  let below = -1;
  for (let i = 0; i < items.length; i++) {
    const p = places[i];
    if (!p || p.ux * first.ux + p.uy * first.uy < 0.99) continue;
    const tol = 0.5 * Math.max(p.size, first.size);
    if (Math.abs(p.cross - first.cross) <= tol) {
      if (p.end <= first.flow + tol && p.end >= leftEnd) {
        left = i;
        leftEnd = p.end;
      }
    } else if (below < 0 && p.cross < first.cross - tol && p.flow < end && p.end > start) {
      below = i;
    }
  }
  if (left >= 0) return { at: left + 1, afterLineOf: left };
  if (below >= 0) return { at: below, afterLineOf: -1 };
  return { at: items.length, afterLineOf: -1 };
}

// `content` with the text of the annotations in `drawn` (getTextContent({ annotations: true }))
// added where each is drawn; an annotation whose text the page itself shows in its place is
// left out, so that text comes once.
export function mergeAnnotationText(content, drawn) {
  const items = content.items;
  const places = items.map((item) => (hasText(item) ? place(item) : null));
  const inserts = new Map(); // index to insert before -> [{ group, afterLineOf, key }]
  for (const group of annotationGroups(drawn)) {
    if (shownByPage(group, content)) continue;
    const point = insertionPoint(group, items, places);
    const first = place(group.items.find(hasText));
    const list = inserts.get(point.at) || [];
    list.push({ group, afterLineOf: point.afterLineOf, cross: first.cross, flow: first.flow });
    inserts.set(point.at, list);
  }
  if (inserts.size === 0) return content;
  const out = [];
  for (let i = 0; i <= items.length; i++) {
    const list = inserts.get(i);
    if (list) {
      // Several at one place: top to bottom, then along the line.
      list.sort((a, b) => b.cross - a.cross || a.flow - b.flow);
      for (const { group, afterLineOf } of list) {
        const groupItems = group.items.map((item) => ({ ...item }));
        const last = groupItems.length - 1;
        if (afterLineOf < 0) {
          groupItems[last].hasEOL = true; // lines of its own
        } else if (out[out.length - 1].hasEOL) {
          // On the line of the item before it: that item's line end now ends the group.
          out[out.length - 1] = { ...out[out.length - 1], hasEOL: false };
          groupItems[last].hasEOL = true;
        }
        out.push(...groupItems);
      }
    }
    if (i < items.length) out.push(items[i]);
  }
  return {
    items: out,
    styles: Object.assign({}, content.styles, drawn.styles),
    lang: content.lang,
  };
}
