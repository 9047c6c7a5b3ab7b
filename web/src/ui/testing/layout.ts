// jsdom lays nothing out, so a windowed list would see a scroller with no
// height and draw nothing. This gives chosen elements the height a window
// would, and makes scrolling move their offset and tell their listeners, as
// a browser does.

export interface FakeLayout {
  /** The element's visible height, or null for jsdom's 0. */
  height(el: Element): number | null;
  /** The height of what it scrolls over, or null for jsdom's 0. */
  content(el: Element): number | null;
}

/**
 * Until the returned function runs, an element's `clientHeight` and
 * `scrollHeight` are what `layout` says, and `scrollTop` and `scrollTo` keep
 * and report an offset.
 */
export function fakeLayout(layout: FakeLayout): () => void {
  const proto = Element.prototype;
  const saved = (["clientHeight", "scrollHeight", "scrollTop", "scrollTo"] as const).map((name) => [name, Object.getOwnPropertyDescriptor(proto, name)] as const);
  const offsets = new WeakMap<Element, number>();
  Object.defineProperty(proto, "clientHeight", {
    configurable: true,
    get(this: Element) {
      return layout.height(this) ?? 0;
    },
  });
  Object.defineProperty(proto, "scrollHeight", {
    configurable: true,
    get(this: Element) {
      return layout.content(this) ?? 0;
    },
  });
  Object.defineProperty(proto, "scrollTop", {
    configurable: true,
    get(this: Element) {
      return offsets.get(this) ?? 0;
    },
    set(this: Element, value: number) {
      offsets.set(this, Math.max(0, value));
      this.dispatchEvent(new Event("scroll"));
    },
  });
  Object.defineProperty(proto, "scrollTo", {
    configurable: true,
    value(this: Element, options: ScrollToOptions) {
      this.scrollTop = options.top ?? this.scrollTop;
    },
  });
  return () => {
    for (const [name, descriptor] of saved) {
      if (descriptor) Object.defineProperty(proto, name, descriptor);
      else delete (proto as unknown as Record<string, unknown>)[name];
    }
  };
}
