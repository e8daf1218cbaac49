// Starts the viewer with whatever replay the page was opened for.
import { App } from "viewer/app.js";
import { createParser, embeddedRun, filesRun, serverRun, urlRun } from "viewer/sources.js";

const parser = createParser();
const app = new App(parser);
window.gridarenaViewer = app.api();

async function start() {
  const asked = new URLSearchParams(location.search).get("replay");
  const source = embeddedRun(document) ?? (asked ? urlRun(asked) : await serverRun());
  if (source && (source.replay || source.live)) {
    await app.open(source);
  } else {
    document.getElementById("drop-hint").hidden = false;
    app.status("no replay yet");
  }
  window.gridarenaViewer.ready = true;
}

async function openFiles(files) {
  const source = await filesRun(files);
  if (source) await app.open(source);
}

document.getElementById("file-input").addEventListener("change", (e) => openFiles(e.target.files));
const stage = document.getElementById("stage");
stage.addEventListener("dragover", (e) => {
  e.preventDefault();
  stage.classList.add("drop-target");
});
stage.addEventListener("dragleave", () => stage.classList.remove("drop-target"));
stage.addEventListener("drop", (e) => {
  e.preventDefault();
  stage.classList.remove("drop-target");
  if (e.dataTransfer?.files.length) openFiles(e.dataTransfer.files);
});

start();
