// Who may use the page, in headless Chromium against the page server on a scripted engine:
// the address with the access token leads to the clean address with a working page (its
// requests and event stream carry the cookie); the bare address is refused; another site that
// puts the page in a frame of its own gets no document in it.
//
//   node page_access_browser_test.mjs --host page_test_host --page index.html --playwright DIR
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { createInterface } from "node:readline";
import { randomBytes } from "node:crypto";
import assert from "node:assert/strict";

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, arg, i, all) =>
  (i % 2 === 0 ? [...pairs, [arg.replace(/^--/, ""), all[i + 1]]] : pairs), []));
const { chromium } = await import(pathToFileURL(resolve(args.playwright, "index.mjs")).href);

const dir = mkdtempSync(join(tmpdir(), "page-access-test-"));

// One page test host; `token` (or none) as the program would give it.
function startHost(token) {
  const extra = token ? ["--token", token] : [];
  const host = spawn(args.host, ["--page", args.page, "--dir", dir, ...extra], { stdio: ["pipe", "pipe", "inherit"] });
  const replies = createInterface({ input: host.stdout });
  const lines = [];
  let waiting = null;
  replies.on("line", (line) => { if (waiting) { const w = waiting; waiting = null; w(line); } else lines.push(line); });
  const nextLine = () => lines.length ? Promise.resolve(lines.shift()) : new Promise((done) => { waiting = done; });
  const tell = (command) => host.stdin.write(JSON.stringify(command) + "\n");
  return { host, nextLine, tell, port: async () => Number((await nextLine()).split(" ")[1]) };
}

const token = randomBytes(32).toString("hex");
const guarded = startHost(token);
const open = startHost(null);
let browser;
let failed = false;
const deadline = setTimeout(() => { console.error("page access test: out of time"); process.exit(1); }, 90000);
try {
  const port = await guarded.port();
  const openPort = await open.port();
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: ["--no-sandbox"] });

  // The address the program opens: the cookie is set, the token leaves the address bar, the page works.
  const user = await browser.newContext();
  const page = await user.newPage();
  await page.goto(`http://127.0.0.1:${port}/?token=${token}`);
  assert.equal(page.url(), `http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => document.getElementById("phase").textContent.startsWith("Ready"));
  guarded.tell({ pages: true });
  assert.equal(await guarded.nextLine(), "1");
  const cookies = await user.cookies(`http://127.0.0.1:${port}/`);
  assert.deepEqual(cookies.map((c) => [c.name, c.httpOnly, c.sameSite]), [[`rirazozadez-${port}`, true, "Strict"]]);
  const listing = await page.evaluate(async () => (await fetch("/recordings")).status);
  assert.equal(listing, 200);

  // Another browser profile (another account) without the token gets nothing but how to open it.
  const stranger = await browser.newContext();
  const other = await stranger.newPage();
  const refused = await other.goto(`http://127.0.0.1:${port}/`);
  assert.equal(refused.status(), 403);
  assert.match(await other.textContent("body"), /Start rirazozadez again/);
  const wrong = await other.goto(`http://127.0.0.1:${port}/?token=${"0".repeat(64)}`);
  assert.equal(wrong.status(), 403);

  // A foreign site framing the page (here one that needs no token, so framing alone is refused).
  const framer = await stranger.newPage();
  await framer.route("http://framer.test/**", (route) => route.fulfill({
    contentType: "text/html",
    body: `<!DOCTYPE html><iframe id="page" src="http://127.0.0.1:${openPort}/"></iframe>` +
          `<iframe id="own" srcdoc="<p id='fine'>fine</p>"></iframe>`,
  }));
  await framer.goto("http://framer.test/", { waitUntil: "load" });
  const frameOf = async (id) => (await framer.$(`iframe#${id}`)).contentFrame();
  const own = await frameOf("own");
  assert.equal(await own.evaluate(() => !!document.getElementById("fine")), true);  // framing itself works
  const framed = await frameOf("page");
  const shown = framed ? await framed.evaluate(() => !!document.getElementById("phase")).catch(() => false) : false;
  assert.equal(shown, false);
  open.tell({ pages: true });
  assert.equal(await open.nextLine(), "0");  // the framed page never ran: no event stream
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  clearTimeout(deadline);
  if (browser) await browser.close();
  for (const { host, tell } of [guarded, open]) {
    tell({ quit: true });
    host.stdin.end();
  }
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
