// The plan's spreadsheet export: build the workbook (in a worker where the
// page has workers), ask where to save it, write it. Loaded as a chunk of
// its own on first use; the spreadsheet library loads in the worker, so the
// page's thread never parses it.

import { call } from "../platform/commands";
import { save } from "../platform/dialog";
import { bytesToBase64 } from "../platform/base64";
import { defaultExportPath } from "../documents/documents";
import { todayIso } from "./planDates";
import { exportFileName, type PlanExportMode } from "./planExport";
import type { WorkbookOptions, WorkbookRequest } from "./planWorkbook";
import type { PlanZoom } from "./planTypes";

/** The workbook's bytes, or null when the note has no plan block; built on this thread. */
export async function buildPlanWorkbookBytes(
  text: string,
  baseName: string,
  mode: PlanExportMode,
  columns: readonly string[] | null | undefined,
  zoom: PlanZoom | null | undefined,
  options: WorkbookOptions,
): Promise<Uint8Array | null> {
  const m = await import("./planWorkbook");
  return m.buildPlanWorkbookBytes(text, baseName, mode, columns, zoom, options);
}

type WorkerAnswer = { ok: true; bytes: Uint8Array | null } | { ok: false; message: string };

function makeWorker(): Worker | null {
  if (typeof Worker === "undefined") return null;
  try {
    return new Worker(new URL("./planWorkbookWorker.ts", import.meta.url), { type: "module" });
  } catch {
    return null;
  }
}

/** The workbook built off the page's thread, or right here when the page has no workers. */
export function workbookBytes(request: WorkbookRequest): Promise<Uint8Array | null> {
  const worker = makeWorker();
  if (!worker) return buildPlanWorkbookBytes(request.text, request.baseName, request.mode, request.columns, request.zoom, request.options);
  return new Promise((resolve, reject) => {
    worker.onmessage = (e: MessageEvent<WorkerAnswer>) => {
      worker.terminate();
      if (e.data.ok) resolve(e.data.bytes);
      else reject(new Error(e.data.message));
    };
    worker.onerror = (e) => {
      worker.terminate();
      reject(new Error(e.message || "The workbook could not be built"));
    };
    worker.postMessage(request);
  });
}

function pageLanguage(): string | undefined {
  return (typeof document !== "undefined" && document.documentElement.lang) || (typeof navigator !== "undefined" ? navigator.language : undefined);
}

/** Builds the workbook, asks where to save it and writes it there; "error" when the note has no plan block. */
export async function exportPlanExcel(
  text: string,
  baseName: string,
  mode: PlanExportMode,
  columns: readonly string[] | null,
  zoom: PlanZoom | null,
  sourcePath: string | null,
): Promise<"ok" | "cancelled" | "error"> {
  const bytes = await workbookBytes({ text, baseName, mode, columns, zoom, options: { today: todayIso(), locale: pageLanguage() } });
  if (!bytes) return "error";
  const chosen = await save({ defaultPath: defaultExportPath(sourcePath, exportFileName(baseName, mode, "xlsx")), filters: [{ name: "Excel", extensions: ["xlsx"] }] });
  if (!chosen) return "cancelled";
  await call("write_binary_file", { path: chosen, dataBase64: bytesToBase64(bytes) });
  return "ok";
}
