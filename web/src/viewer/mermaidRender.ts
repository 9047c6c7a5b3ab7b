// Mermaid source to SVG, shared by the live preview and the exports. The
// library is a chunk of its own, loaded on the first diagram. It runs with
// security level "strict": a diagram from a shared note may carry HTML
// labels, click callbacks and "javascript:" links, and none of them may run.

export interface MermaidLibrary {
  initialize(config: Record<string, unknown>): void;
  render(id: string, code: string): Promise<{ svg: string }>;
}

export type MermaidResult = { svg: string } | { error: string };

export interface MermaidRenderer {
  /** The cached result for exactly this source, if it rendered before. */
  cached(code: string): { svg: string } | undefined;
  /** The diagram's SVG, or the library's message; never rejects. */
  render(code: string): Promise<MermaidResult>;
}

export const MERMAID_CONFIG = Object.freeze({
  startOnLoad: false,
  securityLevel: "strict",
  theme: "default",
  fontFamily: "inherit",
});

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string") return (e as { message: string }).message;
  return String(e);
}

/**
 * A renderer over a loader of the library. Successful results are kept by
 * their exact source for the renderer's life; failures are not, so the
 * next change of the source renders again.
 */
export function createMermaidRenderer(load: () => Promise<MermaidLibrary>, doc: () => Document | null = () => (typeof document === "undefined" ? null : document)): MermaidRenderer {
  const cache = new Map<string, { svg: string }>();
  let counter = 0;
  let library: Promise<MermaidLibrary> | null = null;
  const ready = () => {
    library ??= load().then(
      (lib) => {
        lib.initialize({ ...MERMAID_CONFIG });
        return lib;
      },
      (e) => {
        // A failed load is tried again with the next diagram.
        library = null;
        throw e;
      },
    );
    return library;
  };
  return {
    cached: (code) => cache.get(code),
    async render(code) {
      const hit = cache.get(code);
      if (hit) return hit;
      const id = `velmor-mermaid-${++counter}`;
      try {
        const lib = await ready();
        const { svg } = await lib.render(id, code);
        const result = { svg };
        cache.set(code, result);
        return result;
      } catch (e) {
        // The library leaves its scratch elements behind when it fails.
        const d = doc();
        for (const leftover of [id, `d${id}`]) d?.getElementById(leftover)?.remove();
        return { error: messageOf(e) };
      }
    },
  };
}

async function loadMermaid(): Promise<MermaidLibrary> {
  const mod = await import("mermaid");
  return mod.default as unknown as MermaidLibrary;
}

/** The page's one renderer: a diagram renders once per distinct source for the life of the page. */
export const mermaidRenderer: MermaidRenderer = createMermaidRenderer(loadMermaid);

export const cachedMermaid = (code: string) => mermaidRenderer.cached(code);
export const renderMermaid = (code: string) => mermaidRenderer.render(code);
