// The real page in headless Chromium says what is true: a phrase that has finished waits rather
// than "listens"; a partial translation looks as provisional as its text; the lag goes with the
// call; the call's name and time stay in sight on a narrow window; the meters are labelled; the
// end of a call and a level switch are asked in the page, whose note says what the program
// answers the pick did (nothing for a pick a later one overtook); a failure stays until dismissed; a
// command comes in a box that can be copied, and no call is offered while the program could not
// start; a call waiting for its microphone fits a narrow window; the program's note on why no call
// started goes once the program is ready or a call starts, one on a request that lapsed only once
// a call starts, and other notes stay; a lost stream
// stops the call's clock; and the level list shows the user's pick while another level is in use,
// with a note that it loads when it can.
//
//   node page_states_test.mjs --host page_test_host --page index.html --playwright DIR --out DIR [--screens DIR]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { parseArgs, startHost, launchChromium, watchProblems } from "./browser_host.mjs";

const args = parseArgs();
const dir = mkdtempSync(join(tmpdir(), "page-states-"));
const host = startHost(args.host, ["--page", args.page, "--dir", dir]);
const screens = args.screens || args.out;

let browser;
let failed = false;
const deadline = setTimeout(() => { console.error("page states test: out of time"); process.exit(1); }, 150000);
try {
  const port = Number((await host.nextLine()).split(" ")[1]);
  const origin = `http://127.0.0.1:${port}/`;
  browser = await launchChromium(args.playwright);
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  const page = await context.newPage();
  const problems = watchProblems(page, origin);
  await page.clock.install();
  await page.clock.resume();
  await page.goto(origin);
  await page.waitForFunction(() => document.getElementById("phase").textContent === "Ready");
  const phase = () => page.$eval("#phase", (n) => n.textContent);
  const calls = async () => { host.tell({ calls: true }); return JSON.parse(await host.nextLine()); };

  // The meters carry a caption and a name each.
  host.tell({ send: { type: "level", mic: 0, v: 0.5 } });
  await page.waitForSelector('.meter[role=meter][aria-valuenow="50"]');
  assert.equal(await page.$eval(".meter", (m) => m.getAttribute("aria-label")), "Level of Built-in Microphone");
  assert.equal(await page.$eval("#meters", (m) => document.getElementById(m.getAttribute("aria-labelledby")).textContent), "Level");
  assert.ok(await page.isVisible("#levels-caption"));

  // A call: its name and clock stay in sight at every width, the narrowest included.
  host.tell({ call: "Call with Ana Martínez about Thursday" });
  await page.waitForFunction(() => document.getElementById("phase").textContent === "In a call");
  assert.equal(await page.textContent("#empty"), "The call is on. What is said appears here, with its translation below it.");
  for (const width of [1100, 820, 640]) {
    await page.setViewportSize({ width, height: 760 });
    const seen = await page.evaluate(() => {
      const label = document.getElementById("label"), timer = document.getElementById("timer");
      const box = (n) => n.getBoundingClientRect();
      return { name: label.textContent, whole: label.scrollWidth <= label.clientWidth, time: timer.textContent,
               timerIn: box(timer).width > 0 && box(timer).right <= innerWidth, labelIn: box(label).width > 0,
               scrolls: document.documentElement.scrollWidth > innerWidth };
    });
    assert.deepEqual({ ...seen, time: /^· \d\d:\d\d:\d\d$/.test(seen.time) },
                     { name: "Call with Ana Martínez about Thursday", whole: true, time: true, timerIn: true, labelIn: true,
                       scrolls: false }, `at ${width} px`);
    if (width === 640) await page.screenshot({ path: join(screens, "page-call-640.png") });
  }
  await page.setViewportSize({ width: 1100, height: 760 });

  // Phrases: only the newest, young one is "listening…"; the others wait for recognition.
  const after = (seq) => page.$eval(`li[data-seq="${seq}"] .text`, (n) => getComputedStyle(n, "::after").content);
  host.tell({ send: { type: "pending", seq: 1, t: "00:00:01" } });
  await page.waitForSelector('li[data-seq="1"].pending');
  assert.equal(await after(1), '"listening…"');
  host.tell({ send: { type: "pending", seq: 2, t: "00:00:04" } });
  await page.waitForSelector('li[data-seq="2"].pending');
  assert.deepEqual([await after(1), await after(2)], ['"waiting for recognition…"', '"listening…"']);
  await page.clock.fastForward(7000);  // longer than any phrase
  await page.waitForSelector('li[data-seq="2"].pending:not(.hearing)');
  assert.equal(await after(2), '"waiting for recognition…"');

  // A partial translation is as provisional as the partial text.
  host.tell({ send: { type: "partial", seq: 2, lang: "es", text: "hola qué", translation: "hello what", target: "en", t: "00:00:04" } });
  await page.waitForSelector('li[data-seq="2"].partial');
  const looks = await page.$eval('li[data-seq="2"]', (li) => {
    const style = (n) => { const s = getComputedStyle(n); return [s.color, s.fontStyle]; };
    return { text: style(li.querySelector(".text")), translation: style(li.querySelector(".translation")) };
  });
  assert.deepEqual(looks.translation, looks.text);
  assert.equal(looks.text[1], "italic");

  // The lag and the backlog belong to the call.
  host.tell({ send: { type: "status", phase: "ready", problem: "", paused: false, mic: "", label: "Whisper small + local",
                      loading: "", behind: 4, lag: 2.5 } });
  await page.waitForFunction(() => document.getElementById("phase").textContent === "In a call · 4 waiting · 2.5 s behind speech");

  // Ending the call is asked in the page; "Keep talking" keeps it.
  await page.click("#call");
  await page.waitForSelector("#ask[open]");
  assert.equal(await page.textContent("#ask-text"), "End the call? Its recording is closed and kept.");
  await page.screenshot({ path: join(args.out, "page-end-call.png") });
  await page.click("#ask-no");
  await page.waitForSelector("#ask", { state: "hidden" });
  assert.ok(!(await calls()).includes("end_call"));
  assert.equal(await page.textContent("#call"), "End call");
  await page.click("#call");
  await page.click("#ask-yes");
  await page.waitForFunction(() => document.getElementById("call").textContent === "Start call");
  assert.ok((await calls()).includes("end_call"));
  assert.equal(await phase(), "Ready");  // the last status still reports a lag: not shown between calls
  assert.equal(await page.textContent("#timer"), "");

  // A level switch is asked for; "Keep current" leaves the level as it was.
  await page.click("#open-settings");
  await page.waitForSelector("#set-level option[value=large]", { state: "attached" });
  await page.selectOption("#set-level", "large");
  await page.waitForSelector("#ask[open]");
  assert.match(await page.textContent("#ask-text"), /^Switch recognition to Large\?/);
  await page.click("#ask-no");
  await page.waitForSelector("#ask", { state: "hidden" });
  // The list goes back once the page has taken the answer, a moment after the dialog closed.
  await page.waitForFunction(() => document.getElementById("set-level").value === "small");
  await page.selectOption("#set-level", "large");
  await page.click("#ask-yes");
  await page.waitForFunction(() => document.getElementById("settings-note").textContent.startsWith("Loading the new level"));
  assert.deepEqual((await calls()).filter((c) => c.startsWith("set_level")), ["set_level large"]);
  // The note says what the program answers the pick did, and a pick it answers as overtaken by a
  // later one writes nothing over what that one said. The page's fetch is watched so the test
  // knows when the page has handled each answer: a task after the answer's own continuation.
  await page.evaluate(() => {
    const fetched = window.fetch;
    window.effortAnswers = [];
    const nextTask = () => new Promise((done) => { const c = new MessageChannel(); c.port1.onmessage = done; c.port2.postMessage(0); });
    window.fetch = async (...args) => {
      const res = await fetched(...args);
      if (new URL(res.url).pathname !== "/effort") return res;
      const json = res.json.bind(res);
      res.json = () => json().then((data) => { nextTask().then(() => window.effortAnswers.push(data.pick)); return data; });
      return res;
    };
  });
  const settingsNote = () => page.textContent("#settings-note");
  const answered = (n) => page.waitForFunction((n) => window.effortAnswers.length === n, n);
  host.tell({ level_pick: "in_use" });
  await calls();  // the host has taken the command
  await page.selectOption("#set-level", "small");
  await answered(1);
  assert.equal(await settingsNote(), "Small is your choice from now on. It is already in use, so nothing needs to load.");
  host.tell({ level_pick: "overtaken" });
  await calls();
  await page.selectOption("#set-level", "large");
  await page.waitForSelector("#ask[open]");
  await page.click("#ask-yes");
  await answered(2);
  assert.deepEqual(await page.evaluate(() => window.effortAnswers), ["in_use", "overtaken"]);
  assert.equal(await settingsNote(), "Small is your choice from now on. It is already in use, so nothing needs to load.");
  host.tell({ level_pick: "loading" });
  await calls();
  await page.keyboard.press("Escape");
  await page.waitForSelector("#settings", { state: "hidden" });

  // The user's pick stays in the list while another level is in use (here the call's languages
  // rule it out), and a note says that it loads when it can; once in use, the note goes.
  const settingsWith = (change) => ({
    type: "settings",
    settings: { speakers: [{ name: "Me", where: "room", lang: "auto", mic: "" }, { name: "Caller", where: "phone", lang: "auto", mic: "" }],
                translator: "local", mic: "", loopback: "", keep: "all", effort: "parakeet", gpu: "", outputs: [],
                languages: ["en", "zh"], screen: "en", updates: "auto" },
    os: "linux",
    languages: { en: { name: "English", voice: true, euro: true }, zh: { name: "Chinese", voice: true, euro: false } },
    levels: [{ id: "tiny", label: "Whisper tiny" }, { id: "base", label: "Whisper base" }],
    level: "base", loading: "", choice: { id: "parakeet", label: "Parakeet" }, translators: ["local"], voices: true,
    roomphone: true, computer: true, mics: ["Built-in Microphone"], gpus: [], auto_gpu: "CPU", gpu_pack: null, on: "CPU",
    update: null, label: "Whisper base (CPU) + local", ...change });
  const levelList = () => page.evaluate(() => {
    const list = document.getElementById("set-level");
    return { value: list.value, shown: list.selectedOptions[0].textContent, pickable: !list.selectedOptions[0].disabled,
             note: document.getElementById("level-note").textContent };
  });
  await page.click("#open-settings");
  host.tell({ send: settingsWith({}) });
  await page.waitForFunction(() => document.getElementById("set-level").value === "parakeet");
  assert.deepEqual(await levelList(), {
    value: "parakeet", shown: "Parakeet", pickable: false,
    note: "Parakeet is your choice: it loads when the call's languages and the compute device allow it. Whisper base hears the call meanwhile." });
  assert.ok(await page.isVisible("#level-note"));
  // Offered again but not in use yet.
  host.tell({ send: settingsWith({ levels: [{ id: "base", label: "Whisper base" }, { id: "parakeet", label: "Parakeet" }] }) });
  await page.waitForFunction(() => document.getElementById("level-note").textContent.includes("it loads when it can."));
  assert.deepEqual(await levelList(), {
    value: "parakeet", shown: "Parakeet", pickable: true,
    note: "Parakeet is your choice: it loads when it can. Whisper base hears the call meanwhile." });
  host.tell({ send: settingsWith({ levels: [{ id: "base", label: "Whisper base" }, { id: "parakeet", label: "Parakeet" }], level: "parakeet" }) });
  await page.waitForFunction(() => document.getElementById("level-note").textContent === "");
  assert.equal((await levelList()).value, "parakeet");
  // A render while the user is in a field keeps the field's focus and selection: the typing goes on
  // into it, and none of it reaches the page's keys ("p" pauses).
  await page.click("#set-speakers input >> nth=0");
  await page.$eval("#set-speakers input", (input) => { input.select(); input.dataset.before = "render"; });
  host.tell({ send: settingsWith({ levels: [{ id: "base", label: "Whisper base" }, { id: "parakeet", label: "Parakeet" }], level: "parakeet" }) });
  await page.waitForSelector("#set-speakers input:not([data-before])");
  await page.keyboard.type("Ana p");
  assert.deepEqual(await page.evaluate(() => ({ value: document.querySelector("#set-speakers input").value,
                                                 focused: document.activeElement === document.querySelector("#set-speakers input"),
                                                 paused: document.getElementById("pause").getAttribute("aria-pressed") })),
                   { value: "Ana p", focused: true, paused: "false" });
  await page.keyboard.press("Escape");
  await page.waitForSelector("#settings", { state: "hidden" });
  host.tell({ send: settingsWith({ levels: [{ id: "small", label: "Small" }, { id: "large", label: "Large" }], level: "small",
                                    choice: { id: "small", label: "Small" }, label: "Whisper small + local",
                                    translators: ["local", "claude"],
                                    languages: { en: { name: "English", voice: true, euro: true }, es: { name: "Spanish", voice: true, euro: true } },
                                    settings: { ...settingsWith({}).settings, effort: "small", languages: ["en", "es"] } }) });

  // A failure stays until it is dismissed, however long it waits.
  host.tell({ send: { type: "note", text: "Couldn't load Large: not enough memory" } });
  const failure = '.banner.bad:has-text("Couldn\'t load Large")';
  await page.waitForSelector(failure);
  await page.clock.fastForward(10 * 60 * 1000);
  assert.ok(await page.isVisible(failure));
  await page.click(`${failure} >> text=Dismiss`);
  await page.waitForSelector(failure, { state: "detached" });

  // A command to run comes in a box of its own, and its Copy button copies exactly it.
  const command = "DIZAVERUDIZ_OVOD=/home/a/data '/opt/my app/fetchery' --parakeet";
  host.tell({ send: { type: "status", phase: "error", paused: false, mic: "", label: "", loading: "", behind: 0, lag: 0,
                      problem: `No translation models. Missing in /home/a/data/models: the Spanish–English pair. Fetch them with: ${command} — then start rirazozadez again.` } });
  await page.waitForSelector(".banner.bad .command code");
  assert.equal(await page.textContent(".banner.bad .command code"), command);
  assert.match(await page.textContent(".banner.bad"), /Fetch them with:.*then start rirazozadez again\./);
  await page.click(".banner.bad .command button");
  await page.waitForFunction(() => document.querySelector(".banner.bad .command .hint").textContent === "Copied.");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), command);
  // Meanwhile no call can start, and the page does not invite one.
  assert.deepEqual(await page.evaluate(() => [document.getElementById("call").disabled, document.getElementById("empty").textContent]),
                   [true, "Calls can start once the problem above is solved."]);
  host.tell({ send: { type: "status", phase: "ready", problem: "", paused: false, mic: "", label: "", loading: "", behind: 0, lag: 0 } });
  await page.waitForSelector(".banner.bad", { state: "detached" });
  assert.equal(await page.$eval("#call", (b) => b.disabled), false);

  // A call waiting for its microphone fits a narrow window.
  await page.setViewportSize({ width: 380, height: 760 });
  const ready = { type: "status", phase: "ready", problem: "", paused: false, label: "Parakeet v3 (CPU) + OPUS-MT (local)",
                  loading: "", behind: 0, lag: 0 };
  const noCall = { type: "call", active: false, name: "", started: 0, folder: "/home/a/Documents/Call Recordings",
                   replay: false, keep: "all" };
  host.tell({ send: { ...ready, mic: "Built-in Microphone stopped sending audio. Reconnecting…" } });
  host.tell({ send: { ...noCall, waiting: true } });
  await page.waitForFunction(() => document.getElementById("phase").textContent === "Call waiting for the microphone…");
  assert.equal(await page.textContent("#call"), "Cancel call");
  assert.deepEqual(await page.evaluate(() => [document.documentElement.scrollWidth, innerWidth]), [380, 380],
                   "the waiting state fits 380 px");
  host.tell({ send: { ...noCall, waiting: false } });
  host.tell({ send: { ...ready, mic: "" } });
  await page.waitForFunction(() => document.getElementById("phase").textContent === "Ready");
  await page.setViewportSize({ width: 1100, height: 760 });

  // Why no call started goes once the program is ready, and once a call starts; another note stays.
  // The page knows such a note from what the program's answer to "Start call" says it is about, so
  // these refusals are in words no real one uses.
  const startCall = async () => {
    const [response] = await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname === "/call" && r.request().method() === "POST"),
      page.click("#call:has-text('Start call')"),
    ]);
    return { status: response.status(), data: await response.json() };
  };
  const noteOf = (words) => `.banner:has-text("${words}")`;
  host.tell({ send: { ...ready, mic: "", phase: "starting" } });
  await page.waitForFunction(() => document.getElementById("phase").textContent === "Starting…");
  host.tell({ refuse: "Patience, the models are on their way." });
  assert.deepEqual(await startCall(), { status: 409, data: { error: "Patience, the models are on their way.", about: "call_start" } });
  await page.waitForSelector(noteOf("Patience"));
  host.tell({ send: { ...ready, mic: "" } });
  await page.waitForSelector(noteOf("Patience"), { state: "detached" });

  host.tell({ refuse: "Somewhere else, please." });
  assert.equal((await startCall()).status, 409);
  await page.waitForSelector(noteOf("Somewhere else"));
  host.tell({ send: { type: "note", text: "Couldn't load Large: not enough memory" } });
  await page.waitForSelector(failure);
  // A program that stays ready leaves the note: the call is still refused.
  host.tell({ send: { ...ready, mic: "", label: "Whisper small + local" } });
  await page.waitForFunction(() => document.getElementById("label").textContent === "Whisper small + local");
  assert.ok(await page.isVisible(noteOf("Somewhere else")));
  host.tell({ refuse: "" });
  assert.deepEqual(await startCall(), { status: 200, data: { ok: true } });
  await page.waitForFunction(() => document.getElementById("phase").textContent === "In a call");
  await page.waitForSelector(noteOf("Somewhere else"), { state: "detached" });
  assert.ok(await page.isVisible(failure));
  await page.click(`${failure} >> text=Dismiss`);
  host.tell({ call: "" });
  await page.waitForFunction(() => document.getElementById("phase").textContent === "Ready");

  // A request that lapsed is said while the microphone is away; its note stays when the microphone
  // returns and the program is ready again, until a call starts. A refusal said meanwhile still
  // goes at "Ready". The words are none a real note uses: the page goes by what a note is about.
  host.tell({ send: { ...ready, mic: "Built-in Microphone stopped sending audio. Reconnecting…" } });
  await page.waitForFunction(() => document.getElementById("phase").textContent === "No input");
  host.tell({ send: { type: "note", text: "The wait ran out, in words of this test.", about: "call_lapse" } });
  host.tell({ send: { type: "note", text: "Not with this microphone, in words of this test.", about: "call_start" } });
  await page.waitForSelector(noteOf("Not with this microphone"));
  assert.ok(await page.isVisible(noteOf("The wait ran out")));
  host.tell({ send: { ...ready, mic: "" } });
  await page.waitForSelector(noteOf("Not with this microphone"), { state: "detached" });
  assert.equal(await phase(), "Ready");
  assert.ok(await page.isVisible(noteOf("The wait ran out")));
  host.tell({ call: "call-8" });
  await page.waitForFunction(() => document.getElementById("phase").textContent === "In a call");
  await page.waitForSelector(noteOf("The wait ran out"), { state: "detached" });
  host.tell({ call: "" });
  await page.waitForFunction(() => document.getElementById("phase").textContent === "Ready");
  // The two refusals are the only answers that were not "ok".
  const refused = `409 for ${origin}call`;
  assert.deepEqual(problems.filter((p) => p.startsWith("409 ")), [refused, refused]);
  problems.splice(0, problems.length, ...problems.filter((p) => p !== refused));

  assert.deepEqual(problems, []);

  // The program ends in the middle of a call without a last word: the page stops claiming a call
  // and stops its clock.
  host.tell({ call: "call-9" });
  await page.waitForFunction(() => document.getElementById("phase").textContent === "In a call");
  await host.quit();
  await page.waitForFunction(() => document.getElementById("phase").textContent === "Not connected");
  const stopped = async () => page.evaluate(() => ({
    timer: document.getElementById("timer").textContent, label: document.getElementById("label").textContent,
    button: document.getElementById("call").textContent, disabled: document.getElementById("call").disabled,
    dot: document.getElementById("dot").className }));
  const before = await stopped();
  assert.deepEqual(before, { timer: "", label: "", button: "Start call", disabled: true, dot: "dot " });
  await page.clock.fastForward(5000);
  assert.deepEqual(await stopped(), before);
  assert.ok(await page.isVisible('.banner:has-text("Lost the connection to the program")'));
  console.log("page states test passed");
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
