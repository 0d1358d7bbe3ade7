/*
 * Small helpers the page's modules share: element lookup, file names, record checks, counts.
 */
export function byId(id) {
  return document.getElementById(id);
}

export function fileName(path) {
  return String(path).replace(/^.*[\\/]/, "");
}

export function isPdfPath(path) {
  return typeof path === "string" && path.toLowerCase().endsWith(".pdf");
}

export function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function plural(n, word) {
  return n + " " + word + (n === 1 ? "" : "s");
}

// Copies `keys` from a result onto an item; a key the result lacks is removed from the item.
export function copyFields(item, result, keys) {
  for (const key of keys) {
    if (result[key] == null) {
      delete item[key];
    } else {
      item[key] = result[key];
    }
  }
}

// Tab inside a modal `container` whose focusable `controls` are given in order: from the last
// control (or from outside) Tab goes to the first, Shift+Tab from the first goes to the last.
export function keepTabInside(event, container, controls) {
  if (controls.length === 0) {
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  const inside = container.contains(document.activeElement);
  if (event.shiftKey && (!inside || document.activeElement === first)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || document.activeElement === last)) {
    event.preventDefault();
    first.focus();
  }
}
