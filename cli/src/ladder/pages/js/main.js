// The ladder's pages: one shell, and the page for the address drawn into it.
import { currentSession } from "./api.js";
import { logOut, loginPage, mePage, signupPage } from "./account.js";
import { adminPage } from "./admin.js";
import { el, link, message, show } from "./dom.js";
import { botPage, leaderboardPage, livePage, matchPage } from "./pages.js";

async function header() {
  const session = await currentSession();
  document.getElementById("ladder-name").textContent = session.ladder;
  document.title = session.ladder;
  const account = document.getElementById("account");
  if (session.user) {
    account.replaceChildren(
      session.user.admin ? link("/admin", "Organise") : "",
      link("/me", session.user.name),
      el("button", { id: "logout", onclick: () => logOut() }, "Sign out"));
  } else {
    account.replaceChildren(link("/login", "Sign in"), link("/signup", "Sign up"));
  }
}

async function route() {
  const path = location.pathname;
  const number = (prefix) => (path.startsWith(prefix) ? Number(path.slice(prefix.length)) : null);
  if (path === "/") return leaderboardPage(null);
  if (path.startsWith("/competitions/")) return leaderboardPage(decodeURIComponent(path.slice("/competitions/".length)));
  if (path === "/signup") return signupPage();
  if (path === "/login") return loginPage();
  if (path === "/me") return mePage();
  if (path === "/admin") return adminPage();
  if (path === "/live") return livePage();
  if (number("/bots/")) return botPage(number("/bots/"));
  if (number("/matches/")) return matchPage(number("/matches/"));
  show(el("h1", {}, "No such page"), link("/", "The leaderboard"));
}

header().then(route).catch((e) => show(el("h1", {}, "The ladder could not be reached"), message(e.message)));
