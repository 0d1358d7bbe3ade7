/*
 * The window itself: Quit (the sheet's button and Ctrl+Q), the maximise button's restore state,
 * and what stands in for the tray icon on a desktop that shows none (closing quits, so the sheet
 * says so; Start minimised is unavailable, as nothing could bring the window back); without a
 * compositor the window cannot be translucent, and the sheet leaves Transparency out.
 */
import { api } from "./api.js";
import { showRejection } from "./toasts.js";
import { byId } from "./util.js";

const el = {
  quit: byId("btn-quit"),
  minimised: byId("setting-minimised"),
  minimisedNote: byId("setting-minimised-note"),
  closeNote: byId("settings-close-note"),
  opacityField: byId("setting-opacity-field"),
  maximize: document.querySelector('[data-window-action="maximize"]'),
};

const MAXIMIZE_ICON = "M1.5 1.5h7v7h-7zm1 1v5h5v-5z";
const RESTORE_ICON = "M3 1h6v6H8V2H3zM1 3h6v6H1zm1 1v4h4V4z";

function quit() {
  api.quit().catch((err) => {
    showRejection(err, "Could not quit");
  });
}

// The state's `translucency`: false when the window cannot be translucent (no compositor).
export function applyTranslucency(translucency) {
  el.opacityField.classList.toggle("hidden", translucency === false);
}

// The state's `trayAvailable`: false when no notification area shows the tray icon.
export function applyTray(trayAvailable) {
  const none = trayAvailable === false;
  el.minimised.disabled = none;
  el.minimisedNote.classList.toggle("hidden", !none);
  el.closeNote.classList.toggle("hidden", !none);
}

// Shows Maximize or Restore, as the window is now.
async function showMaximised() {
  const bridge = window.vessaTrayBridge;
  let maximised;
  try {
    maximised = (await bridge.getCurrentWindow().isMaximized()) === true;
  } catch (err) {
    return;
  }
  const label = maximised ? "Restore" : "Maximize";
  el.maximize.title = label;
  el.maximize.setAttribute("aria-label", label);
  el.maximize.classList.toggle("is-maximised", maximised);
  const icon = el.maximize.querySelector("path");
  if (icon) {
    icon.setAttribute("d", maximised ? RESTORE_ICON : MAXIMIZE_ICON);
  }
}

export function start() {
  el.quit.addEventListener("click", quit);
  window.addEventListener("keydown", (event) => {
    if (event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey) {
      if (event.key === "q" || event.key === "Q") {
        event.preventDefault();
        quit();
      }
    }
  });
  // Maximising resizes the page; a click answers before the window has changed size.
  window.addEventListener("resize", showMaximised);
  if (el.maximize) {
    el.maximize.addEventListener("click", () => {
      setTimeout(showMaximised, 0);
    });
  }
  showMaximised();
}
