// Outline operations of the plan editor: insert, indent, outdent, copy,
// paste, delete and renumber. Each takes a plan state and returns a new one;
// the input is never changed, so the editor can keep it for undo.
//
// Here a task listed under two owners belongs to the first (lowest owner id);
// operations that move rows rebuild the whole outline from table order and
// depths, so afterwards the outline follows the table again.

import {
  cloneConfig,
  idKeys,
  type ClipboardRow,
  type PlanConfig,
  type PlanState,
  type PlanTask,
  type TaskDetails,
} from "./planTypes";

const DEPTH_STEPS = 100;

/** Parent of each task for editing: the first owner whose list names it. */
function outlineParents(tree: PlanConfig["tree"]): Map<number, number> {
  const parent = new Map<number, number>();
  for (const owner of idKeys(tree)) for (const child of tree[owner]) if (!parent.has(child)) parent.set(child, owner);
  return parent;
}

function childrenOf(tree: PlanConfig["tree"], id: number): number[] {
  return Object.prototype.hasOwnProperty.call(tree, id) ? tree[id] : [];
}

/** The task's descendants by the outline, without the task itself. */
function descendants(tree: PlanConfig["tree"], id: number): Set<number> {
  const out = new Set<number>();
  const stack = [...childrenOf(tree, id)];
  while (stack.length) {
    const next = stack.pop()!;
    if (next === id || out.has(next)) continue;
    out.add(next);
    stack.push(...childrenOf(tree, next));
  }
  return out;
}

export function nextTaskId(tasks: readonly PlanTask[]): number {
  return tasks.length ? tasks.reduce((max, t) => Math.max(max, t.id), -Infinity) + 1 : 1;
}

function newTask(id: number, name: string): PlanTask {
  return { id, name, start: null, days: 1, percent: 0, resource: null, notes: null };
}

function withTask(state: PlanState, at: number, task: PlanTask, config: PlanConfig): PlanState {
  const tasks = [...state.tasks];
  tasks.splice(at, 0, task);
  return { ...state, tasks, config };
}

/** A new task below the row (at the end for none), next to it in its parent's list. */
export function addTaskAfter(state: PlanState, id: number | null): PlanState {
  const index = id === null ? -1 : state.tasks.findIndex((t) => t.id === id);
  const task = newTask(nextTaskId(state.tasks), "New task");
  const config = cloneConfig(state.config);
  const owner = index < 0 ? undefined : outlineParents(config.tree).get(id!);
  if (owner !== undefined) {
    const list = config.tree[owner];
    list.splice(list.indexOf(id!) + 1, 0, task.id);
  }
  return withTask(state, index < 0 ? state.tasks.length : index + 1, task, config);
}

/** A new task in the row's place, just before it in its parent's list. */
export function insertTaskAbove(state: PlanState, id: number): PlanState {
  const index = state.tasks.findIndex((t) => t.id === id);
  if (index < 0) return state;
  const task = newTask(nextTaskId(state.tasks), "New task");
  const config = cloneConfig(state.config);
  const owner = outlineParents(config.tree).get(id);
  if (owner !== undefined) {
    const list = config.tree[owner];
    list.splice(list.indexOf(id), 0, task.id);
  }
  return withTask(state, index, task, config);
}

/** A new first child of the row, directly below it. */
export function addSubtask(state: PlanState, id: number): PlanState {
  const index = state.tasks.findIndex((t) => t.id === id);
  if (index < 0) return state;
  const task = newTask(nextTaskId(state.tasks), "New subtask");
  const config = cloneConfig(state.config);
  config.tree[id] = [task.id, ...childrenOf(config.tree, id)];
  return withTask(state, index + 1, task, config);
}

export function taskDepths(tasks: readonly PlanTask[], tree: PlanConfig["tree"]): Map<number, number> {
  const parent = outlineParents(tree);
  const depths = new Map<number, number>();
  for (const t of tasks) {
    let depth = 0;
    for (let at = parent.get(t.id); at !== undefined && depth < DEPTH_STEPS; at = parent.get(at)) depth++;
    depths.set(t.id, depth);
  }
  return depths;
}

/** An outline from table order and depths: each row is the last child of the nearest shallower row above it. */
export function rebuildTree(tasks: readonly PlanTask[], depths: ReadonlyMap<number, number>): PlanConfig["tree"] {
  const tree: PlanConfig["tree"] = {};
  const stack: { id: number; depth: number }[] = [];
  for (const t of tasks) {
    const depth = depths.get(t.id) ?? 0;
    while (stack.length && stack[stack.length - 1].depth >= depth) stack.pop();
    if (stack.length) (tree[stack[stack.length - 1].id] ??= []).push(t.id);
    stack.push({ id: t.id, depth });
  }
  return tree;
}

function shifted(state: PlanState, id: number, by: number): PlanState {
  const depths = taskDepths(state.tasks, state.config.tree);
  for (const moved of [id, ...descendants(state.config.tree, id)]) {
    if (depths.has(moved)) depths.set(moved, Math.max(0, depths.get(moved)! + by));
  }
  const config = cloneConfig(state.config);
  config.tree = rebuildTree(state.tasks, depths);
  return { ...state, config };
}

export function indentTask(state: PlanState, id: number): PlanState {
  const index = state.tasks.findIndex((t) => t.id === id);
  if (index <= 0) return state;
  const depths = taskDepths(state.tasks, state.config.tree);
  if (depths.get(state.tasks[index - 1].id)! < depths.get(id)!) return state;
  return shifted(state, id, 1);
}

export function outdentTask(state: PlanState, id: number): PlanState {
  const index = state.tasks.findIndex((t) => t.id === id);
  if (index < 0 || taskDepths(state.tasks, state.config.tree).get(id) === 0) return state;
  return shifted(state, id, -1);
}

export function copyRows(state: PlanState, ids: readonly number[]): ClipboardRow[] {
  const chosen = new Set<number>();
  for (const id of ids) {
    chosen.add(id);
    for (const d of descendants(state.config.tree, id)) chosen.add(d);
  }
  const depths = taskDepths(state.tasks, state.config.tree);
  const rows = state.tasks.filter((t) => chosen.has(t.id));
  const shallowest = rows.reduce((min, t) => Math.min(min, depths.get(t.id)!), Infinity);
  return rows.map((t) => {
    const row: ClipboardRow = {
      name: t.name,
      start: t.start,
      days: t.days,
      percent: t.percent,
      resource: t.resource,
      notes: t.notes,
      depth: depths.get(t.id)! - shallowest,
    };
    if (t.extra) row.extra = { ...t.extra };
    return row;
  });
}

/** Pastes after the anchor row's sub-tree (after the last row for none). */
export function pasteRows(state: PlanState, id: number | null, rows: readonly ClipboardRow[]): { state: PlanState; insertAt: number } {
  if (!rows.length) return { state, insertAt: -1 };
  const depths = taskDepths(state.tasks, state.config.tree);
  const found = id === null ? -1 : state.tasks.findIndex((t) => t.id === id);
  const anchor = found >= 0 ? found : state.tasks.length - 1;
  const anchorDepth = found >= 0 ? depths.get(id!)! : 0;
  let insertAt = anchor + 1;
  if (found >= 0) while (insertAt < state.tasks.length && depths.get(state.tasks[insertAt].id)! > anchorDepth) insertAt++;

  let nextId = nextTaskId(state.tasks);
  const pasted = rows.map((r) => {
    const task: PlanTask = {
      id: nextId++,
      name: r.name,
      start: r.start,
      days: r.days,
      percent: r.percent,
      resource: r.resource,
      notes: r.notes,
    };
    if (r.extra) task.extra = { ...r.extra };
    depths.set(task.id, anchorDepth + r.depth);
    return task;
  });
  const tasks = [...state.tasks.slice(0, insertAt), ...pasted, ...state.tasks.slice(insertAt)];
  const config = cloneConfig(state.config);
  config.tree = rebuildTree(tasks, depths);
  return { state: { ...state, tasks, config }, insertAt };
}

/** Removes ids from an id-keyed record's keys and from the lists it holds; empty lists go. */
function pruneLists<T>(record: Record<number, T[]>, keep: (item: T) => boolean): void {
  for (const owner of idKeys(record)) {
    const list = record[owner].filter(keep);
    if (list.length) record[owner] = list;
    else delete record[owner];
  }
}

/**
 * Removes the row; its children take its place in its parent's list. The
 * deleted id's details, highlight colour and collapsed state go with it, so a
 * later task that gets the same id starts clean.
 */
export function deleteTask(state: PlanState, id: number): PlanState {
  const index = state.tasks.findIndex((t) => t.id === id);
  if (index < 0) return state;
  const config = cloneConfig(state.config);
  const owner = outlineParents(config.tree).get(id);
  const kids = childrenOf(config.tree, id);
  delete config.tree[id];
  if (owner !== undefined && owner !== id) {
    const list = config.tree[owner];
    list.splice(list.indexOf(id), 1, ...kids);
  }
  pruneLists(config.tree, (child) => child !== id);
  delete config.deps[id];
  pruneLists(config.deps, (d) => d.on !== id);
  if (config.view.collapsed) {
    config.view.collapsed = config.view.collapsed.filter((c) => c !== id);
    if (!config.view.collapsed.length) delete config.view.collapsed;
  }
  if (config.view.colors) {
    delete config.view.colors[id];
    if (!idKeys(config.view.colors).length) delete config.view.colors;
  }
  const tasks = state.tasks.filter((_, i) => i !== index);
  const next: PlanState = { ...state, tasks, config };
  if (state.details) {
    next.details = { ...state.details };
    delete next.details[id];
  }
  return next;
}

/** Ids become 1, 2, .. in table order; everything that names a task follows it. */
export function renumberTasks(state: PlanState): PlanState {
  const map = new Map<number, number>();
  const tasks = state.tasks.map((t, i) => {
    if (!map.has(t.id)) map.set(t.id, i + 1);
    return { ...t, id: i + 1 };
  });
  const known = (id: number) => map.has(id);
  const old = state.config;
  const config = cloneConfig(old);

  config.tree = {};
  for (const owner of idKeys(old.tree)) {
    if (!known(owner)) continue;
    const list = old.tree[owner].filter(known).map((c) => map.get(c)!);
    if (list.length) config.tree[map.get(owner)!] = list;
  }
  config.deps = {};
  for (const owner of idKeys(old.deps)) {
    if (!known(owner)) continue;
    const list = old.deps[owner].filter((d) => known(d.on)).map((d) => ({ ...d, on: map.get(d.on)! }));
    if (list.length) config.deps[map.get(owner)!] = list;
  }
  if (old.view.collapsed) {
    const list = old.view.collapsed.filter(known).map((c) => map.get(c)!);
    if (list.length) config.view.collapsed = list;
    else delete config.view.collapsed;
  }
  if (old.view.colors) {
    const colors: Record<number, string> = {};
    for (const id of idKeys(old.view.colors)) if (known(id)) colors[map.get(id)!] = old.view.colors[id];
    if (idKeys(colors).length) config.view.colors = colors;
    else delete config.view.colors;
  }
  const next: PlanState = { ...state, tasks, config };
  if (state.details) {
    const details: Record<number, TaskDetails> = {};
    for (const id of idKeys(state.details)) if (known(id)) details[map.get(id)!] = { ...state.details[id] };
    next.details = details;
  }
  return next;
}
