// The page's event bus (app/renderer/modules/event-bus.js), run in Node: it touches no DOM.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { EventBus } from "../../app/renderer/modules/event-bus.js";

describe("EventBus", () => {
  it("calls the listeners of an event in the order they were added, with its payload", () => {
    const bus = new EventBus();
    const heard = [];
    bus.on("a", (p) => heard.push(["first", p]));
    bus.on("b", (p) => heard.push(["other event", p]));
    bus.on("a", (p) => heard.push(["second", p]));
    bus.emit("a", { n: 1 });
    assert.deepEqual(heard, [
      ["first", { n: 1 }],
      ["second", { n: 1 }],
    ]);
  });

  it("gives an empty object when an event carries no payload", () => {
    const bus = new EventBus();
    let payload = null;
    bus.on("a", (p) => (payload = p));
    bus.emit("a");
    assert.deepEqual(payload, {});
  });

  it("stops calling a listener once it is removed, by off or by the function on returns", () => {
    const bus = new EventBus();
    const heard = [];
    const one = () => heard.push("one");
    bus.on("a", one);
    const offTwo = bus.on("a", () => heard.push("two"));
    bus.on("a", () => heard.push("three"));
    bus.off("a", one);
    offTwo();
    offTwo(); // a second removal changes nothing
    bus.emit("a");
    assert.deepEqual(heard, ["three"]);
  });

  it("finishes a dispatch with the listeners present when it began", () => {
    const bus = new EventBus();
    const heard = [];
    let offLater = null;
    bus.on("a", () => {
      heard.push("remover");
      offLater();
      bus.on("a", () => heard.push("added during dispatch"));
    });
    offLater = bus.on("a", () => heard.push("removed during dispatch"));
    bus.emit("a");
    assert.deepEqual(heard, ["remover", "removed during dispatch"]);
    heard.length = 0;
    bus.emit("a");
    assert.deepEqual(heard, ["remover", "added during dispatch"]);
  });

  it("ignores an event nobody listens to", () => {
    assert.doesNotThrow(() => new EventBus().emit("nobody"));
  });
});
