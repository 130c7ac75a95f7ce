// What the browser tests share: their arguments, a scripted host process spoken to one JSON line
// at a time, headless Chromium, and a watch on the page's errors and outside requests.
//
//   const args = parseArgs();                        // --name value pairs
//   const host = startHost(args.host, ["--dir", dir]);
//   const url = (await host.nextLine()).split(" ")[1];
//   host.tell({ call: "call-1" });
//   const browser = await launchChromium(args.playwright);
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

export function parseArgs() {
  const out = {};
  const all = process.argv.slice(2);
  for (let i = 0; i + 1 < all.length; i += 2) out[all[i].replace(/^--/, "")] = all[i + 1];
  return out;
}

export function startHost(program, argv) {
  const child = spawn(program, argv, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  let waiting = null;
  createInterface({ input: child.stdout }).on("line", (line) => {
    if (waiting) { const w = waiting; waiting = null; w(line); } else lines.push(line);
  });
  const exited = new Promise((done) => child.on("exit", done));
  let open = true;
  child.stdin.on("error", () => { open = false; });
  return {
    nextLine: () => lines.length ? Promise.resolve(lines.shift()) : new Promise((done) => { waiting = done; }),
    tell: (command) => { if (open) child.stdin.write(JSON.stringify(command) + "\n"); },
    tellAll: (commands) => { if (open) child.stdin.write(commands.map((c) => JSON.stringify(c) + "\n").join("")); },
    // Ends the host and waits until it has gone, so its servers are closed.
    quit: async () => {
      if (open) { child.stdin.write(JSON.stringify({ quit: true }) + "\n"); child.stdin.end(); open = false; }
      await exited;
    },
  };
}

export async function launchChromium(playwrightDir) {
  const { chromium } = await import(pathToFileURL(resolve(playwrightDir, "index.mjs")).href);
  return chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: ["--no-sandbox"] });
}

// Script errors, console errors, failed answers (the browser's own favicon request aside),
// browser dialogs and requests that leave `origin`.
export function watchProblems(page, origin) {
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error" && !/net::ERR_|^Failed to load resource/.test(m.text())) problems.push(m.text());
  });
  page.on("response", (r) => {
    if (r.status() >= 400 && !r.url().endsWith("/favicon.ico")) problems.push(`${r.status()} for ${r.url()}`);
  });
  page.on("dialog", (d) => { problems.push(`browser dialog: ${d.message()}`); d.dismiss(); });
  page.on("request", (r) => { if (!r.url().startsWith(origin) && !r.url().startsWith("data:")) problems.push("outside request " + r.url()); });
  return problems;
}
