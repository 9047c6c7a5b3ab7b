/** The phone root. For now it shows the frame only. */
export function MobileApp() {
  return (
    <main className="app-placeholder" data-testid="mobile-app">
      <h1>Velmor</h1>
    </main>
  );
}
