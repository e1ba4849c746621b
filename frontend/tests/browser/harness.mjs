// Serves the built pages on loopback with the app's content security policy and
// drives them in Debian's Chromium through playwright-core. The host's message
// channel is replaced by a scripted mock, so the real page script and bridge run.
import { createServer } from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const DIST = path.resolve(process.env.QUILLMAR_DIST ?? 'dist');
export const SHOTS = path.resolve(process.env.QUILLMAR_SHOTS ?? path.join(DIST, '..', 'screenshots'));

const TYPES = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8', '.woff2': 'font/woff2', '.png': 'image/png',
};

// The app's policy (the same text as the app configuration's).
export const CSP = "default-src 'self'; img-src 'self' data: asset: http://asset.localhost; " +
    "style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost";

function listen(server) {
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

export async function serve_pages() {
    const server = createServer(async (req, res) => {
        const url = new URL(req.url, 'http://127.0.0.1');
        const key = url.pathname === '/' ? '/index.html' : url.pathname;
        try {
            const body = await readFile(path.join(DIST, path.normalize(key)));
            res.writeHead(200, {
                'content-type': TYPES[path.extname(key)] ?? 'application/octet-stream',
                'content-security-policy': CSP,
            });
            res.end(body);
        } catch {
            res.writeHead(404);
            res.end();
        }
    });
    const port = await listen(server);
    return { origin: `http://127.0.0.1:${port}`, close: () => server.close() };
}

// Another origin; counts what reaches it.
export async function serve_foreign() {
    const hits = [];
    const server = createServer((req, res) => {
        hits.push(req.url);
        res.writeHead(200, { 'content-type': req.url.endsWith('.js') ? 'text/javascript' : 'image/png' });
        res.end(req.url.endsWith('.js') ? 'window.__foreign = true;' : '');
    });
    const port = await listen(server);
    return { origin: `http://127.0.0.1:${port}`, hits, close: () => server.close() };
}

function find_chromium() {
    if (process.env.QUILLMAR_CHROMIUM) return process.env.QUILLMAR_CHROMIUM;
    for (const name of ['chromium', 'chromium-browser']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
        } catch {
            // try the next name
        }
    }
    throw new Error('no chromium on PATH (set QUILLMAR_CHROMIUM)');
}

export async function launch() {
    await mkdir(SHOTS, { recursive: true });
    return chromium.launch({
        executablePath: find_chromium(),
        headless: true,
        args: [
            '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync',
        ],
    });
}

// Runs in the page before its script: the host side of the message channel,
// as the GTK host offers it ('webkit') or the hosts built on the webview
// library ('webview': window.__quillmar_host, beside WebView2's own
// chrome.webview, which records what reaches it). Answers come from a table
// (command -> {value} | {error} | {pending: true}); pending calls are kept so
// that a test can settle them later.
function mock_host({ answers, channel }) {
    const calls = [];
    const held = [];
    window.__calls = calls;
    window.__answers = answers;
    const deliver = (message) => setTimeout(() => window.__quillmar_receive(message), 0);
    window.__settle = (cmd, result) => {
        const i = held.findIndex((h) => h.cmd === cmd);
        if (i < 0) return false;
        const [{ id }] = held.splice(i, 1);
        deliver({ kind: 'answer', id, ...('error' in result ? { ok: false, error: result.error } : { ok: true, value: result.value }) });
        return true;
    };
    window.__emit = (event, payload) => window.__quillmar_receive({ kind: 'event', event, payload });
    const host = {
        postMessage(text) {
            const { id, cmd, args } = JSON.parse(text);
            calls.push({ cmd, args });
            const answer = window.__answers[cmd] ?? (cmd.startsWith('plugin:') ? { value: null } : undefined);
            if (!answer) {
                deliver({ kind: 'answer', id, ok: false, error: `Command ${cmd} not found` });
            } else if (answer.pending) {
                held.push({ id, cmd });
            } else if ('error' in answer) {
                deliver({ kind: 'answer', id, ok: false, error: answer.error });
            } else {
                deliver({ kind: 'answer', id, ok: true, value: answer.value });
            }
        },
    };
    if (channel === 'webview') {
        window.__quillmar_host = Object.freeze(host);
        window.__webview2_posts = [];
        const webview = { postMessage: (m) => window.__webview2_posts.push(m), addEventListener() {} };
        Object.defineProperty(window, 'chrome', { value: { webview }, configurable: true });
    } else {
        window.webkit = { messageHandlers: { quillmar: host } };
    }
}

export const DEFAULT_ANSWERS = {
    load_settings: { value: { shortcut: 'Ctrl+Shift+D', hold_mode: true, device: '', show_overlay: true, telemetry_enabled: false, language: 'en' } },
    list_devices: { value: ['USB Microphone', 'Headset Microphone'] },
    is_elevated: { value: false },
    shortcut_error: { value: null },
    autostart_status: { value: { enabled: true, admin: false, unknown: false } },
    app_version: { value: '0.1.21' },
    voice_status: { value: { available: true, model_path: 'C:\\Users\\ana\\AppData\\Local\\com.quillmar.app\\models\\parakeet', reason: null } },
    recovered_session: { value: '' },
    dictation_state: { value: { recording: false, transcribing: false } },
    save_settings: { value: null },
    set_autostart: { value: null },
    list_history: { value: [] },
    delete_history: { value: null },
    check_update: { value: null },
    download_model: { value: null },
    focused_app_info: { value: { icon: '', name: 'Notepad' } },
    log_ui: { value: null },
    toggle_dictation: { value: null },
    open_external: { value: null },
    restart_elevated: { value: null },
};

export async function open_page(browser, origin, { overlay = false, answers = {}, locale = 'en-US', reducedMotion = 'reduce', channel = 'webkit' } = {}) {
    const context = await browser.newContext({
        viewport: overlay ? { width: 460, height: 170 } : { width: 460, height: 560 },
        locale,
        reducedMotion,
    });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.addInitScript(mock_host, { answers: { ...DEFAULT_ANSWERS, ...answers }, channel });
    await page.goto(`${origin}/index.html${overlay ? '?overlay=1' : ''}`);
    await page.waitForFunction(() => document.getElementById('app')?.children.length > 0);
    return { page, context, problems };
}

export async function calls(page, cmd) {
    const all = await page.evaluate(() => window.__calls);
    return cmd ? all.filter((c) => c.cmd === cmd) : all;
}

export function shot(page, name, options = {}) {
    return page.screenshot({ path: path.join(SHOTS, name), ...options });
}
