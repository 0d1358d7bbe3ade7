// Quillmere PDF host: tells the pages that are pictures of text (scans) from pages with a text
// layer.
//
// A page counts as "without text" when its text layer holds fewer than MIN_TEXT_CHARACTERS
// characters other than white space, and images cover at least MIN_IMAGE_COVER of its area. So
// a scan with a page number typeset over it counts, a blank page or a page of drawings does not.

export const MIN_TEXT_CHARACTERS = 20;
export const MIN_IMAGE_COVER = 0.5;

// The characters other than white space in one page's pdf.js text content, counted up to
// `limit` (a page of text need not be counted to its end).
export function visibleCharacters(content, limit = Infinity) {
  let count = 0;
  for (const item of content.items) {
    if (typeof item.str !== "string") continue;
    count += item.str.length - (item.str.match(/\s/g) || []).length;
    if (count >= limit) return count;
  }
  return count;
}

function multiply(m, n) {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

// The share of the page's area (0 … 1) that its images cover, from the page's pdf.js operator
// list. An image fills the unit square of the transformation in force when it is painted; the
// areas are added up (a scan may come in strips), so overlapping images count twice, and the
// sum is capped at 1. `view` is the page's [x0, y0, x1, y1].
export function imageCover(operatorList, OPS, view) {
  const pageArea = Math.abs((view[2] - view[0]) * (view[3] - view[1]));
  if (!(pageArea > 0)) return 0;
  const images = new Set([
    OPS.paintImageXObject,
    OPS.paintInlineImageXObject,
    OPS.paintImageMaskXObject,
  ]);
  const stack = [];
  let ctm = [1, 0, 0, 1, 0, 0];
  let covered = 0;
  const { fnArray, argsArray } = operatorList;
  for (let i = 0; i < fnArray.length; i++) {
    const fn = fnArray[i];
    const args = argsArray[i];
    if (fn === OPS.save) {
      stack.push(ctm);
    } else if (fn === OPS.restore) {
      ctm = stack.pop() || ctm;
    } else if (fn === OPS.transform) {
      ctm = multiply(ctm, args);
    } else if (fn === OPS.paintFormXObjectBegin) {
      stack.push(ctm);
      if (Array.isArray(args[0]) || ArrayBuffer.isView(args[0])) ctm = multiply(ctm, args[0]);
    } else if (fn === OPS.paintFormXObjectEnd) {
      ctm = stack.pop() || ctm;
    } else if (images.has(fn)) {
      covered += Math.abs(ctm[0] * ctm[3] - ctm[1] * ctm[2]);
    }
  }
  return Math.min(1, covered / pageArea);
}

// Whether a page with `characters` visible characters and images covering `cover` of it is a
// page without text.
export function lacksText(characters, cover) {
  return characters < MIN_TEXT_CHARACTERS && cover >= MIN_IMAGE_COVER;
}
