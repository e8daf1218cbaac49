// The organisers' page: matchmaking on or off, bots and accounts, ratings, invites, exports.
import { currentSession, get, post } from "./api.js";
import { el, link, message, pill, show, table, when } from "./dom.js";

export async function adminPage() {
  const status = el("div", { id: "admin-status" });
  const act = async (url, body, done) => {
    try {
      const answer = await post(url, body);
      status.replaceChildren(message(done(answer), "ok"));
      await draw();
    } catch (e) {
      status.replaceChildren(message(e.message));
    }
  };
  const me = (await currentSession()).user?.id;
  const draw = async () => {
    const admin = await get("/api/admin");
    const s = admin.settings;
    const invite = el("form", { class: "row", id: "invite-form" },
      el("input", { name: "note", placeholder: "for whom" }),
      el("select", { name: "competition" }, el("option", { value: "" }, "the ladder"), admin.competitions.map((c) => el("option", { value: c.name }, c.title))),
      el("input", { name: "uses", type: "number", min: 1, max: 10000, value: 1 }),
      el("button", { type: "submit" }, "Make an invite code"));
    invite.addEventListener("submit", (event) => {
      event.preventDefault();
      const data = Object.fromEntries(new FormData(invite).entries());
      act("/api/admin/invites", { ...data, uses: Number(data.uses) }, (a) => `Invite code (shown once): ${a.code}`);
    });
    const created = el("form", { class: "row", id: "competition-form" },
      el("label", {}, "Name (in addresses)", el("input", { name: "name", required: true, maxlength: 64 })),
      el("label", {}, "Title", el("input", { name: "title" })),
      el("label", {}, "Maps", el("select", { name: "maps", multiple: true, required: true, size: Math.min(4, Math.max(2, admin.maps.length)) }, admin.maps.map((m) => el("option", { value: m }, m)))),
      el("label", {}, "Players", el("input", { name: "players", type: "number", min: 2, max: 16, value: 2 })),
      el("label", {}, "Turns", el("input", { name: "turns", type: "number", min: 1, max: 100000, value: 300 })),
      el("label", { class: "row" }, el("input", { name: "private", type: "checkbox" }), "private"),
      el("button", { type: "submit" }, "Add a competition"));
    created.addEventListener("submit", (event) => {
      event.preventDefault();
      const data = new FormData(created);
      act("/api/admin/competitions", {
        name: data.get("name"), title: data.get("title"), maps: data.getAll("maps"),
        players: Number(data.get("players")), turns: Number(data.get("turns")), private: data.get("private") === "on",
      }, (a) => `The competition ${a.name} is open.`);
    });
    const privates = admin.competitions.filter((c) => c.private);
    const member = privates.length === 0 ? null : el("form", { class: "row", id: "member-form" },
      el("input", { name: "user", placeholder: "account", required: true }),
      el("select", { name: "competition" }, privates.map((c) => el("option", { value: c.name }, c.title))),
      el("button", { type: "submit" }, "Let into a private competition"));
    member?.addEventListener("submit", (event) => {
      event.preventDefault();
      const data = Object.fromEntries(new FormData(member).entries());
      act("/api/admin/members", data, (a) => `${a.member} may enter ${a.competition}.`);
    });
    show(
      el("h1", {}, `Organising ${s.name}`), status,
      el("div", { class: "card row" },
        el("span", {}, "Matchmaking: ", s.paused ? pill("failed", "paused") : pill("ready", "running")),
        el("button", { id: "pause-button", onclick: () => act(s.paused ? "/api/admin/resume" : "/api/admin/pause", {}, (a) => a.paused ? "Matchmaking is paused." : "Matchmaking runs again.") }, s.paused ? "Resume" : "Pause"),
        el("span", { class: "muted" }, `Sign-up: ${s.invite_only ? "with an invite code" : "open"} · suspended after ${s.suspend_after} faulty matches in a row · at least ${s.min_per_hour} matches an hour`)),
      el("h2", {}, "Competitions"),
      table([
        { title: "name", class: "name", cell: (c) => link(`/competitions/${encodeURIComponent(c.name)}`, c.title) },
        { title: "players", cell: (c) => c.players },
        { title: "turns", cell: (c) => c.turns },
        { title: "maps", cell: (c) => c.maps },
        { title: "limits", class: "name", cell: (c) => Object.entries(c.limits ?? {}).map(([k, v]) => `${k} ${v}`).join(", ") || "the runner's" },
        { title: "", class: "name", cell: (c) => c.private ? "private" : "public" },
        { title: "", class: "name", cell: (c) => el("span", { class: "row" },
          el("button", { class: "quiet", onclick: () => act(`/api/admin/rerate?competition=${encodeURIComponent(c.name)}`, {}, () => `${c.title} is rated again from its matches.`) }, "Re-rate"),
          link(`/api/admin/export/leaderboard.json?competition=${encodeURIComponent(c.name)}`, "leaderboard.json"),
          link(`/api/admin/export/matches.csv?competition=${encodeURIComponent(c.name)}`, "matches.csv")) },
      ], admin.competitions),
      el("p", { class: "note" }, "A competition has its own maps (from the ladder's maps folder), turns, players per match and ratings; a private one is seen and entered by its members only."),
      created, member,
      el("h2", {}, "Invite codes"), invite,
      table([
        { title: "for", class: "name", cell: (i) => i.note || "–" },
        { title: "competition", class: "name", cell: (i) => i.competition ?? "the ladder" },
        { title: "uses left", cell: (i) => i.uses_left },
        { title: "made", cell: (i) => when(i.created) },
      ], admin.invites, { empty: "No invite code yet." }),
      el("h2", {}, "Bots"),
      table([
        { title: "bot", class: "name", cell: (b) => link(`/bots/${b.id}`, b.name) },
        { title: "author", class: "name", cell: (b) => b.owner },
        { title: "competition", class: "name", cell: (b) => b.competition },
        { title: "state", class: "text", cell: (b) => b.disabled ? pill("failed", "disabled") : b.suspended ? pill("suspended") : pill("ready", "active") },
        { title: "", cell: (b) => el("button", { class: "quiet", onclick: () => act(`/api/admin/bots/${b.id}/${b.disabled ? "enable" : "disable"}`, {}, () => `${b.name} is ${b.disabled ? "enabled" : "disabled"}.`) }, b.disabled ? "Enable" : "Disable") },
      ], admin.bots),
      el("h2", {}, "Accounts"),
      table([
        { title: "name", class: "name", cell: (u) => u.name },
        { title: "", class: "name", cell: (u) => u.admin ? "organiser" : "" },
        { title: "bots", cell: (u) => u.bots },
        { title: "since", cell: (u) => when(u.created) },
        { title: "", cell: (u) => u.id === me ? "" : el("button", { class: "quiet", onclick: () => act(`/api/admin/users/${u.id}/${u.disabled ? "enable" : "disable"}`, {}, () => `${u.name} is ${u.disabled ? "enabled" : "disabled"}.`) }, u.disabled ? "Enable" : "Disable") },
      ], admin.users),
    );
  };
  await draw();
}
