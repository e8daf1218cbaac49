// The ladder's JSON API as the pages use it: every state-changing request carries the form
// token (the session's, or before signing in the form cookie's).

let session = null;

export async function currentSession(fresh = false) {
  if (!session || fresh) session = await get("/api/session");
  return session;
}

export function forgetSession() {
  session = null;
}

function formToken() {
  if (session && session.csrf) return session.csrf;
  const cookie = document.cookie.split("; ").find((c) => c.startsWith("ladder_form="));
  return cookie ? cookie.slice("ladder_form=".length) : "";
}

export class ApiError extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

async function answer(response) {
  const type = response.headers.get("Content-Type") ?? "";
  const body = type.includes("application/json") ? await response.json() : { error: await response.text() };
  if (!response.ok) throw new ApiError(response.status, body.error ?? `the ladder answered ${response.status}`);
  return body;
}

export async function get(url) {
  return answer(await fetch(url, { cache: "no-store", credentials: "same-origin" }));
}

export async function post(url, body = {}) {
  return answer(await fetch(url, {
    method: "POST",
    credentials: "same-origin",
    headers: { "Content-Type": "application/json", "X-CSRF-Token": formToken() },
    body: JSON.stringify(body),
  }));
}

export async function upload(form) {
  return answer(await fetch("/api/upload", {
    method: "POST",
    credentials: "same-origin",
    headers: { "X-CSRF-Token": formToken() },
    body: form,
  }));
}
