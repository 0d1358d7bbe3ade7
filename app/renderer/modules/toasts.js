/*
 * The toast: one short message at a time at the foot of the window, an error toast for
 * failures; each one hides TOAST_MS after it was shown.
 */
import { byId } from "./util.js";

const TOAST_MS = 2800;

const toast = byId("toast");
let toastTimer = null;

export function showToast(message, isError) {
  toast.textContent = message;
  toast.classList.toggle("error", isError === true);
  toast.classList.remove("hidden");
  if (toastTimer !== null) {
    clearTimeout(toastTimer);
  }
  toastTimer = setTimeout(() => {
    toastTimer = null;
    toast.classList.add("hidden");
  }, TOAST_MS);
}

// Native commands report failures as results; a call that is rejected anyway shows the
// rejection's text (or `fallback` when it carries none) in the error toast.
function rejectionText(err) {
  if (typeof err === "string") {
    return err;
  }
  return err && typeof err.message === "string" ? err.message : "";
}

export function showRejection(err, fallback) {
  showToast(rejectionText(err) || fallback, true);
}
