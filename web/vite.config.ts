import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The native asset table embeds these exact names, so they are fixed rather than content hashes.
const SCRIPT_FILE = "assets/index-DpIFPhRw.js";
const STYLE_FILE = "assets/index-m5sTGRyV.css";
const DEV_ENTRY = '<script type="module" src="/src/main.tsx"></script>';
// What the bundle itself holds; icon.svg is copied from public/ beside it.
const BUNDLE_FILES = [SCRIPT_FILE, STYLE_FILE, "index.html"].sort();

/**
 * The delivered document: the source index.html without its development entry, with the built script
 * and style sheet linked at the end of the head. Written out by us rather than left to Vite's HTML
 * rewriting, so the bytes the shell embeds do not move with the bundler's formatting.
 */
export function pageDocument(source: string): string {
  const lines = source.split("\n").filter((line) => line.trim() !== DEV_ENTRY);
  const headEnd = lines.findIndex((line) => line.trim() === "</head>");
  if (headEnd < 0) throw new Error("index.html has no </head>");
  lines.splice(
    headEnd,
    0,
    `      <script type="module" crossorigin src="/${SCRIPT_FILE}"></script>`,
    `      <link rel="stylesheet" crossorigin href="/${STYLE_FILE}">`,
  );
  return lines.join("\n");
}

function fixedPageDocument(): Plugin {
  let source = "";
  return {
    name: "kadenza:page-document",
    apply: "build",
    enforce: "post",
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        source = html;
      },
    },
    generateBundle(_options, bundle) {
      const page = bundle["index.html"];
      if (!page || page.type !== "asset") this.error("the build produced no index.html");
      page.source = pageDocument(source);
      const names = Object.keys(bundle).sort();
      if (names.join("\n") !== BUNDLE_FILES.join("\n")) {
        this.error(`the build must emit exactly ${BUNDLE_FILES.join(", ")}; it emitted ${names.join(", ")}`);
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), fixedPageDocument()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: SCRIPT_FILE,
        chunkFileNames: SCRIPT_FILE,
        assetFileNames: (info) => ((info.names ?? []).some((n) => n.endsWith(".css")) ? STYLE_FILE : "[name][extname]"),
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}", "tests/**/*.test.{ts,tsx}"],
  },
});
