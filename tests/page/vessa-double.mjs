// A test double of the shell's script API (`window.__VESSA__`), installed into the page before
// any page script runs (page.addInitScript). It behaves like the shell as far as the page can
// tell: every call answers asynchronously, events arrive as { event, id, payload } envelopes,
// and dropped files get a `path` property in a capture-phase `drop` listener on `window`.
//
// The test steers it through `window.__double`:
//   calls                    every command call in order: { cmd, args, settled }
//   script(cmd, ...plans)    one-shot answers for the next calls of `cmd`; a plan is
//                            { value }, { error } (a rejection) or { hold: true } (left pending)
//   settle(cmd, n, plan)     answers the n-th call of `cmd` (0-based) that is still pending
//   emit(event, payload)     delivers an event to every listener of `event`
//   drop(selector, entries)  drags entries ({ name, path?, type? }) onto an element and drops
//   settings                 the record that settings_get/settings_set/app_get_state read
// Every function here is serialised into the page: it may use nothing from this module.
// Its options come from the page address: index.html?double=<JSON> (refuseListen: { event:
// message } makes the subscription to that event reject with the message).
export function installDouble() {
  let opts = {};
  try {
    opts = JSON.parse(new URLSearchParams(location.search).get("double") || "{}");
  } catch (err) {
    opts = {};
  }
  if (opts.noMatchMedia) {
    delete window.matchMedia;
    window.matchMedia = undefined;
  }
  if (opts.noApi) {
    return;
  }

  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const calls = [];
  const scripted = new Map();
  const listeners = new Map();
  let nextListener = 1;
  let maximized = false;
  const closedByPage = [];

  const settings = Object.assign(
    { opacity: 0.94, alwaysOnTop: true, startMinimised: false, outDir: "", openWhenDone: false },
    opts.settings || {},
  );

  // What the shell would answer when a test scripted nothing.
  function defaultPlan(cmd, args) {
    switch (cmd) {
      case "app_get_state":
        return {
          value: Object.assign(
            { platform: "windows", version: "1.0.20", settings: clone(settings) },
            opts.state || {},
          ),
        };
      case "settings_get":
        return { value: clone(settings) };
      case "settings_set":
        if (args.partial && typeof args.partial === "object") {
          Object.assign(settings, args.partial);
        }
        return { value: clone(settings) };
      case "dialog_pick_pdfs":
        return { value: [] };
      case "dialog_pick_folder":
        return { value: null };
      case "pdf_collect":
        return { value: { ok: false, error: "Not a folder: " + args.inputPath } };
      case "pdf_preview":
        return { value: { ok: true, text: "Text of " + args.pdfPath, pages: 1 } };
      case "pdf_convert":
        return { hold: true };
      case "pdf_cancel":
      case "pdf_password":
      case "app_quit":
        return { value: { ok: true } };
      case "shell_show_item":
        return { value: null };
      case "shell_open_path":
        return { value: { ok: true, error: null } };
      case "event:listen":
      case "event:unlisten":
      case "window:close":
      case "window:minimize":
        return { value: null };
      case "window:maximize":
        maximized = true;
        return { value: null };
      case "window:unmaximize":
        maximized = false;
        return { value: null };
      case "window:is-maximized":
        return { value: maximized };
      case "window:destroy":
        return { error: "Command window:destroy not allowed by ACL" };
      default:
        return { error: "Command " + cmd + " not found" };
    }
  }

  function apply(call, plan) {
    call.settled = true;
    if ("error" in plan) {
      call.reject(plan.error);
    } else {
      call.resolve(clone(plan.value));
    }
  }

  function invoke(cmd, args) {
    const call = { cmd: String(cmd), args: clone(args), settled: false };
    calls.push(call);
    return new Promise((resolve, reject) => {
      call.resolve = resolve;
      call.reject = reject;
      const queue = scripted.get(call.cmd);
      const plan =
        queue && queue.length > 0 ? queue.shift() : defaultPlan(call.cmd, call.args || {});
      // Answered on a later microtask, not a timer, so a test's paused clock stops nothing.
      if (!plan.hold) {
        Promise.resolve().then(() => apply(call, plan));
      }
    });
  }

  function listen(event, handler) {
    const id = nextListener++;
    const refusal = (opts.refuseListen || {})[String(event)];
    if (refusal !== undefined) {
      // Refused by the shell, as a rejection that comes later, not as a throw at the call.
      return invoke("event:listen", { event: String(event), handler: id }).then(() =>
        Promise.reject(refusal),
      );
    }
    return invoke("event:listen", { event: String(event), handler: id }).then(() => {
      listeners.set(id, { event: String(event), handler });
      return () => {
        listeners.delete(id);
        return invoke("event:unlisten", { event: String(event), eventId: id }).then(() => {});
      };
    });
  }

  function windowHandle(label) {
    const act = (op) => () => invoke("window:" + op, { label }).then(() => {});
    return {
      label,
      close: act("close"),
      destroy: act("destroy"),
      minimize: act("minimize"),
      maximize: act("maximize"),
      unmaximize: act("unmaximize"),
      isMaximized: () => invoke("window:is-maximized", { label }).then(Boolean),
    };
  }

  const current = windowHandle("main");
  const api = { core: { invoke }, event: { listen } };
  if (!opts.noWindowApi) {
    api.webviewWindow = { current: () => current };
    api.window = { current: () => current };
  }
  window.__VESSA__ = api;
  // Calls to hold from the start, such as the page's own first app_get_state.
  for (const cmd of opts.hold || []) scripted.set(cmd, [{ hold: true }]);

  // The page's own window.close() is only a fallback; record it instead of closing the tab.
  window.close = () => {
    closedByPage.push(true);
  };

  // As the shell does: each dropped File gets the path whose last component is its name.
  let dropPaths = [];
  window.addEventListener(
    "drop",
    (event) => {
      const files = event.dataTransfer ? event.dataTransfer.files : null;
      if (!files) return;
      const used = new Set();
      Array.prototype.forEach.call(files, (file) => {
        for (let i = 0; i < dropPaths.length; i += 1) {
          const base = dropPaths[i].replace(/\/+$/, "").split("/").pop();
          if (!used.has(i) && base === file.name) {
            used.add(i);
            Object.defineProperty(file, "path", { value: dropPaths[i], configurable: true });
            return;
          }
        }
      });
    },
    true,
  );

  // A task turn that a test's paused clock cannot hold up: a message to this window.
  const flushes = [];
  window.addEventListener("message", (event) => {
    if (event.data === "__double_flush") flushes.splice(0).forEach((done) => done());
  });
  window.__flush = (done) => {
    flushes.push(done);
    window.postMessage("__double_flush", "*");
  };

  window.__double = {
    calls,
    settings,
    closedByPage,
    get maximized() {
      return maximized;
    },
    script(cmd, ...plans) {
      if (!scripted.has(cmd)) scripted.set(cmd, []);
      scripted.get(cmd).push(...plans);
    },
    settle(cmd, n, plan) {
      const call = calls.filter((c) => c.cmd === cmd)[n];
      if (!call) throw new Error("no call " + n + " of " + cmd);
      if (call.settled) throw new Error("call " + n + " of " + cmd + " already answered");
      apply(call, plan);
    },
    emit(event, payload) {
      for (const [id, entry] of listeners) {
        if (entry.event === event) entry.handler({ event, id, payload: clone(payload) });
      }
    },
    listenerCount(event) {
      return Array.from(listeners.values()).filter((l) => l.event === event).length;
    },
    drop(selector, entries) {
      const target = document.querySelector(selector);
      const data = new DataTransfer();
      for (const entry of entries) {
        data.items.add(new File(["%PDF-1.7\n"], entry.name, { type: entry.type || "" }));
      }
      dropPaths = entries.filter((e) => e.path).map((e) => e.path);
      const fire = (type) =>
        target.dispatchEvent(
          new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }),
        );
      fire("dragenter");
      fire("dragover");
      return fire("drop");
    },
  };
}
