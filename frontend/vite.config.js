import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

// The icon is drawn in SVG and rasterised at build time with rsvg-convert, so the
// repository holds only the drawing. Importing "<file>.svg?png" yields the URL of
// the 128 x 128 PNG asset.
function svgToPng() {
    return {
        name: 'quillmar-svg-to-png',
        enforce: 'pre',
        resolveId(id, importer) {
            if (!id.endsWith('.svg?png')) return null;
            const file = fileURLToPath(new URL(id.slice(0, -'?png'.length), 'file://' + importer));
            return '\0png:' + file;
        },
        load(id) {
            if (!id.startsWith('\0png:')) return null;
            const file = id.slice('\0png:'.length);
            this.addWatchFile(file);
            const png = execFileSync('rsvg-convert', ['--width=128', '--height=128', '--format=png', file]);
            const name = file.split('/').pop().replace(/\.svg$/, '.png');
            if (this.meta.watchMode || process.env.VITEST) {
                return `export default ${JSON.stringify('data:image/png;base64,' + png.toString('base64'))};`;
            }
            const ref = this.emitFile({ type: 'asset', name, source: png });
            return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
        },
    };
}

export default defineConfig({
    plugins: [svgToPng(), svelte()],
    resolve: {
        alias: {
            '@fonts': here + 'node_modules/',
        },
    },
    base: '/',
    build: {
        // One script, one style sheet, fonts and icon as files: nothing inlined.
        assetsInlineLimit: 0,
        cssCodeSplit: false,
        modulePreload: false,
        target: 'es2022',
        rollupOptions: {
            output: {
                inlineDynamicImports: true,
                // The one style sheet carries the entry's name, like the script.
                assetFileNames: (info) =>
                    info.names?.[0]?.endsWith('.css') ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
            },
        },
    },
    server: { host: '127.0.0.1', port: 1421, strictPort: true },
    test: {
        include: ['tests/*.test.js'],
        environment: 'node',
    },
});
