import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, type Mounted } from "../ui/testing/render";
import type { EmailServices } from "./emailActions";
import type { ParsedEmail } from "./emailModel";
import { parseEmailBytes, parseEmailHead } from "./emailParse";
import { EmailView } from "./EmailView";

// A worker that answers with what the test hands it, when it says.
class FakeWorker {
  static last: FakeWorker | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: { message: string }) => void) | null = null;
  constructor() {
    FakeWorker.last = this;
  }
  postMessage() {}
  terminate() {}
}

const MESSAGE = new TextEncoder().encode(
  [
    "From: Anong <anong@example.org>",
    "To: ben@example.com",
    "Subject: Quarter figures",
    "Date: Tue, 01 Dec 2026 09:30:00 +0700",
    'Content-Type: multipart/mixed; boundary="b"',
    "",
    "--b",
    "Content-Type: text/html; charset=utf-8",
    "",
    "<p>The figures</p>",
    "--b",
    "Content-Type: application/pdf",
    'Content-Disposition: attachment; filename="q4.pdf"',
    "",
    "%PDF-1.7",
    "--b--",
    "",
  ].join("\r\n"),
);

const services = { readBytes: async () => MESSAGE } as unknown as EmailServices;

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
  vi.unstubAllGlobals();
});

describe("EmailView", () => {
  it("shows the head while the body is still being read, then the whole message", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    FakeWorker.last = null;
    m = mount(<EmailView path="/m/q4.eml" onStatus={() => undefined} onOpenPath={() => undefined} onOpenExternal={async () => undefined} services={services} />);
    await vi.waitFor(() => expect(FakeWorker.last).not.toBeNull());
    const head = (await parseEmailHead(MESSAGE, "q4.eml")) as ParsedEmail;
    await act(async () => FakeWorker.last!.onmessage!({ data: { head } }));
    expect(m.get("[data-testid=email-subject]").textContent).toBe("Quarter figures");
    expect(m.get("[data-testid=email-sender]").textContent).toContain("Anong");
    expect(m.get("[data-testid=email-body-loading]").textContent).toBe("Opening email…");
    expect(m.query("[data-testid=email-attachments]")).toBeNull();

    const email = await parseEmailBytes(MESSAGE, "q4.eml");
    await act(async () => FakeWorker.last!.onmessage!({ data: { ok: true, email } }));
    await vi.waitFor(() => expect(m!.query("[data-testid=email-attachments]")?.textContent).toContain("q4.pdf"));
    expect(m.query("[data-testid=email-body-loading]")).toBeNull();
    // The body is made safe after the message is shown; the test ends once it is there.
    await vi.waitFor(() => expect(m!.query("[data-testid=email-body]")).not.toBeNull());
  });
});
