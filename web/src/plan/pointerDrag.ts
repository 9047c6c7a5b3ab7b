// One way for the plan view's drags (header widths and order, the pane
// divider) to follow the pointer: the pressed element captures it, so a
// release over another element or outside the window still ends the drag,
// and the listeners exist only while the drag does.

export interface DragHandlers {
  move(e: PointerEvent): void;
  /** `released` is false when the system took the pointer away (a cancel). */
  end(released: boolean, e: PointerEvent | null): void;
}

export function followPointer(press: { currentTarget: EventTarget; pointerId: number }, on: DragHandlers): void {
  const el = press.currentTarget as Element;
  let done = false;
  const finish = (released: boolean, e: PointerEvent | null) => {
    if (done) return;
    done = true;
    window.removeEventListener("pointermove", on.move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", cancel);
    window.removeEventListener("selectstart", noSelect, true);
    el.removeEventListener("lostpointercapture", lost);
    on.end(released, e);
  };
  const up = (e: PointerEvent) => finish(true, e);
  const cancel = (e: PointerEvent) => finish(false, e);
  // Capture lost without a release (the element left the page, another grab):
  // the drag keeps what it showed last.
  const lost = () => finish(true, null);
  // A drag sweeping over text would otherwise select it.
  const noSelect = (e: Event) => e.preventDefault();
  window.addEventListener("selectstart", noSelect, true);
  window.addEventListener("pointermove", on.move);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", cancel);
  try {
    el.setPointerCapture?.(press.pointerId);
    el.addEventListener("lostpointercapture", lost);
  } catch {
    // A synthetic pointer has nothing to capture; the window listeners still end the drag.
  }
}
