// A folder's rows under "Search this folder". The query lives here, not in
// the phone's root: a key then draws the list again, not every screen, menu
// and hook of the whole layout.
import { useMemo, useState, type ReactNode, type RefObject } from "react";
import { folderFilter } from "./folderFilter";
import { MobileFileList, WINDOWED_FROM } from "./MobileFileList";

export interface FilteredFileListProps<T> {
  items: readonly T[];
  /** The name the query is matched against; the same function from one listing to the next. */
  nameOf(item: T): string;
  keyOf(item: T): string;
  row(item: T): ReactNode;
  scroller: RefObject<HTMLElement | null>;
  /** Shown when the folder itself is empty. */
  emptyFolder: ReactNode;
}

export function FilteredFileList<T>({ items, nameOf, keyOf, row, scroller, emptyFolder }: FilteredFileListProps<T>) {
  const [query, setQuery] = useState("");
  const filter = useMemo(() => folderFilter(items, nameOf), [items, nameOf]);
  const shown = filter(query);
  return (
    <>
      <div className="mobile-filter">
        <input
          type="search"
          placeholder="Search this folder"
          aria-label="Filter files"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {query && (
          <button type="button" aria-label="Clear filter" onClick={() => setQuery("")}>
            ×
          </button>
        )}
      </div>
      <MobileFileList
        items={shown}
        keyOf={keyOf}
        scroller={scroller}
        empty={items.length === 0 ? emptyFolder : <li className="mobile-empty">No files match “{query}”.</li>}
        row={row}
        windowed={items.length >= WINDOWED_FROM}
      />
    </>
  );
}
