import fs from "node:fs";
import path from "node:path";
import { defineConfig, type Plugin } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import tailwindcss from "@tailwindcss/vite";

// The folders of the npm packages whose code or styles the bundle holds, written where
// KESRA_BUNDLED_PACKAGES names: the program's build makes the notices it ships from them.
function bundledPackages(): Plugin {
  return {
    name: "kesra-bundled-packages",
    apply: "build",
    writeBundle(_options, bundle) {
      const out = process.env.KESRA_BUNDLED_PACKAGES;
      if (!out) return;
      const dirs = new Set<string>();
      for (const item of Object.values(bundle)) {
        if (item.type === "chunk") {
          for (const [id, module] of Object.entries(item.modules)) {
            const m = id.match(/^\0?(.*\/node_modules\/(?:@[^/]+\/)?[^/]+)\//);
            if (m && module.renderedLength > 0) dirs.add(m[1]);
          }
        } else if (typeof item.source === "string") {
          // A style sheet keeps the banners of the packages it was generated from.
          for (const m of item.source.matchAll(/\/\*! ((?:@[a-z0-9._-]+\/)?[a-z0-9._-]+) v\d/g))
            dirs.add(path.resolve("node_modules", m[1]));
        }
      }
      fs.writeFileSync(out, JSON.stringify([...dirs].sort(), null, 2) + "\n");
    },
  };
}

// The shell embeds exactly one page, one script, one style sheet and the icon; the page-test build
// swaps the page for test.html, whose script talks to the fake shell instead.
export default defineConfig(({ mode }) => {
  const pagetest = mode === "pagetest";
  return {
    plugins: [tailwindcss(), svelte(), bundledPackages()],
    clearScreen: false,
    server: { host: "127.0.0.1", port: 1420, strictPort: true },
    build: {
      outDir: pagetest ? "dist-pagetest" : "dist",
      emptyOutDir: true,
      target: ["es2022", "safari16"],
      assetsInlineLimit: 0,
      cssCodeSplit: false,
      modulePreload: false,
      // One script by design, served from memory: its size is no loading cost worth a warning.
      chunkSizeWarningLimit: 2048,
      rollupOptions: {
        input: pagetest ? "test.html" : "index.html",
        // A loaded machine makes any plugin look slow; the report is noise in the build log.
        checks: { pluginTimings: false },
        output: {
          codeSplitting: false,
          entryFileNames: "assets/index-[hash:8].js",
          assetFileNames: (info) =>
            (info.names?.[0] ?? "").endsWith(".css")
              ? "assets/index-[hash:8][extname]"
              : "assets/[name]-[hash:8][extname]",
        },
      },
    },
    test: {
      include: ["tests/unit/**/*.test.ts"],
      environment: "happy-dom",
    },
  };
});
