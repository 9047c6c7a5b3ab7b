// The "Project Plan" settings page: the holiday sets with their default, and
// a form to make or edit a user set. The page re-reads the store on every
// draw, so it always shows what is stored; questions to the user go through
// the prompt the page is given.

import { useState } from "react";
import {
  allHolidaySets,
  defaultHolidaySetId,
  deleteHolidaySet,
  holidayText,
  newHolidaySetId,
  parseHolidayText,
  saveHolidaySet,
  setDefaultHolidaySetId,
  type HolidaySet,
} from "./holidaySets";
import { DEFAULT_WORKDAYS } from "./planTypes";
import "./holidaySetEditor.css";

export interface ConfirmQuestion {
  title: string;
  detail: string;
  confirmLabel: string;
  danger: boolean;
}

export interface HolidaySetEditorProps {
  /** Asks the user to confirm; resolves true on confirmation. */
  confirmAsk(question: ConfirmQuestion): Promise<boolean>;
  /** Shown as "‹ Plugins" when the page sits inside the settings dialog. */
  onBack?: () => void;
  /** The clock for new set ids. */
  now?: () => number;
}

const DAY_BOXES: [number, string][] = [
  [1, "Mon"],
  [2, "Tue"],
  [3, "Wed"],
  [4, "Thu"],
  [5, "Fri"],
  [6, "Sat"],
  [0, "Sun"],
];

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

const PLACEHOLDER = "One per line, a single date or a range:\n2026-01-01, New Year's Day\n2026-04-13..2026-04-15, Songkran";

export function holidayStatus(text: string): { message: string; warning: boolean } {
  const { items, badLines, tooLong } = parseHolidayText(text);
  let message = `${items.length} ${plural(items.length, "day", "days")}.`;
  if (badLines.length) message += ` Could not read ${plural(badLines.length, "line", "lines")} ${badLines.join(", ")}.`;
  if (tooLong.length) message += ` A range is longer than a year on ${plural(tooLong.length, "line", "lines")} ${tooLong.join(", ")}.`;
  return { message, warning: badLines.length > 0 || tooLong.length > 0 };
}

export function HolidaySetEditor({ confirmAsk, onBack, now = Date.now }: HolidaySetEditorProps) {
  const [, setRevision] = useState(0);
  const [name, setName] = useState("");
  const [text, setText] = useState("");
  const [workdays, setWorkdays] = useState<number[]>([...DEFAULT_WORKDAYS]);
  const [editingId, setEditingId] = useState<string | null>(null);

  const sets = allHolidaySets();
  const defaultId = defaultHolidaySetId();
  const hasDefault = sets.some((s) => s.id === defaultId);
  const stored = () => setRevision((r) => r + 1);

  const emptyForm = () => {
    setName("");
    setText("");
    setWorkdays([...DEFAULT_WORKDAYS]);
    setEditingId(null);
  };

  const fill = (set: HolidaySet, asCopy: boolean) => {
    setName(asCopy ? `${set.name} (copy)` : set.name);
    setWorkdays([...set.workdays]);
    setText(holidayText(set.holidays));
    setEditingId(asCopy ? null : set.id);
  };

  const save = () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    saveHolidaySet({
      id: editingId ?? newHolidaySetId(now()),
      name: trimmed,
      builtin: false,
      workdays: [...workdays].sort((a, b) => a - b),
      holidays: parseHolidayText(text).items,
    });
    emptyForm();
    stored();
  };

  const remove = async (set: HolidaySet) => {
    const confirmed = await confirmAsk({
      title: `Delete the holiday set “${set.name}”?`,
      detail: "Plans that already use it keep their dates. Only the saved set is deleted.",
      confirmLabel: "Delete",
      danger: true,
    });
    if (!confirmed) return;
    deleteHolidaySet(set.id);
    if (editingId === set.id) emptyForm();
    stored();
  };

  const toggleDay = (day: number, on: boolean) => setWorkdays((days) => (on ? [...days.filter((d) => d !== day), day] : days.filter((d) => d !== day)));
  const status = holidayStatus(text);

  return (
    <section className="holiday-sets">
      {onBack && (
        <button type="button" className="holiday-sets-back" onClick={onBack}>
          ‹ Plugins
        </button>
      )}
      <h2>Project Plan</h2>
      <p className="holiday-sets-hint">
        Holidays and working days for your project plans. A plan skips these days when it works out dates. New plans start with the set marked
        Default. To use another set in a plan, pick it from the plan’s <strong>Holidays</strong> button; it replaces the holidays that plan has.
      </p>

      <div className="holiday-sets-card">
        <h3>Holiday sets</h3>
        <ul className="holiday-sets-list">
          {sets.map((set) => {
            const isDefault = set.id === defaultId;
            const n = set.holidays.length;
            return (
              <li key={set.id} className="holiday-sets-row" data-set-id={set.id}>
                <div>
                  <div className="holiday-sets-name">
                    {set.name}
                    {isDefault && <span className="holiday-sets-badge">Default</span>}
                  </div>
                  <div className="holiday-sets-count">
                    {n} {plural(n, "day", "days")}
                    {set.builtin && ", comes with Velmor"}
                  </div>
                </div>
                <div className="holiday-sets-actions">
                  {!isDefault && (
                    <button
                      type="button"
                      onClick={() => {
                        setDefaultHolidaySetId(set.id);
                        stored();
                      }}
                    >
                      Set as default
                    </button>
                  )}
                  <button type="button" onClick={() => fill(set, set.builtin)}>
                    {set.builtin ? "Copy and edit" : "Edit"}
                  </button>
                  {!set.builtin && (
                    <button type="button" className="danger" onClick={() => void remove(set)}>
                      Delete
                    </button>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
        <p className="holiday-sets-note">{hasDefault ? "New plans start with the set marked Default." : "New plans start with no holidays."}</p>
        {hasDefault && (
          <button
            type="button"
            onClick={() => {
              setDefaultHolidaySetId(null);
              stored();
            }}
          >
            Clear default
          </button>
        )}
      </div>

      <div className="holiday-sets-card">
        <h3>{editingId ? "Edit set" : "Make a new set"}</h3>
        <label className="holiday-sets-field">
          Name
          <input value={name} placeholder="e.g. Bangkok office 2026" onChange={(e) => setName(e.target.value)} />
        </label>
        <fieldset className="holiday-sets-days">
          <legend>Working days</legend>
          {DAY_BOXES.map(([day, label]) => (
            <label key={day}>
              <input type="checkbox" checked={workdays.includes(day)} onChange={(e) => toggleDay(day, e.target.checked)} />
              {label}
            </label>
          ))}
        </fieldset>
        <textarea rows={6} value={text} placeholder={PLACEHOLDER} aria-label="Holidays" onChange={(e) => setText(e.target.value)} />
        <p className={status.warning ? "holiday-sets-status warning" : "holiday-sets-status"}>{status.message}</p>
        <div className="holiday-sets-actions">
          <button type="button" className="primary" disabled={!name.trim()} onClick={save}>
            {editingId ? "Save changes" : "Save set"}
          </button>
          {(editingId !== null || name !== "" || text !== "") && (
            <button type="button" onClick={emptyForm}>
              Cancel
            </button>
          )}
        </div>
      </div>
    </section>
  );
}
