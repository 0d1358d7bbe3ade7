/*
 * Settings: the page's copy of the settings record, the settings sheet (toggles, what to do with
 * text files already there, transparency, version), the output folder line and the Output…
 * picker. Every change is saved by the native side, whose answer (or "settings:changed") is what
 * the controls then show.
 */
import { api } from "./api.js";
import { showRejection, showToast } from "./toasts.js";
import { byId, isRecord, keepTabInside } from "./util.js";

const el = {
  settingsBtn: byId("btn-settings"),
  overlay: byId("settings-overlay"),
  settingsClose: byId("settings-close"),
  aot: byId("setting-aot"),
  minimised: byId("setting-minimised"),
  openDone: byId("setting-open-done"),
  ocr: byId("setting-ocr"),
  subfolders: byId("setting-subfolders"),
  existing: byId("setting-existing"),
  layout: byId("setting-layout"),
  opacity: byId("setting-opacity"),
  opacityOut: byId("setting-opacity-out"),
  settingsMeta: byId("settings-meta"),
  hint: byId("hint"),
  outLabel: byId("out-label"),
  pickOut: byId("btn-pick-out"),
};

// Working state: in memory only, lost when the page reloads.
let settings = {
  opacity: 0.94,
  alwaysOnTop: true,
  startMinimised: false,
  outDir: "",
  openWhenDone: false,
  ocr: false,
  includeSubfolders: false,
  existingOutputs: "replace",
  layout: false,
};

// The choices of "When a text file already exists"; any other stored value reads as the first.
const EXISTING_OUTPUTS = ["replace", "keep-both", "skip"];

function existingOutputs(value) {
  return EXISTING_OUTPUTS.includes(value) ? value : EXISTING_OUTPUTS[0];
}

// The output folder of the next batch ("" for the default).
export function outDir() {
  return settings.outDir;
}

// A batch has chosen and remembered its output folder.
export function setOutDir(dir) {
  settings.outDir = dir;
  updateOutLabel();
}

export function showVersion(version) {
  el.settingsMeta.textContent = "Quillmere v" + version;
}

// ---- transparency -------------------------------------------------------------------------

function toNumber(value, fallback) {
  let n = NaN;
  if (typeof value === "number") {
    n = value;
  } else if (typeof value === "string" && value.trim() !== "") {
    n = Number(value);
  }
  return Number.isFinite(n) ? n : fallback;
}

function clamp(n, lo, hi) {
  return Math.min(hi, Math.max(lo, n));
}

// Drops binary noise such as 6.499999999999995 for (1 - 0.935) * 100.
function snap(n) {
  return Math.round(n * 1e9) / 1e9;
}

function percentFromOpacity(opacity) {
  let n = toNumber(opacity, 0.94);
  if (n === 0) {
    n = 0.94;
  }
  n = clamp(n, 0.35, 1);
  return Math.floor(snap((1 - n) * 100) + 0.5);
}

function opacityFromPercent(percent) {
  const n = toNumber(percent, 0);
  return snap(clamp(1 - n / 100, 0.35, 1));
}

function showOpacity(percent) {
  el.opacity.value = String(percent);
  el.opacityOut.textContent = percent + "%";
}

// ---- the record ---------------------------------------------------------------------------

function updateOutLabel() {
  el.outLabel.textContent = settings.outDir
    ? "Output: " + settings.outDir
    : "Output: Documents/Quillmere (default)";
}

// Merges a settings record (or part of one) into the page's copy and shows it.
export function applySettings(received) {
  const record = isRecord(received) ? received : {};
  Object.assign(settings, record);
  el.aot.checked = !!settings.alwaysOnTop;
  el.minimised.checked = !!settings.startMinimised;
  el.openDone.checked = !!settings.openWhenDone;
  el.ocr.checked = settings.ocr === true;
  el.subfolders.checked = settings.includeSubfolders === true;
  el.existing.value = existingOutputs(settings.existingOutputs);
  el.layout.checked = settings.layout === true;
  el.hint.textContent =
    settings.ocr === true
      ? "Drop PDFs or a folder here. Scanned pages are recognised (OCR)."
      : "Drop PDFs or a folder here. Text-layer extraction only - no OCR.";
  // A record without `opacity` leaves the slider where it is (it may be mid-drag).
  if (Object.prototype.hasOwnProperty.call(record, "opacity")) {
    showOpacity(percentFromOpacity(settings.opacity));
  }
  updateOutLabel();
}

function sendSetting(partial) {
  api.setSettings(partial).then(applySettings, (err) => {
    // Nothing was stored: put the controls back to the page's copy.
    applySettings({ opacity: settings.opacity });
    showRejection(err, "Could not save settings");
  });
}

function bindToggle(input, key) {
  input.addEventListener("change", () => {
    sendSetting({ [key]: input.checked });
  });
}

async function pickOutput() {
  let record;
  try {
    const folder = await api.pickFolder("Choose output folder");
    if (!folder) {
      return;
    }
    record = await api.setSettings({ outDir: folder });
  } catch (err) {
    showRejection(err, "Could not save the output folder");
    return;
  }
  if (isRecord(record)) {
    settings = {}; // the answer is the whole record: it replaces the page's copy
  }
  applySettings(record);
  showToast("Output folder updated");
}

// ---- the sheet ----------------------------------------------------------------------------

// The sheet closes on a click on the dimmed area only. A press that starts inside the sheet
// (dragging the slider out of it, say) and ends outside also yields a click on the overlay.
let pressOnOverlay = false;

function sheetOpen() {
  return !el.overlay.classList.contains("hidden");
}

// The sheet is modal: the keyboard focus moves into it when it opens, stays in it while it
// is open, and returns to the Settings button when it closes.
function openSheet() {
  el.overlay.classList.remove("hidden");
  el.settingsClose.focus();
}

function closeSheet() {
  const focusInside = el.overlay.contains(document.activeElement);
  el.overlay.classList.add("hidden");
  if (focusInside || document.activeElement === document.body) {
    el.settingsBtn.focus();
  }
}

function sheetControls() {
  return Array.prototype.filter.call(
    el.overlay.querySelectorAll("button, input, select, textarea, [tabindex]"),
    (control) => !control.disabled && control.tabIndex >= 0 && control.getClientRects().length > 0,
  );
}

function onSheetKey(event) {
  if (!sheetOpen()) {
    return;
  }
  if (event.key === "Escape") {
    event.preventDefault();
    closeSheet();
  } else if (event.key === "Tab") {
    keepTabInside(event, el.overlay, sheetControls());
  }
}

export function start() {
  el.settingsBtn.addEventListener("click", openSheet);
  el.settingsClose.addEventListener("click", closeSheet);
  el.overlay.addEventListener("pointerdown", (event) => {
    pressOnOverlay = event.target === el.overlay;
  });
  el.overlay.addEventListener("click", (event) => {
    if (event.target === el.overlay && pressOnOverlay) {
      closeSheet();
    }
    pressOnOverlay = false;
  });
  document.addEventListener("keydown", onSheetKey);
  bindToggle(el.aot, "alwaysOnTop");
  bindToggle(el.minimised, "startMinimised");
  bindToggle(el.openDone, "openWhenDone");
  bindToggle(el.ocr, "ocr");
  bindToggle(el.subfolders, "includeSubfolders");
  el.existing.addEventListener("change", () => {
    sendSetting({ existingOutputs: existingOutputs(el.existing.value) });
  });
  bindToggle(el.layout, "layout");
  el.opacity.addEventListener("input", () => {
    el.opacityOut.textContent = el.opacity.value + "%";
  });
  el.opacity.addEventListener("change", () => {
    sendSetting({ opacity: opacityFromPercent(el.opacity.value) });
  });
  el.pickOut.addEventListener("click", pickOutput);
}
