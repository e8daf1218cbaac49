// Signing up and in, and a participant's own page: uploads, tokens, test matches.
import { currentSession, forgetSession, get, post, upload } from "./api.js";
import { ago, el, link, message, pill, show, table, when } from "./dom.js";

function field(label, attributes) {
  return el("label", {}, label, el("input", attributes));
}

function formPage(title, intro, fields, button, submit, after) {
  const status = el("div", { id: "form-status" });
  const form = el("form", { class: "stack card", id: "account-form" }, fields, el("button", { type: "submit" }, button), status);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    status.replaceChildren();
    const data = Object.fromEntries(new FormData(form).entries());
    try {
      await submit(data);
      forgetSession();
      location.assign(after);
    } catch (e) {
      status.replaceChildren(message(e.message));
    }
  });
  show(el("h1", {}, title), el("p", { class: "muted" }, intro), form);
}

export async function signupPage() {
  const session = await currentSession();
  formPage("Sign up", session.invite_only ? "This ladder takes new accounts with an invite code from its organisers." : "Make an account, then upload your bot.",
    [field("Name", { name: "name", autocomplete: "username", required: true, maxlength: 64 }),
      field("Password (8 characters at least)", { name: "password", type: "password", autocomplete: "new-password", required: true, minlength: 8 }),
      field(session.invite_only ? "Invite code" : "Invite code (for a private competition, if you have one)", { name: "invite", required: session.invite_only })],
    "Sign up", (data) => post("/api/signup", data), "/me");
}

export async function loginPage() {
  formPage("Sign in", "", [
    field("Name", { name: "name", autocomplete: "username", required: true }),
    field("Password", { name: "password", type: "password", autocomplete: "current-password", required: true })],
  "Sign in", (data) => post("/api/login", data), "/me");
}

export async function logOut() {
  await post("/api/logout");
  forgetSession();
  location.assign("/");
}

// Kept across redraws of the page, so that what an action said stays in sight.
const uploadStatus = el("div", { id: "upload-status" });
const testStatus = el("div", { id: "test-status" });
const newToken = el("div", { id: "new-token" });

function uploadCard(me, refresh) {
  const status = uploadStatus;
  const bots = el("datalist", { id: "my-bot-names" }, me.bots.map((b) => el("option", { value: b.name })));
  const form = el("form", { class: "stack", id: "upload-form" },
    el("label", {}, "Bot (a new name makes a new bot)", el("input", { name: "bot", list: "my-bot-names", required: true, maxlength: 64, value: me.bots[0]?.name ?? "" })), bots,
    me.competitions.length > 1 ? el("label", {}, "Competition (for a new bot)", el("select", { name: "competition" }, me.competitions.map((c) => el("option", { value: c.name }, c.title)))) : null,
    el("label", {}, "A .py, .js or .cpp file, or a .zip / .tar.gz of a folder", el("input", { name: "file", type: "file", required: true, accept: ".py,.js,.cpp,.zip,.tar.gz,.tgz" })),
    el("label", { class: "row" }, el("input", { name: "trial", type: "checkbox", value: "1" }), "Only to try in test matches (no rated matches)"),
    el("button", { type: "submit" }, "Upload"), status);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    status.replaceChildren(el("p", { class: "muted" }, "Uploading…"));
    try {
      const done = await upload(new FormData(form));
      status.replaceChildren(message(`${done.bot.name} version ${done.version.number} is uploaded: ${done.version.language === "cpp" ? "it is built, then" : "it"} plays a check match first.`, "ok"));
      form.querySelector("input[type=file]").value = "";
      refresh();
    } catch (e) {
      status.replaceChildren(message(e.message));
    }
  });
  return el("div", { class: "card" }, el("h2", {}, "Upload a version"),
    el("p", { class: "note" }, "Every upload is a new version; the newest that builds and starts is the one that plays. An archive may hold gridarena.json: {\"language\": \"python\", \"main\": \"bot.py\"} (or js, cpp), or {\"command\": [\"sh\", \"run.sh\"]}. The game's kit is put beside your files."),
    form);
}

function tokenCard(me, refresh) {
  const shown = newToken;
  const form = el("form", { class: "row", id: "token-form" }, el("input", { name: "label", placeholder: "what it is for (e.g. CI)", required: true, maxlength: 100 }), el("button", { type: "submit" }, "Make a token"));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    try {
      const made = await post("/api/tokens", { label: new FormData(form).get("label") });
      shown.replaceChildren(el("p", { class: "note" }, "Copy it now: it is shown this once. Submit with:"),
        el("div", { class: "token", id: "token-value" }, made.token),
        el("pre", { class: "log" }, `gridarena ladder submit ${location.origin} my_bot.py --token ${made.token}`));
      refresh();
    } catch (e) {
      shown.replaceChildren(message(e.message));
    }
  });
  return el("div", { class: "card" }, el("h2", {}, "API tokens"),
    el("p", { class: "note" }, "A token lets a script (your bot's CI) upload new versions: gridarena ladder submit URL FILE --token TOKEN."),
    form, shown,
    table([
      { title: "label", class: "name", cell: (t) => t.label },
      { title: "made", cell: (t) => when(t.created) },
      { title: "last used", cell: (t) => ago(t.last_used) },
      { title: "", cell: (t) => el("button", { class: "quiet", onclick: async () => { await post(`/api/tokens/${t.id}/delete`); refresh(); } }, "Delete") },
    ], me.tokens, { empty: "No token yet." }));
}

function testCard(me, refresh) {
  const status = testStatus;
  const form = el("form", { class: "stack", id: "test-form" },
    el("label", {}, "Your bot", el("select", { name: "bot" }, me.bots.map((b) => el("option", { value: b.name }, b.name)))),
    el("label", {}, `Opponents (names, separated by commas; empty: the samples${me.samples.length ? `, ${me.samples.join(", ")}` : ""})`, el("input", { name: "opponents" })),
    el("label", {}, "Matches", el("input", { name: "count", type: "number", min: 1, max: 5, value: 1 })),
    el("button", { type: "submit", disabled: me.bots.length === 0 }, "Play test matches"), status);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const data = new FormData(form);
    const opponents = String(data.get("opponents") ?? "").split(",").map((s) => s.trim()).filter(Boolean);
    try {
      const made = await post("/api/test-matches", { bot: data.get("bot"), opponents, count: Number(data.get("count")) });
      status.replaceChildren(message(`${made.matches.length} test match(es) queued.`, "ok"));
      refresh();
    } catch (e) {
      status.replaceChildren(message(e.message));
    }
  });
  return el("div", { class: "card" }, el("h2", {}, "Test matches"),
    el("p", { class: "note" }, "Unrated, played soon, shown to you only: your newest version that passed its check against the bots you name."),
    form,
    table([
      { title: "match", cell: (t) => link(`/matches/${t.id}`, `#${t.id}`) },
      { title: "state", class: "name", cell: (t) => pill(t.state) },
      { title: "players", class: "name", cell: (t) => t.players.map((p) => `${p.name}${p.place ? ` (${p.place})` : ""}`).join(" vs ") },
      { title: "asked", cell: (t) => ago(t.created) },
    ], me.tests, { empty: "No test match yet." }));
}

export async function mePage() {
  const session = await currentSession();
  if (!session.user) {
    location.assign("/login");
    return;
  }
  let timer = null;
  const draw = async () => {
    const me = await get("/api/me");
    const busy = me.versions.some((v) => ["queued", "building", "checking"].includes(v.state)) || me.tests.some((t) => ["queued", "running"].includes(t.state));
    show(
      el("h1", {}, `Your page, ${me.user.name}`),
      el("div", { class: "grid" },
        el("div", { class: "card" }, el("h2", {}, "Your bots"), table([
          { title: "bot", class: "name", cell: (b) => link(`/bots/${b.id}`, b.name) },
          { title: "plays", cell: (b) => b.current_version ? `v${b.current_version}` : "–" },
          { title: "newest", cell: (b) => b.newest_version ? `v${b.newest_version}` : "–" },
          { title: "", class: "name", cell: (b) => b.suspended ? pill("suspended") : b.disabled ? pill("failed", "disabled") : "" },
        ], me.bots, { empty: "No bot yet: upload one." })),
        uploadCard(me, draw)),
      el("h2", {}, "Your versions"),
      table([
        { title: "bot", class: "name", cell: (v) => link(`/bots/${v.bot_id}`, v.bot) },
        { title: "version", cell: (v) => `v${v.number}` },
        { title: "file", class: "name", cell: (v) => link(`/api/versions/${v.id}/source`, v.file_name) },
        { title: "uploaded", cell: (v) => ago(v.uploaded) },
        { title: "state", class: "name", cell: (v) => pill(v.state) },
        { title: "log", class: "text", cell: (v) => v.log ? el("details", {}, el("summary", {}, v.state === "failed" ? "the compiler's output" : "log"), el("pre", { class: "log" }, v.log)) : "" },
      ], me.versions, { empty: "No upload yet." }),
      el("div", { class: "grid" }, testCard(me, draw), tokenCard(me, draw)),
    );
    clearTimeout(timer);
    if (busy) timer = setTimeout(() => draw().catch(() => {}), 2000);
  };
  await draw();
}
