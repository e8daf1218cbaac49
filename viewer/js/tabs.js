// The side bar's tabs: one pane in view at a time, chosen with a click, the arrow keys on the
// tab list, or the keys 1 to 5.
import { $ } from "viewer/dom.js";

export class Tabs {
  constructor(app, names) {
    this.app = app;
    this.names = names;
    this.current = names[0];
    this.previous = names[0];
    for (const name of names) $(`tab-${name}`).addEventListener("click", () => this.show(name));
    $(`tab-${names[0]}`).parentElement.addEventListener("keydown", (e) => {
      const step = { ArrowRight: 1, ArrowLeft: -1 }[e.key];
      if (!step) return;
      e.preventDefault();
      e.stopPropagation();
      const next = this.names[(this.names.indexOf(this.current) + step + this.names.length) % this.names.length];
      this.show(next);
      $(`tab-${next}`).focus();
    });
  }

  show(name) {
    if (name !== this.current) this.previous = this.current;
    this.current = name;
    for (const each of this.names) {
      const on = each === name;
      const tab = $(`tab-${each}`);
      tab.setAttribute("aria-selected", String(on));
      tab.tabIndex = on ? 0 : -1;
      $(`pane-${each}`).hidden = !on;
    }
    this.app.dirty = true;
  }

  // Back to the pane before, when the one on show has nothing left to show.
  leave(name) {
    if (this.current === name) this.show(this.previous === name ? this.names[0] : this.previous);
  }

  showing(name) {
    return this.current === name;
  }
}
