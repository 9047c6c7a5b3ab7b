// The settings dialog as the flows open it and move between its pages.

/** Opens the settings dialog, on the page whose navigation label is `page` when given. */
export async function openSettings(s, page) {
  await s.waitFor(() => typeof window.__velmorOpenSettings === "function", { what: "the settings opener" });
  await s.execute(() => window.__velmorOpenSettings());
  await s.waitFor(() => !!document.querySelector('[role=dialog][aria-label="Settings"]'), { what: "the settings dialog" });
  if (page) await showSettingsPage(s, page);
}

/** Shows the page of the open settings dialog whose navigation label is `label`. */
export async function showSettingsPage(s, label) {
  await s.execute((l) => Array.from(document.querySelectorAll(".settings-nav button")).find((b) => b.textContent === l).click(), label);
  await s.waitFor((l) => document.querySelector(".settings-nav [aria-current=page]")?.textContent === l, { what: `the ${label} page` }, label);
}

/** From the open settings dialog, the Knowledge Base plugin's own page. */
export async function showKnowledgeBasePlugin(s) {
  await showSettingsPage(s, "Plugins");
  await s.execute(() =>
    Array.from(document.querySelectorAll(".settings-plugin"))
      .find((li) => li.querySelector("b")?.textContent === "Knowledge Base")
      .querySelector("button")
      .click(),
  );
}

/** Opens Settings on its Sync page and waits for the page. */
export async function openSyncPage(s) {
  await openSettings(s, "Sync");
  await s.waitFor(() => !!document.querySelector("[data-testid=sync-page]"), { what: "the Sync page" });
}

/** Clicks the enabled button whose text is exactly `text`; false when there is none. */
export const clickButton = (s, text) =>
  s.execute((t) => {
    const b = Array.from(document.querySelectorAll("button")).find((x) => x.textContent.trim() === t && !x.disabled);
    if (!b) return false;
    b.click();
    return true;
  }, text);

/**
 * Starts the program with `kbRoot` as the knowledge-base folder and automatic
 * sync off, so a flow decides when runs happen; resolves to the second
 * start's session (the first only writes the settings).
 */
export async function startWithKnowledgeBase(start, kbRoot) {
  const first = await start();
  await first.execute((k) => {
    localStorage.setItem("velmor.kb.root", k);
    localStorage.setItem("velmor.sync.autoSync", "false");
  }, kbRoot);
  return start();
}
