/*
 * Quillmere's window page, entry module: starts the page's modules (under modules/), subscribes
 * to the native events and applies the application state. Every file operation is a native
 * command reached through `window.quillmere` (preload-bridge.js); without it the page does
 * nothing.
 *
 *   modules/queue.js           the queue, its rows, buttons and keyboard
 *   modules/add-pdfs.js        the pickers and drops that add PDFs
 *   modules/preview.js         the preview of the selected PDF, Reveal
 *   modules/convert.js         Convert, Cancel, progress and the batch's end
 *   modules/batch-view.js      the progress line of a batch and its end summary
 *   modules/outcomes.js        the words and looks of a file's outcome, sizes and counts
 *   modules/settings-sheet.js  the settings record, the sheet and the output folder
 *   modules/questions.js       the password questions of locked PDFs
 *   modules/toasts.js          the toast
 *   modules/not-added.js       the line naming what was not added, and why
 *   modules/window-frame.js    Quit, the restore state, a desktop without a tray icon
 *   modules/event-bus.js       the bus between them
 */
import * as addPdfs from "./modules/add-pdfs.js";
import { api } from "./modules/api.js";
import * as batchView from "./modules/batch-view.js";
import * as convert from "./modules/convert.js";
import * as notAdded from "./modules/not-added.js";
import * as preview from "./modules/preview.js";
import * as questions from "./modules/questions.js";
import * as queue from "./modules/queue.js";
import * as settingsSheet from "./modules/settings-sheet.js";
import { showRejection, showToast } from "./modules/toasts.js";
import { isRecord } from "./modules/util.js";
import * as windowFrame from "./modules/window-frame.js";

// A subscription that fails (no shell API, or refused) is shown like any rejected call.
function subscribe(start) {
  try {
    const pending = start();
    if (pending && typeof pending.catch === "function") {
      pending.catch((err) => {
        showRejection(err, "Could not subscribe to updates");
      });
    }
  } catch (err) {
    showRejection(err, "Could not subscribe to updates");
  }
}

function onState(state) {
  const s = isRecord(state) ? state : {};
  document.body.classList.add("platform-" + s.platform);
  const bridge = window.vessaTrayBridge;
  if (bridge && typeof bridge.bindWindowControls === "function") {
    bridge.bindWindowControls(document);
  }
  if (s.dark === true) {
    document.body.classList.add("dark");
  }
  settingsSheet.applySettings(s.settings || {});
  settingsSheet.showVersion(s.version);
  windowFrame.applyTray(s.trayAvailable);
  windowFrame.applyTranslucency(s.translucency);
  queue.renderQueue();
  if (typeof s.notice === "string" && s.notice !== "") {
    showToast(s.notice, true);
  }
}

function start() {
  questions.start();
  settingsSheet.start();
  windowFrame.start();
  notAdded.start();
  addPdfs.start();
  queue.start();
  convert.start();
  batchView.start();
  preview.start();

  subscribe(() => {
    api.onProgress(convert.onProgress);
  });
  subscribe(() => {
    api.onPasswordRequest(convert.onPasswordRequest);
  });
  subscribe(() => api.onSettingsChanged(settingsSheet.applySettings));
  // What the user should know about the settings (a failed save, a value of the wrong kind).
  subscribe(() =>
    window.vessaTrayBridge.listen("settings:notice", (text) => {
      if (typeof text === "string" && text !== "") {
        showToast(text, true);
      }
    }),
  );
  // PDFs opened with Quillmere from the file manager or the command line.
  subscribe(() =>
    window.vessaTrayBridge.listen("pdf:open", (p) => {
      addPdfs.addCollected(isRecord(p) ? p : {});
      // What the launch named but gave nothing ("notes.txt is not a PDF").
      notAdded.showNotAdded(isRecord(p) ? p.notAdded : []);
    }),
  );

  api.getState().then(onState, (err) => {
    showRejection(err, "Could not load the application state");
  });
}

if (api) {
  start();
}
