// The phone layout in a driven copy: the layout is chosen at page load, so
// the key is set in one start and read in the next.
import { launch } from "./app.mjs";

export async function startPhone(home) {
  let app = await launch(home, { keepTips: true });
  await app.session.execute(() => localStorage.setItem("velmor.forceMobile", "true"));
  await app.close();
  app = await launch(home, { keepTips: true });
  await app.session.waitFor(() => !!document.querySelector("[data-testid=mobile-app] .mobile-tabbar"), { what: "the phone root with its roots" });
  return app;
}
