// Who may use the page, in headless Chromium against the page server on a scripted engine:
// the address with the access token leads to the clean address with a working page (its
// requests and event stream carry the cookie); the bare address is refused; another site that
// puts the page, or the phone page, in a frame of its own gets no document in it.
//
//   node page_access_browser_test.mjs --host page_test_host --phone-host phone_test_host \
//        --page index.html --playwright DIR
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { createInterface } from "node:readline";
import { randomBytes } from "node:crypto";
import { createServer } from "node:http";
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
const phone = spawn(args["phone-host"], ["--dir", dir], { stdio: ["pipe", "pipe", "inherit"] });
const phoneUrl = new Promise((done) => createInterface({ input: phone.stdout }).on("line", (line) => {
  if (line.startsWith("url ")) done(line.slice(4));
}));
let browser;
let framerServer;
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
  // Both ways it names lead to the page: a second start (the running copy keeps its token file
  // for it) and the address the program printed.
  assert.deepEqual(await other.$$eval("p", (ps) => ps.map((p) => p.textContent)), [
    "This page opens from the program itself. Start rirazozadez again: it opens the page of the running copy, " +
      "with the access token that only your account can read.",
    "Or open the address the program printed when it started, the one that ends in ?token= and 64 letters and digits.",
  ]);
  const wrong = await other.goto(`http://127.0.0.1:${port}/?token=${"0".repeat(64)}`);
  assert.equal(wrong.status(), 403);

  // Another site on this computer (a page of another local server) framing the page and the phone
  // page. The page server here needs no token, so framing alone is what is refused; a frame of a
  // page without those headers, from another origin too, shows its document.
  const phoneAddress = await phoneUrl;
  framerServer = createServer((request, response) => {
    response.setHeader("Content-Type", "text/html");
    if (request.url === "/plain") return response.end(`<!DOCTYPE html><p id="fine">fine</p>`);
    response.end(`<!DOCTYPE html><iframe id="page" src="http://127.0.0.1:${openPort}/"></iframe>` +
                 `<iframe id="phone" src="${phoneAddress}"></iframe>` +
                 `<iframe id="own" src="http://localhost:${framerServer.address().port}/plain"></iframe>`);
  });
  await new Promise((done) => framerServer.listen(0, "127.0.0.1", done));
  const framer = await stranger.newPage();
  await framer.goto(`http://127.0.0.1:${framerServer.address().port}/`, { waitUntil: "load" });
  const frameOf = async (id) => (await framer.$(`iframe#${id}`)).contentFrame();
  const shows = async (id, element) => {
    const frame = await frameOf(id);
    return frame ? frame.evaluate((e) => !!document.getElementById(e), element).catch(() => false) : false;
  };
  assert.equal(await shows("own", "fine"), true);  // framing a page that allows it works
  assert.equal(await shows("page", "phase"), false);
  assert.equal(await shows("phone", "feed"), false);
  open.tell({ pages: true });
  assert.equal(await open.nextLine(), "0");  // the framed page never ran: no event stream
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  clearTimeout(deadline);
  if (browser) await browser.close();
  if (framerServer) framerServer.close();
  for (const { host, tell } of [guarded, open]) {
    tell({ quit: true });
    host.stdin.end();
  }
  phone.stdin.write(JSON.stringify({ quit: true }) + "\n");
  phone.stdin.end();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
