/*
 * What was given but not added to the queue (a dropped text file, a folder that cannot be read, a
 * file a file manager named that is gone): one line under the output line that names each item
 * and why, until it is dismissed or the next such report replaces it.
 */
import { byId } from "./util.js";

const el = {
  box: byId("not-added"),
  text: byId("not-added-text"),
  dismiss: byId("not-added-dismiss"),
};

// `sentences`: one per item ("notes.txt is not a PDF"); nothing is shown for none.
export function showNotAdded(sentences) {
  const list = Array.isArray(sentences)
    ? sentences.filter((s) => typeof s === "string" && s !== "")
    : [];
  if (list.length === 0) {
    return;
  }
  el.text.textContent = "Not added: " + list.join("; ") + ".";
  el.text.title = el.text.textContent;
  el.box.classList.remove("hidden");
}

export function hideNotAdded() {
  el.box.classList.add("hidden");
  el.text.textContent = "";
}

export function start() {
  el.dismiss.addEventListener("click", hideNotAdded);
}
