/*
 * A small event bus: listeners by event name, each called with one plain-object payload in the
 * order it was added. A dispatch calls the listeners present when it began, so a listener that
 * adds or removes listeners does not change the dispatch in progress.
 */
export class EventBus {
  #listeners = new Map();

  // Adds `listener` for `name`; returns the function that removes it again.
  on(name, listener) {
    const list = this.#listeners.get(name) ?? [];
    list.push(listener);
    this.#listeners.set(name, list);
    return () => this.off(name, listener);
  }

  off(name, listener) {
    const list = this.#listeners.get(name);
    const index = list ? list.indexOf(listener) : -1;
    if (index >= 0) {
      list.splice(index, 1);
    }
  }

  emit(name, payload = {}) {
    const list = this.#listeners.get(name);
    if (!list) {
      return;
    }
    for (const listener of list.slice()) {
      listener(payload);
    }
  }
}

// The page's one bus. Events: "queue:select" { path, held } just before a row becomes the
// selected one; "queue:clear" {} once the queue has been emptied, before it is drawn again.
export const bus = new EventBus();
