// Builds one module of the interface for a running page, so a test can call the real code (a
// store, say) in the browser against the real core, where no screen of the interface calls it yet.
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build, type Rollup } from "vite";

const UI_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

/**
 * An expression for `page.evaluate` that sets `window[globalName]` to the module's exports (the
 * page's content policy refuses script elements and eval, not what the test evaluates).
 */
export async function bundleForPage(entry: string, globalName: string): Promise<string> {
  const output = (await build({
    // The interface's own settings, for the values it defines at build time.
    configFile: resolve(UI_ROOT, "vite.config.ts"),
    root: UI_ROOT,
    logLevel: "silent",
    // A library build leaves this for a bundler to fill in; the page has no `process`.
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    // JSX to match: under the test runner's NODE_ENV it would call the development runtime's
    // jsxDEV, which React's production build does not have.
    esbuild: { jsxDev: false },
    build: {
      write: false,
      minify: false,
      sourcemap: false,
      emptyOutDir: false,
      lib: { entry: resolve(UI_ROOT, entry), formats: ["es"], fileName: "module" },
      rollupOptions: { output: { inlineDynamicImports: true } },
    },
  })) as Rollup.RollupOutput[] | Rollup.RollupOutput;
  const chunk = (Array.isArray(output) ? output[0]! : output).output[0];
  const code = chunk.code;
  // The lib build ends in an export list; turn it into the global.
  const exportList = /export\s*\{([^}]*)\};?\s*$/.exec(code);
  if (!exportList) throw new Error(`no export list in the build of ${entry}`);
  const names = exportList[1]!
    .split(",")
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => {
      const [local, exported] = part.split(/\s+as\s+/);
      return `${JSON.stringify(exported ?? local)}: ${local}`;
    });
  const body = code.slice(0, exportList.index);
  return `(() => {\n${body}\nwindow[${JSON.stringify(globalName)}] = { ${names.join(", ")} };\n})()`;
}
