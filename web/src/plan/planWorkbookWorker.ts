// Builds a plan workbook off the page's thread; the page ends this worker
// once it has answered.

import { buildPlanWorkbookBytes, type WorkbookRequest } from "./planWorkbook";

self.onmessage = async (e: MessageEvent<WorkbookRequest>) => {
  const post = (self as unknown as Worker).postMessage.bind(self);
  try {
    const r = e.data;
    const bytes = await buildPlanWorkbookBytes(r.text, r.baseName, r.mode, r.columns, r.zoom, r.options);
    if (bytes) post({ ok: true, bytes }, [bytes.buffer]);
    else post({ ok: true, bytes: null });
  } catch (err) {
    post({ ok: false, message: err instanceof Error ? err.message : String(err) });
  }
};
