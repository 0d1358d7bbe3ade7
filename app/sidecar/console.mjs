// The host's console: every stdout line is a protocol message, so pdf.js and anything else that
// logs through the console goes to stderr instead.
import util from "node:util";

let quietLoading = true;
let warningListener = null;

export function redirectConsole() {
  const toStderr = function () {
    const line = util.format.apply(null, arguments);
    if (quietLoading && /^Warning: Cannot (load "@napi-rs\/canvas"|polyfill)/.test(line)) return;
    // pdf.js's warnings once it has loaded: handed to the listener, which picks those that
    // tell of lost text; the rest are routine and not written.
    if (!quietLoading && line.indexOf("Warning: ") === 0) {
      if (warningListener) warningListener(line.slice("Warning: ".length));
      return;
    }
    process.stderr.write(line + "\n");
  };
  console.log = toStderr;
  console.info = toStderr;
  console.warn = toStderr;
  console.debug = toStderr;
  console.trace = toStderr;
}

// pdf.js has loaded: from now on its warnings are worth reading.
export function endQuietLoading() {
  quietLoading = false;
}

// `listener(message)` is given each pdf.js warning from now on (null: none).
export function listenToWarnings(listener) {
  warningListener = listener;
}
