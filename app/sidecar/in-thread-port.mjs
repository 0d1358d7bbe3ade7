// Under Node, pdf.js runs the half that would be its web worker in the same thread and copies
// every message between the halves with structuredClone, as a real worker would. A copy is
// needed (pdf.js changes some objects right after sending them), but most messages are plain
// objects, arrays, strings and numbers (the text items of each page), which a copy in script
// makes several times faster. Anything else, and any message that moves buffers, still goes
// through structuredClone; so does a message nested deeper than a page's text ever is.
const PLAIN_DEPTH = 64;
const NOT_PLAIN = Symbol("not plain data");

function plainCopy(value, depth) {
  if (typeof value !== "object" || value === null) {
    // structuredClone refuses these; let it say so.
    if (typeof value === "function" || typeof value === "symbol") throw NOT_PLAIN;
    return value;
  }
  if (depth > PLAIN_DEPTH) throw NOT_PLAIN;
  if (Array.isArray(value)) {
    const copy = new Array(value.length);
    for (let i = 0; i < value.length; i++) copy[i] = plainCopy(value[i], depth + 1);
    return copy;
  }
  const proto = Object.getPrototypeOf(value);
  if (proto !== Object.prototype && proto !== null) return structuredClone(value);
  const copy = {};
  for (const key of Object.keys(value)) {
    const item = plainCopy(value[key], depth + 1);
    if (key === "__proto__") {
      const own = { value: item, enumerable: true, writable: true, configurable: true };
      Object.defineProperty(copy, key, own); // an own property, as structuredClone makes it
    } else {
      copy[key] = item;
    }
  }
  return copy;
}

// A chunk of a page's text, sent as { stream: ENQUEUE (4), chunk: { items, styles, lang } }: the
// text items are most of what the halves exchange. Right after sending its text-content object,
// pdf.js gives that object new `items` and `styles` rather than changing the ones sent, and the
// items themselves are never touched again; so copying the message's outer objects is enough.
const STREAM_ENQUEUE = 4;

function isTextChunk(message) {
  const chunk = message && message.stream === STREAM_ENQUEUE ? message.chunk : null;
  return (
    chunk !== null &&
    typeof chunk === "object" &&
    Object.getPrototypeOf(chunk) === Object.prototype &&
    Array.isArray(chunk.items) &&
    typeof chunk.styles === "object"
  );
}

function copyMessage(message, transfer) {
  if (transfer && transfer.length > 0) return structuredClone(message, { transfer });
  if (isTextChunk(message)) return { ...message, chunk: { ...message.chunk } };
  try {
    return plainCopy(message, 0);
  } catch (err) {
    if (err !== NOT_PLAIN) throw err;
    return structuredClone(message);
  }
}

// The port both halves of one document talk through: each message reaches every listener in a
// later microtask, in the order sent, as with pdf.js's own in-thread port.
export class InThreadPort {
  #listeners = new Map();
  #deferred = Promise.resolve();

  postMessage(message, transfer) {
    const event = { data: copyMessage(message, transfer) };
    this.#deferred.then(() => {
      for (const [listener] of this.#listeners) listener.call(this, event);
    });
  }

  addEventListener(name, listener, options = null) {
    const signal = options && options.signal;
    let stop = null;
    if (signal) {
      if (signal.aborted) return;
      const onAbort = () => this.removeEventListener(name, listener);
      stop = () => signal.removeEventListener("abort", onAbort);
      signal.addEventListener("abort", onAbort);
    }
    this.#listeners.set(listener, stop);
  }

  removeEventListener(name, listener) {
    const stop = this.#listeners.get(listener);
    if (stop) stop();
    this.#listeners.delete(listener);
  }

  terminate() {
    for (const [, stop] of this.#listeners) if (stop) stop();
    this.#listeners.clear();
  }
}

// A pdf.js worker for one document: its worker half set up on a fresh port.
