// `make lint` runs ESLint's recommended rules over every JavaScript file of the repository.
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["**/node_modules/", "build*/", "runs/"] },
  js.configs.recommended,
  // A leading underscore marks an argument that an override must take but does not use.
  { rules: { "no-unused-vars": ["error", { argsIgnorePattern: "^_" }] } },
  {
    // The viewer's page modules; replay.js also runs as a worker.
    files: ["viewer/js/**/*.js"],
    languageOptions: { sourceType: "module", globals: { ...globals.browser, ...globals.worker } },
  },
  {
    // The ladder's page modules.
    files: ["cli/src/ladder/pages/js/**/*.js"],
    languageOptions: { sourceType: "module", globals: globals.browser },
  },
  {
    // Node scripts; the browser tests also hand functions to the page, which run there.
    files: ["viewer/tests/**/*.mjs", "viewer/bench/**/*.mjs", "cli/tests/ladder/**/*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    // The JavaScript kit and its bots, the tutorial's among them: CommonJS modules for Node.
    files: ["kits/js/**/*.js", "docs/tutorial/js/*.js"],
    languageOptions: { sourceType: "commonjs", globals: globals.node },
  },
  {
    files: ["kits/tests/**/*.mjs", "eslint.config.mjs"],
    languageOptions: { globals: globals.node },
  },
];
