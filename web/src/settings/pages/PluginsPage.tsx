import { IconBooks, IconTimeline } from "@tabler/icons-react";
import type { SettingsPageContext } from "../settingsPages";

const PLUGINS = [
  {
    page: "kb",
    icon: <IconBooks size={22} stroke={1.6} />,
    name: "Knowledge Base",
    description: "A folder of notes you collect over time, with titles, tags and search. Can sync between your devices.",
  },
  { page: "plan", icon: <IconTimeline size={22} stroke={1.6} />, name: "Project Plan", description: "Gantt charts inside your notes. Set holidays and working days here." },
];

export function PluginsPage({ ctx }: { ctx: SettingsPageContext }) {
  return (
    <>
      <h2>Plugins</h2>
      <p className="settings-hint">Extra features for particular kinds of work. Each one has its own settings.</p>
      <ul className="settings-plugins">
        {PLUGINS.map((p) => (
          <li key={p.page} className="settings-card settings-plugin">
            <span className="settings-plugin-icon" aria-hidden>
              {p.icon}
            </span>
            <span className="settings-plugin-text">
              <b>{p.name}</b>
              <span>{p.description}</span>
            </span>
            <button type="button" className="link" onClick={() => ctx.goTo(p.page)}>
              Settings ›
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}
