// The real page in headless Chromium against the page server on a scripted engine: rows appear,
// change and go; markup in a line stays text; settings go to the engine and come back; a
// recording is renamed; a long call stays quick; a screenshot of a call in progress is kept.
//
//   node page_browser_test.mjs --host page_test_host --page index.html --playwright DIR --out DIR
import { mkdtempSync, writeFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { parseArgs, startHost, launchChromium, watchProblems } from "./browser_host.mjs";

const args = parseArgs();
const dir = mkdtempSync(join(tmpdir(), "page-test-"));
writeFileSync(join(dir, "call-0.txt"), "Me: hello\n");
writeFileSync(join(dir, "call-0.wav"), Buffer.alloc(44));

// Keep-alives a minute apart: a stream is gone early only when its page said goodbye.
const host = startHost(args.host, ["--page", args.page, "--dir", dir, "--keepalive-ms", "60000"]);
const { nextLine, tell } = host;

let browser;
let failed = false;
const deadline = setTimeout(() => { console.error("page test: out of time"); process.exit(1); }, 120000);
try {
  const port = Number((await nextLine()).split(" ")[1]);
  browser = await launchChromium(args.playwright);
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  const problems = watchProblems(page, `http://127.0.0.1:${port}/`);
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => document.getElementById("phase").textContent.startsWith("Ready"));

  // A call with rows that appear, change and go.
  tell({ call: "call-1" });
  await page.waitForFunction(() => document.getElementById("call").textContent === "End call");
  tell({ send: { type: "pending", seq: 1, t: "00:00:01" } });
  await page.waitForSelector('li[data-seq="1"].pending');
  tell({ send: { type: "partial", seq: 1, lang: "es", text: "hola qu", translation: "", target: "en", t: "00:00:01" } });
  await page.waitForSelector('li[data-seq="1"].partial');
  const markup = '<b>bold</b> & <img src=x onerror="window.hit=1"> "quoted"';
  tell({ line: { seq: 1, t: 1.2, speaker: 1, lang: "es", text: markup, translation: "Hello, how are you?", target: "en",
                 terms: [{ es: "cita", en: "appointment", note: "a meeting" }] } });
  await page.waitForSelector('li[data-seq="1"]:not(.partial):not(.pending)');
  const row1 = await page.$eval('li[data-seq="1"]', (li) => ({
    text: li.querySelector(".text").textContent, elements: li.querySelectorAll(".text *").length,
    translation: li.querySelector(".translation").textContent, speaker: li.querySelector(".speaker").textContent,
    term: li.querySelector(".term").textContent, hit: window.hit === 1 }));
  assert.deepEqual(row1, { text: markup, elements: 0, translation: "Hello, how are you?", speaker: "Caller",
                           term: "cita · appointment", hit: false });
  tell({ send: { type: "pending", seq: 2, t: "00:00:04" } });
  await page.waitForSelector('li[data-seq="2"]');
  tell({ send: { type: "drop", seq: 2 } });
  await page.waitForSelector('li[data-seq="2"]', { state: "detached" });
  tell({ send: { type: "error", seq: 3, text: "Recognition failed." } });
  await page.waitForSelector('li[data-seq="3"].failed');
  tell({ send: { type: "note", text: "Downloading Whisper small (first time only): 42%" } });
  await page.waitForSelector('.banner [role=progressbar][aria-valuenow="42"]');
  tell({ send: { type: "level", mic: 0, v: 0.6 } });
  await page.waitForSelector('.meter[data-mic="0"]');

  // Settings go to the engine and come back.
  await page.click("#open-settings");
  await page.waitForSelector("#settings:not([hidden])");
  await page.waitForSelector("#set-mic option[value='USB Headset']", { state: "attached" });
  await page.screenshot({ path: join(args.out, "page-settings.png") });
  await page.selectOption("#set-keep", "transcript");
  await page.fill("#set-speakers input >> nth=0", "Ana");
  await page.click("#settings-save");
  await page.waitForSelector("#settings", { state: "hidden" });
  tell({ calls: true });
  const calls = JSON.parse(await nextLine());
  const applied = calls.find((c) => c.startsWith("apply_settings "));
  assert.ok(applied, "settings reached the engine");
  const body = JSON.parse(applied.slice("apply_settings ".length));
  assert.equal(body.keep, "transcript");
  assert.equal(body.speakers[0].name, "Ana");
  assert.ok(calls.includes("save_settings"));
  await page.click("#open-settings");
  assert.equal(await page.$eval("#set-keep", (s) => s.value), "transcript");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#settings", { state: "hidden" });

  // Rename a recording.
  await page.click("#open-recordings");
  await page.waitForSelector("#recordings-list .recording");
  await page.click("#recordings-list .recording:has-text('call-0') button:has-text('Rename')");
  await page.fill("#recordings-list input[type=text]", "Call with Ana");
  await page.click("#recordings-list button:has-text('Save')");
  await page.waitForSelector("#recordings-list .recording:has-text('Call with Ana')");
  assert.ok(existsSync(join(dir, "Call with Ana.txt")) && existsSync(join(dir, "Call with Ana.wav")));
  await page.keyboard.press("Escape");

  // Pairing the phone shows a code per address; the keyboard pauses and resumes.
  await page.click("#open-phone");
  await page.click("#phone-toggle");
  await page.waitForSelector("#phone-body .qr img[src^='data:image/svg+xml']");
  await page.screenshot({ path: join(args.out, "page-phone.png") });
  await page.keyboard.press("Escape");
  await page.keyboard.press("p");
  await page.waitForFunction(() => document.getElementById("pause").getAttribute("aria-pressed") === "true");
  await page.keyboard.press("p");
  await page.waitForFunction(() => document.getElementById("pause").getAttribute("aria-pressed") === "false");

  // A long call: thousands of rows arrive in a burst and the page keeps up.
  const started = Date.now();
  const batch = [];
  for (let seq = 10; seq < 3010; seq++)
    batch.push({ line: { seq, t: seq, speaker: seq % 2, lang: "es", text: `Frase número ${seq}`,
                         translation: `Sentence number ${seq}`, target: "en" } });
  host.tellAll(batch);
  await page.waitForFunction(() => document.querySelectorAll("#rows li").length >= 3002, null, { timeout: 60000 });
  const took = Date.now() - started;
  const order = await page.$$eval("#rows li", (items) => items.map((li) => Number(li.dataset.seq)));
  assert.deepEqual(order, [...order].sort((a, b) => a - b));
  console.log(`3000 rows shown in ${took} ms`);

  // A call in progress, as the user sees it.
  for (let seq = 3010; seq < 3016; seq++) tell({ send: { type: "level", mic: seq % 2, v: 0.2 + (seq % 5) / 8 } });
  tell({ line: { seq: 3020, t: 3725, speaker: 0, lang: "en", text: "Can we move the appointment to Thursday?",
                 translation: "¿Podemos mover la cita al jueves?", target: "es", terms: [{ es: "cita", en: "appointment" }] } });
  tell({ line: { seq: 3021, t: 3731, speaker: 1, lang: "es", text: "Sí, el jueves a las diez me viene bien.",
                 translation: "Yes, Thursday at ten works for me.", target: "en" } });
  tell({ send: { type: "partial", seq: 3022, lang: "es", text: "Perfecto, entonces", translation: "", target: "en", t: "01:02:15" } });
  await page.waitForSelector('li[data-seq="3022"]');
  await page.fill("#reply-text", "See you on Thursday");
  await page.click("#reply-go");
  await page.waitForSelector("#drafts .draft");
  await page.screenshot({ path: join(args.out, "page-call.png") });
  await page.setViewportSize({ width: 380, height: 760 });
  await page.screenshot({ path: join(args.out, "page-call-narrow.png") });

  assert.deepEqual(problems, []);

  // Closing the page says goodbye: its stream is gone at once, not after the grace period.
  tell({ pages: true });
  assert.equal(await nextLine(), "1");
  await page.close({ runBeforeUnload: true });
  let open = "1";
  for (const end = Date.now() + 30000; open !== "0" && Date.now() < end;) {
    await new Promise((r) => setTimeout(r, 50));
    tell({ pages: true });
    open = await nextLine();
  }
  assert.equal(open, "0");
  console.log("page test passed");
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  clearTimeout(deadline);
  if (browser) await browser.close();
  await host.quit();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
