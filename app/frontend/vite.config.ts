import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import tailwindcss from "@tailwindcss/vite";

// The shell embeds exactly one page, one script, one style sheet and the icon; the page-test build
// swaps the page for test.html, whose script talks to the fake shell instead.
export default defineConfig(({ mode }) => {
  const pagetest = mode === "pagetest";
  return {
    plugins: [tailwindcss(), svelte()],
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
