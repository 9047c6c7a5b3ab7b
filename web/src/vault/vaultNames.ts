// How the sidebar's switcher names vaults: by their folder's name, with as
// many parent folders as it takes to tell apart two folders of one name.

import type { Vault } from "../tabs/tab";

/** The path's components, "\" read as "/" (vaults made on other systems keep theirs). */
function components(path: string): string[] {
  return path.replace(/\\/g, "/").split("/").filter(Boolean);
}

function tail(parts: readonly string[], k: number): string {
  return parts.slice(-k).join("/").toLowerCase();
}

/**
 * The name each vault shows, by vault id. Vaults whose last components match
 * (without case) show the smallest number of trailing components, at least
 * two, that no other vault of their group shares: /a/notes and /b/notes show
 * as "notes (a)" and "notes (b)".
 */
export function vaultDisplayNames(vaults: readonly Vault[]): Map<string, string> {
  const parts = new Map(vaults.map((v) => [v.id, components(v.path)]));
  const last = (v: Vault) => parts.get(v.id)!.at(-1) ?? v.path;
  const groups = new Map<string, Vault[]>();
  for (const v of vaults) {
    const key = last(v).toLowerCase();
    groups.set(key, [...(groups.get(key) ?? []), v]);
  }
  const names = new Map<string, string>();
  for (const v of vaults) {
    const group = groups.get(last(v).toLowerCase())!;
    const mine = parts.get(v.id)!;
    if (group.length < 2 || mine.length < 2) {
      names.set(v.id, last(v));
      continue;
    }
    const others = group.filter((o) => o !== v).map((o) => parts.get(o.id)!);
    let k = 2;
    while (k < mine.length && others.some((o) => o.length >= k && tail(o, k) === tail(mine, k))) k++;
    names.set(v.id, `${last(v)} (${mine.slice(-k, -1).join("/")})`);
  }
  return names;
}
