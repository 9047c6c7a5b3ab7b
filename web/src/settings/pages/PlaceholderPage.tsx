/** A page whose feature this build does not have yet: its heading and one line saying so. */
export function PlaceholderPage({ title, line }: { title: string; line: string }) {
  return (
    <>
      <h2>{title}</h2>
      <p className="settings-hint">{line}</p>
    </>
  );
}
