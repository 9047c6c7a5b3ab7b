// The phone screen as the list tests need it: a scroller of a given height
// over a list as tall as its drawn rows, where jsdom lays nothing out.
import { fakeLayout } from "../../ui/testing/layout";

/** Fakes the `.mobile-screen` scroller's layout; returns what restores the page's own. */
export function fakePhoneScreen(viewHeight: number): () => void {
  return fakeLayout({
    height: (el) => (el.classList.contains("mobile-screen") ? viewHeight : null),
    content: (el) => (el.classList.contains("mobile-screen") ? (el.querySelector("ul") as HTMLElement | null)?.offsetHeight || null : null),
  });
}
