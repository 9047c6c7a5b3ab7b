import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { KbItem } from "../platform/commands";
import { fetchSyncPending, rootRelativePath } from "../sync/syncClient";
import { useDismiss } from "../ui/useDismiss";
import { SwipeRow, type Reveal } from "../ui/SwipeRow";
import {
  KB_CLOCK_TICK_MS,
  KB_PENDING_POLL_MS,
  KB_SEARCH_DEBOUNCE_MS,
  clampKbWidth,
  kbGroupsView,
  kbRowHeight,
  kbShownRows,
  readStoredSort,
  storeSort,
  syncedAgo,
  type KbSort,
} from "./kbSidebarModel";
import { createKbSearchClient, type KbSearchClient } from "./kbSearchClient";
import type { KbRow, KbViewReply } from "./kbSearchRows";
import { searchKbEntries } from "./kbStore";
import type { VersionGroup } from "./kbVersions";
import "./kb.css";

export interface KnowledgeBaseSidebarProps {
  root: string;
  width: number;
  onWidthChange(width: number): void;
  refreshToken: unknown;
  activePath: string | null;
  types: readonly { value: string; label: string }[];
  onChooseFolder(): void;
  onNewEntry(): void;
  onOpenEntry(path: string, options?: { permanent: boolean }): void;
  onContextMenu?(at: { x: number; y: number }, item: KbItem): void;
  onResync?(): void;
  syncing?: boolean;
  onVersions?(group: VersionGroup): void;
  syncKey?: string | null;
  lastSyncMs?: number;
  /** The whole list (no query) each time it is loaded, for what else the window derives from it. */
  onListed?(items: readonly KbItem[]): void;
  /** The touch form: a floating "New entry" button, no "New" in the toolbar. */
  actionsAtBottom?: boolean;
  /** Given, rows are swipe rows whose left action deletes the entry. */
  onDeleteEntry?(item: KbItem): void;
}

const KB_ROW_OVERSCAN = 8;

/** A search's rows as the worker holds them: the rows the page has been sent so far, by index. */
interface WorkerRows {
  seq: number;
  count: number;
  draftCount: number;
  heights: Uint16Array;
  rows: Map<number, KbRow>;
  /** 1 for each row asked for or received, so a row is asked for once. */
  asked: Uint8Array;
}

function workerRows(reply: KbViewReply): WorkerRows {
  const rows = new Map<number, KbRow>();
  reply.rows.forEach((r, i) => rows.set(reply.from + i, r));
  const asked = new Uint8Array(reply.count);
  asked.fill(1, reply.from, reply.from + reply.rows.length);
  return { seq: reply.seq, count: reply.count, draftCount: reply.draftCount, heights: reply.heights, rows, asked };
}

function versionsTitle(n: number): string {
  return `Sync kept ${n === 1 ? "another version" : `${n} other versions`} of this entry. Compare and choose`;
}

export function KnowledgeBaseSidebar(p: KnowledgeBaseSidebarProps) {
  const [query, setQuery] = useState("");
  const [items, setItems] = useState<KbItem[]>([]);
  const [types, setTypes] = useState<Set<string>>(() => new Set());
  const [draftsOnly, setDraftsOnly] = useState(false);
  const [sort, setSort] = useState<KbSort>(readStoredSort);
  const [pending, setPending] = useState<Set<string> | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [menu, setMenu] = useState<"type" | "sort" | null>(null);
  const [revealed, setRevealed] = useState<{ path: string; side: Reveal } | null>(null);
  useDismiss(menu !== null, ".kb-menu, .kb-menu-button", () => setMenu(null));

  const onListedRef = useRef(p.onListed);
  onListedRef.current = p.onListed;

  // A search's hits stay in a worker, which sends the rows in view; the
  // whole list, and every search where no worker can serve, come to the page.
  const [found, setFound] = useState<WorkerRows | null>(null);
  const foundRef = useRef(found);
  foundRef.current = found;
  const [, rowsArrived] = useReducer((n: number) => n + 1, 0);
  const searcher = useRef<KbSearchClient | null>(null);
  useEffect(() => {
    const client = createKbSearchClient();
    searcher.current = client;
    const stop = client.onRows((reply) => {
      const shown = foundRef.current;
      if (!shown || shown.seq !== reply.seq) return;
      reply.rows.forEach((r, i) => shown.rows.set(reply.from + i, r));
      rowsArrived();
    });
    return () => {
      stop();
      client.close();
      searcher.current = null;
    };
  }, []);
  const filters = useRef({ types, draftsOnly });
  filters.current = { types, draftsOnly };
  const scroller = useRef<HTMLDivElement>(null);

  // The list: at once for a blank query, 200 ms after the last keystroke otherwise; late answers are dropped.
  const generation = useRef(0);
  // The generation whose search the worker answers; filters are applied to its answer there.
  const workerSearch = useRef(0);

  const listHere = useCallback((root: string, query: string, mine: number) => {
    void searchKbEntries(root, query).then((list) => {
      if (generation.current !== mine) return;
      setItems(list);
      setFound(null);
      if (!query.trim()) onListedRef.current?.(list);
    });
  }, []);

  const askWorker = useCallback(
    (root: string, query: string, mine: number) => {
      const client = searcher.current;
      if (!client) return;
      const list = scroller.current;
      client
        .view({
          answer: mine,
          root,
          query: query.trim(),
          types: [...filters.current.types],
          draftsOnly: filters.current.draftsOnly,
          top: list?.scrollTop ?? 0,
          height: list?.clientHeight ?? 0,
          overscan: KB_ROW_OVERSCAN,
        })
        .then(
          (reply) => {
            if (reply && generation.current === mine) setFound(workerRows(reply));
          },
          () => {
            if (generation.current !== mine) return;
            workerSearch.current = 0;
            listHere(root, query, mine);
          },
        );
    },
    [listHere],
  );

  useEffect(() => {
    const mine = ++generation.current;
    if (!p.root) {
      setItems([]);
      setFound(null);
      return;
    }
    if (!query.trim()) {
      searcher.current?.drop();
      listHere(p.root, query, mine);
      return;
    }
    // Asked now, so a worker not yet running starts while the keystrokes settle.
    const viaWorker = searcher.current?.available() ?? false;
    const root = p.root;
    const timer = setTimeout(() => {
      if (!viaWorker) return listHere(root, query, mine);
      workerSearch.current = mine;
      askWorker(root, query, mine);
    }, KB_SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [p.root, query, p.refreshToken, listHere, askWorker]);

  // A filter changed while the worker's hits are shown: the same answer, filtered there.
  useEffect(() => {
    const mine = generation.current;
    if (workerSearch.current !== mine || !p.root) return;
    askWorker(p.root, query, mine);
    // Only the filters ask again; a new query or folder is a new search, asked above.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [types, draftsOnly]);

  useEffect(() => {
    if (!p.root || !p.syncKey) {
      setPending(null);
      return;
    }
    let live = true;
    const ask = () =>
      void fetchSyncPending(p.root, p.syncKey!).then((r) => {
        if (live) setPending(r && r.recorded ? new Set(r.pending) : null);
      });
    ask();
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") ask();
    }, KB_PENDING_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [p.root, p.syncKey, p.refreshToken, p.lastSyncMs]);

  useEffect(() => {
    if (!p.syncKey || !p.lastSyncMs) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), KB_CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, [p.syncKey, p.lastSyncMs]);

  // A keystroke changes only whether the list is a search; the grouping waits for a new listing.
  const grouped = useMemo(() => kbGroupsView(items), [items]);
  const searching = query.trim() !== "";
  const shown = useMemo(() => kbShownRows(grouped, types, draftsOnly, sort, searching), [grouped, types, draftsOnly, sort, searching]);
  const view = { ...grouped, shown };
  const rowCount = found ? found.count : shown.length;
  const draftCount = found ? found.draftCount : view.draftCount;
  const rowHeight = useCallback((i: number) => (found ? found.heights[i] : kbRowHeight(shown[i])), [found, shown]);
  const rowKey = useCallback((i: number) => (found ? i : shown[i].path), [found, shown]);
  const rowAt = (i: number): KbRow | undefined => {
    if (found) return found.rows.get(i);
    const item = view.shown[i];
    return { item, group: view.groupOf.get(item) };
  };

  // Only the rows in view (and a few either side) are in the page: a list of
  // ten thousand entries costs what a screenful does on every change.
  const rows = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scroller.current,
    // Every line of a row is one line high (kb.css), so its height is known before it is drawn.
    estimateSize: rowHeight,
    getItemKey: rowKey,
    overscan: KB_ROW_OVERSCAN,
  });

  // Rows scrolled to that the worker has not sent yet are asked for, once each.
  const inView = rows.getVirtualItems();
  useEffect(() => {
    if (!found) return;
    let from = -1;
    let to = -1;
    for (const r of inView) {
      if (found.asked[r.index]) continue;
      if (from < 0) from = r.index;
      to = r.index + 1;
    }
    if (from < 0) return;
    found.asked.fill(1, from, to);
    searcher.current?.rows(found.seq, from, to);
  });

  const drag = useRef<{ x: number; width: number } | null>(null);
  const isPending = (item: KbItem) => {
    if (!pending || pending.size === 0) return false;
    const rel = rootRelativePath(p.root, item.path);
    return rel !== null && pending.has(rel);
  };

  return (
    <aside className="kb-sidebar" aria-label="Knowledge Base" style={{ width: p.width }} data-testid="kb-sidebar">
      <header className="kb-header">
        <h2>Knowledge Base</h2>
        {p.onResync && (
          <button type="button" title="Sync now" disabled={p.syncing} onClick={p.onResync} className={p.syncing ? "kb-sync spinning" : "kb-sync"}>
            ⟳ {p.syncing ? "Syncing…" : "Sync"}
          </button>
        )}
      </header>
      {!p.root ? (
        <div className="kb-empty">
          <p>Choose a folder to store your Knowledge Base.</p>
          <button type="button" onClick={p.onChooseFolder}>
            Choose folder…
          </button>
        </div>
      ) : (
        <>
          <input className="kb-search" type="search" placeholder={p.actionsAtBottom ? "Search knowledge" : "Search…"} aria-label="Search knowledge base" value={query} onChange={(e) => setQuery(e.target.value)} />
          <div className="kb-toolbar">
            {!p.actionsAtBottom && (
              <button type="button" title="New KB entry (Ctrl+Alt+K captures clipboard)" onClick={p.onNewEntry}>
                New
              </button>
            )}
            <div className="kb-menu-anchor">
              <button type="button" className="kb-menu-button" aria-haspopup="menu" aria-expanded={menu === "type"} onClick={() => setMenu(menu === "type" ? null : "type")}>
                {types.size ? `Type (${types.size})` : "Type"}
              </button>
              {menu === "type" && (
                <div className="kb-menu" role="menu">
                  {p.types.map((t) => (
                    <button
                      key={t.value}
                      type="button"
                      role="menuitemcheckbox"
                      aria-checked={types.has(t.value)}
                      onClick={() =>
                        setTypes((s) => {
                          const next = new Set(s);
                          if (next.has(t.value)) next.delete(t.value);
                          else next.add(t.value);
                          return next;
                        })
                      }
                    >
                      {types.has(t.value) ? "✓ " : ""}
                      {t.label}
                    </button>
                  ))}
                  {types.size > 0 && (
                    <button type="button" role="menuitem" onClick={() => setTypes(new Set())}>
                      Clear
                    </button>
                  )}
                </div>
              )}
            </div>
            <div className="kb-menu-anchor">
              <button type="button" className="kb-menu-button" title="Sort order" aria-haspopup="menu" aria-expanded={menu === "sort"} onClick={() => setMenu(menu === "sort" ? null : "sort")}>
                {sort === "created" ? "Created" : "Updated"}
              </button>
              {menu === "sort" && (
                <div className="kb-menu" role="menu">
                  {(["created", "updated"] as const).map((s) => (
                    <button
                      key={s}
                      type="button"
                      role="menuitemradio"
                      aria-checked={sort === s}
                      onClick={() => {
                        setSort(s);
                        storeSort(s);
                        setMenu(null);
                      }}
                    >
                      {s === "created" ? "Created date" : "Updated date"}
                    </button>
                  ))}
                </div>
              )}
            </div>
            <button type="button" title="Show only drafts (un-triaged entries)" aria-pressed={draftsOnly} onClick={() => setDraftsOnly((d) => !d)}>
              {draftCount > 0 ? `Draft ${draftCount}` : "Draft"}
            </button>
          </div>
          <div className="kb-list" role="list" ref={scroller}>
            {rowCount === 0 ? (
              <p className="kb-none">{query.trim() ? "No matches." : "No entries yet."}</p>
            ) : (
              <div className="kb-list-space" style={{ height: rows.getTotalSize() }}>
                {inView.map((row) => {
                  const shownRow = rowAt(row.index);
                  // A row on its way from the worker holds its place until it comes.
                  if (!shownRow) return <div key={row.key} className="kb-row-wrap" role="listitem" aria-busy="true" style={{ height: row.size, transform: `translateY(${row.start}px)` }} />;
                  const { item, group } = shownRow;
                  const others = group?.others.length ?? 0;
                  const body = (
                    <>
                      <span className="kb-row-title">
                        {item.title || item.filename}
                        {item.status === "inbox" && <span className="kb-draft-dot" aria-label="draft" />}
                        {isPending(item) && (
                          <span className="kb-pending" title="Not synced yet" aria-label="not synced yet">
                            ↑
                          </span>
                        )}
                      </span>
                      {item.snippet && <span className="kb-snippet">{item.snippet}</span>}
                      {item.tags.length > 0 && (
                        <span className="kb-tags">
                          {item.tags.map((t) => (
                            <span key={t} className="kb-tag">
                              {t}
                            </span>
                          ))}
                        </span>
                      )}
                    </>
                  );
                  const badge = others > 0 && p.onVersions && group && (
                    <button
                      type="button"
                      className="kb-versions-badge"
                      title={versionsTitle(others)}
                      aria-label={`${others === 1 ? "Another version" : `${others} other versions`}. Compare`}
                      onPointerDown={(e) => e.stopPropagation()}
                      onPointerUp={(e) => e.stopPropagation()}
                      onClick={(e) => {
                        e.stopPropagation();
                        p.onVersions!(group);
                      }}
                    >
                      +{others}
                    </button>
                  );
                  return (
                    <div
                      key={row.key}
                      className="kb-row-wrap"
                      role="listitem"
                      style={{ height: row.size, transform: `translateY(${row.start}px)` }}
                    >
                      {p.onDeleteEntry ? (
                        <SwipeRow
                          className="kb-row"
                          reveal={revealed?.path === item.path ? revealed.side : "none"}
                          onReveal={(side) => setRevealed(side === "none" ? null : { path: item.path, side })}
                          onOpen={() => p.onOpenEntry(item.path)}
                          onDelete={() => {
                            setRevealed(null);
                            p.onDeleteEntry!(item);
                          }}
                        >
                          {body}
                          {badge}
                        </SwipeRow>
                      ) : (
                        <>
                          <button
                            type="button"
                            className={item.path === p.activePath ? "kb-row active" : "kb-row"}
                            data-path={item.path}
                            onClick={() => p.onOpenEntry(item.path)}
                            onDoubleClick={() => p.onOpenEntry(item.path, { permanent: true })}
                            onContextMenu={(e) => {
                              if (!p.onContextMenu) return;
                              e.preventDefault();
                              p.onContextMenu({ x: e.clientX, y: e.clientY }, item);
                            }}
                          >
                            {body}
                          </button>
                          {badge}
                        </>
                      )}
                    </div>
                  );
                })}
              </div>
            )}
          </div>
          {p.actionsAtBottom && (
            <button type="button" className="kb-fab" aria-label="New entry" onClick={p.onNewEntry}>
              +
            </button>
          )}
          {p.syncKey && pending && p.lastSyncMs ? (
            <footer className="kb-footer" title={`Last synced ${new Date(p.lastSyncMs).toLocaleString()}`}>
              {syncedAgo(p.lastSyncMs, now)}
              {pending.size > 0 && ` · ↑ ${pending.size} waiting`}
            </footer>
          ) : null}
        </>
      )}
      <div
        className="kb-resize"
        role="separator"
        aria-label="Resize sidebar"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          drag.current = { x: e.clientX, width: p.width };
        }}
        onPointerMove={(e) => {
          if (!drag.current) return;
          const width = clampKbWidth(drag.current.width + e.clientX - drag.current.x);
          if (width !== p.width) p.onWidthChange(width);
        }}
        onPointerUp={() => (drag.current = null)}
        onPointerCancel={() => (drag.current = null)}
      />
    </aside>
  );
}
