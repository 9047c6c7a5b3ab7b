import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, type Mounted } from "../ui/testing/render";
import type { EmailServices } from "./emailActions";
import { sha256Hex, type ParsedEmail } from "./emailModel";
import { parseEmailBytes, parseEmailHead } from "./emailParse";
import { EmailView } from "./EmailView";
import { bytesToBase64 } from "../platform/base64";
import { safeBody } from "./safeBody";
import type { SanitiseAsk } from "./sanitiseWorker";

// A reading worker that answers with what the test hands it, when it says;
// the sanitising worker answers at once, as the real one would.
class FakeWorker {
  static last: FakeWorker | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: { message: string }) => void) | null = null;
  private readonly sanitiser: boolean;
  constructor(url: URL | string) {
    this.sanitiser = String(url).includes("sanitiseWorker");
    if (!this.sanitiser) FakeWorker.last = this;
  }
  postMessage(ask: SanitiseAsk) {
    if (this.sanitiser) queueMicrotask(() => this.onmessage?.({ data: { id: ask.id, ok: true, safe: safeBody(ask.source, ask.allowWebImages) } }));
  }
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

const whole = { readBytes: async () => MESSAGE } as unknown as EmailServices;
const streamed = {
  readBytes: async () => {
    throw new Error("read whole");
  },
  streamBytes: async () => ({
    size: MESSAGE.length,
    body: new ReadableStream({
      start(c) {
        c.enqueue(MESSAGE.slice(0, 40));
        c.enqueue(MESSAGE.slice(40));
        c.close();
      },
    }),
  }),
} as unknown as EmailServices;

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
  vi.unstubAllGlobals();
});

describe("EmailView", () => {
  it.each([
    ["read whole", whole, null],
    ["streamed", streamed, "f".repeat(64)],
  ])("shows the head while the body is still being read, then the whole message (%s)", async (_how, services, sha256) => {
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
    await act(async () => FakeWorker.last!.onmessage!({ data: { ok: true, email, bytes: MESSAGE, sha256 } }));
    await vi.waitFor(() => expect(m!.query("[data-testid=email-attachments]")?.textContent).toContain("q4.pdf"));
    expect(m.query("[data-testid=email-body-loading]")).toBeNull();
    // The file's fingerprint, from the worker when it took it, else from the page.
    const want = sha256 ?? (await sha256Hex(MESSAGE));
    expect(m.get("[data-testid=email-evidence]").textContent).toContain(`${want.slice(0, 8)}…${want.slice(-8)}`);
    // The body is made safe after the message is shown; the test ends once it is there.
    await vi.waitFor(() => expect(m!.query("[data-testid=email-body]")).not.toBeNull());
  });

  it("reads a large picture from the message only when it is viewed", async () => {
    const png = Uint8Array.from({ length: 300_000 }, (_, i) => (i * 31) & 255);
    png.set([0x89, 0x50, 0x4e, 0x47]);
    const message = new TextEncoder().encode(
      [
        "From: a@example.org",
        "Subject: Photo",
        'Content-Type: multipart/mixed; boundary="p"',
        "",
        "--p",
        "Content-Type: text/plain",
        "",
        "The photo",
        "--p",
        'Content-Type: image/png; name="photo.png"',
        "Content-Transfer-Encoding: base64",
        "",
        bytesToBase64(png).replace(/(.{76})/g, "$1\r\n"),
        "--p--",
        "",
      ].join("\r\n"),
    );
    const statuses: string[] = [];
    const reading = { readBytes: async () => message } as unknown as EmailServices;
    m = mount(<EmailView path="/m/photo.eml" onStatus={(t) => statuses.push(t)} onOpenPath={() => undefined} onOpenExternal={async () => undefined} services={reading} />);
    await vi.waitFor(() => expect(m!.query("[data-testid=email-attachment]")?.textContent).toContain("293 KB"));
    const view = [...m.get("[data-testid=email-attachment]").querySelectorAll("button")].find((b) => b.textContent === "View")!;
    await act(async () => view.click());
    await vi.waitFor(() => expect(m!.query("[data-testid=email-pictures] img")).not.toBeNull());
    expect(m.get("[data-testid=email-pictures] img").getAttribute("src")).toBe(`data:image/png;base64,${bytesToBase64(png)}`);
    expect(statuses).toContain("Reading photo.png…");
    await vi.waitFor(() => expect(m!.query("[data-testid=email-body]")).not.toBeNull());
  });
});
