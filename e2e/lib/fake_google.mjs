// The fake Google server (the `fake-google` program of the debug build) as a
// process of its own, and the test home set up so that the program talks to
// it and the desktop's browser is the flows' fake one.
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { repo } from "./app.mjs";
import { within } from "./until.mjs";

const program = join(repo, "target", "debug", "fake-google");

/** Starts the server; resolves once it prints its base address. */
export async function startFakeGoogle() {
  const child = spawn(program, [], { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((ok) => child.once("exit", ok));
  const firstLine = new Promise((ok, fail) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", ok);
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`fake-google ended (${code}) before it listened`)));
  });
  const base = await within(firstLine, 20000, "fake-google to print its address");
  return {
    base,
    /**
     * A POST to one of its control routes under /__fake/, on a connection
     * of its own that closes after the reply: the server keeps an idle one
     * open for a minute, and would wait for it when it stops.
     */
    control(route, body) {
      const data = JSON.stringify(body);
      return new Promise((ok, fail) => {
        const req = request(
          `${base}/__fake/${route}`,
          {
            method: "POST",
            agent: false,
            headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(data) },
          },
          (reply) => {
            let text = "";
            reply.setEncoding("utf8");
            reply.on("data", (chunk) => (text += chunk));
            reply.on("end", () => {
              if (reply.statusCode === 200) ok(JSON.parse(text));
              else fail(new Error(`fake-google /__fake/${route}: ${reply.statusCode} ${text}`));
            });
          },
        );
        req.on("error", fail);
        req.end(data);
      });
    },
    async stop() {
      child.kill("SIGTERM");
      await exited;
    },
  };
}

/**
 * Points the home's program at `google` and makes the fake browser the
 * home's default for web links; what the browser reached and was shown lands
 * in the folder answered.
 */
export function useFakeGoogle(home, google) {
  home.env.VELMOR_GOOGLE_BASE = google.base;
  const seen = join(home.root, "browser");
  mkdirSync(seen, { recursive: true });
  const apps = join(home.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  const tool = join(repo, "e2e", "tools", "fake_browser.mjs");
  writeFileSync(
    join(apps, "velmor-e2e-browser.desktop"),
    "[Desktop Entry]\nType=Application\nName=Flow browser\n" +
      `Exec=${process.execPath} ${tool} ${seen} %u\n` +
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n",
  );
  writeFileSync(
    join(home.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=velmor-e2e-browser.desktop\n" +
      "x-scheme-handler/https=velmor-e2e-browser.desktop\n",
  );
  return seen;
}
