// `make lint` runs ESLint's recommended rules over the viewer, its tests and its benchmark.
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["node_modules/"] },
  js.configs.recommended,
  {
    // Page modules; replay.js also runs as a worker.
    files: ["js/**/*.js"],
    languageOptions: { sourceType: "module", globals: { ...globals.browser, ...globals.worker } },
  },
  {
    // Node scripts; the browser tests also hand functions to the page, which run there.
    files: ["tests/**/*.mjs", "bench/**/*.mjs", "eslint.config.js"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
