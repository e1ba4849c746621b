import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serve_pages, serve_foreign, launch, open_page, calls, shot } from './harness.mjs';

let pages;
let browser;

before(async () => {
    pages = await serve_pages();
    browser = await launch();
});

after(async () => {
    await browser?.close();
    pages?.close();
});

const STARTUP = ['load_settings', 'list_devices', 'is_elevated', 'shortcut_error', 'autostart_status',
    'app_version', 'voice_status', 'recovered_session'];

async function status_of(page) {
    return page.locator('.status').evaluate((el) => ({ cls: el.className, text: el.querySelector('.status-text').textContent }));
}

describe('main panel', () => {
    test('opens with the eight reads and the hold-mode idle text', async () => {
        const { page, context, problems } = await open_page(browser, pages.origin);
        await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'dictation_state'));
        const names = (await calls(page)).map((c) => c.cmd);
        for (const read of STARTUP) assert.ok(names.includes(read), read);
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        assert.equal(await page.locator('.footer .version').textContent(), 'v0.1.21');
        assert.equal(await page.locator('.privilege .value').textContent(), 'standard user');
        assert.equal(await page.locator('.rescue').count(), 0, 'an empty recovered text shows no card');
        assert.equal(await page.locator('.alert').count(), 0);
        await shot(page, 'main-status.png');
        assert.deepEqual(problems, []);
        await context.close();
    });

    test('click mode shows the press-to-record text', async () => {
        const { page, context } = await open_page(browser, pages.origin, {
            answers: { load_settings: { value: { shortcut: 'Ctrl+Shift+D', hold_mode: false, device: '', show_overlay: true, telemetry_enabled: false, language: '' } } },
        });
        await page.getByText('Press Ctrl+Shift+D to start or stop recording').waitFor();
        await context.close();
    });

    test('failed start-up reads share one banner', async () => {
        const { page, context } = await open_page(browser, pages.origin, {
            answers: { list_devices: { error: 'enumeration broke' }, recovered_session: { error: { code: 'error.raw', params: { detail: 'disk gone' } } } },
        });
        const banner = page.locator('.alert.load');
        await banner.waitFor();
        const text = await banner.textContent();
        assert.match(text, /^Could not read the microphone list; the text of an interrupted session \(disk gone\) — if there was any/);
        assert.match(text, /What you see may be out of date — reopen the app\.$/);
        assert.equal(await page.locator('.alert.load').count(), 1);
        await shot(page, 'main-load-failed.png');
        await context.close();
    });

    test('a refused shortcut shows the mute state and the banner, a later success clears both', async () => {
        const { page, context } = await open_page(browser, pages.origin);
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.evaluate(() => window.__emit('shortcut', { code: 'error.shortcutInUse', params: { shortcut: 'Ctrl+Shift+D' } }));
        await page.getByText('Shortcut not registered').waitFor();
        assert.match((await status_of(page)).cls, /\bmute\b/);
        assert.equal(await page.locator('.shortcut-alert').textContent(),
            'Ctrl+Shift+D is already taken by another program — pick a different combination. Open the Shortcuts tab and pick another combination.');
        await shot(page, 'main-shortcut-refused.png');
        await page.evaluate(() => window.__emit('shortcut', null));
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        assert.equal(await page.locator('.shortcut-alert').count(), 0);
        await context.close();
    });
});

describe('webview library host', () => {
    test('the pages talk through window.__quillmar_host and never post to chrome.webview', async () => {
        const { page, context, problems } = await open_page(browser, pages.origin, { channel: 'webview' });
        await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'dictation_state'));
        const names = (await calls(page)).map((c) => c.cmd);
        for (const read of STARTUP) assert.ok(names.includes(read), read);
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        assert.deepEqual(await page.evaluate(() => window.__webview2_posts), []);
        assert.deepEqual(problems, []);
        await context.close();
    });
});

describe('overlay', () => {
    test('draws the fallback box, "Speak…" and a one-line strip on a transparent page', async () => {
        const { page, context, problems } = await open_page(browser, pages.origin, { overlay: true });
        assert.equal(await page.evaluate(() => document.documentElement.className), 'overlay-root');
        await page.evaluate(() => window.__emit('recording', true));
        await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'focused_app_info'));
        await page.locator('.app-fallback', { hasText: 'N' }).waitFor();
        await page.getByText('Speak…').waitFor();
        assert.equal(await page.locator('.state').textContent(), 'Listening');
        for (const v of [0.2, 0.6, 0.9, 0.4, 0.7]) await page.evaluate((x) => window.__emit('level', x), v);
        const png = await shot(page, 'overlay-listening.png', { omitBackground: true });
        // Outside the panel's rounded box the window shows the desktop, under at most its soft shadow.
        const alpha = await page.evaluate(async (data) => {
            const image = new Image();
            image.src = `data:image/png;base64,${data}`;
            await image.decode();
            const canvas = document.createElement('canvas');
            canvas.width = image.width;
            canvas.height = image.height;
            const g = canvas.getContext('2d');
            g.drawImage(image, 0, 0);
            const at = (x, y) => g.getImageData(x, y, 1, 1).data[3];
            const panel = document.querySelector('.panel').getBoundingClientRect();
            return { above: at(230, 10), margin: at(3, 165), corner: at(panel.left + 1, panel.top + 1), inside: at(panel.left + 40, panel.bottom - 10) };
        }, png.toString('base64'));
        assert.equal(alpha.above, 0);
        assert.ok(alpha.margin < 48 && alpha.corner < 48, JSON.stringify(alpha));
        assert.ok(alpha.inside > 200, `panel alpha ${alpha.inside}`);
        const long = 'This is a long partial text that keeps going far beyond the width of the strip, on and on.';
        await page.evaluate((t) => window.__emit('partial', t), long);
        await page.getByText(long).waitFor();
        const box = await page.locator('.box').evaluate((el) => ({ h: el.getBoundingClientRect().height, sw: el.scrollWidth, cw: el.clientWidth }));
        assert.equal(box.h, 42);
        assert.ok(box.sw > box.cw, 'the strip scrolls sideways');
        await page.evaluate(() => { window.__emit('recording', false); window.__emit('transcribing', true); });
        await page.getByText('Transcribing…').waitFor();
        await shot(page, 'overlay-transcribing.png', { omitBackground: true });
        assert.deepEqual(problems, []);
        await context.close();
    });
});

describe('history', () => {
    test('50 entries show 50 cards with alternating backgrounds, delete asks first', async () => {
        const entries = Array.from({ length: 50 }, (_, i) => ({
            ts: `2025-03-04T09:${String(59 - i).padStart(2, '0')}:07+00:00`, text: `Dictation number ${50 - i}, with a few words.`, n: 30,
        }));
        const { page, context } = await open_page(browser, pages.origin, { answers: { list_history: { value: entries } } });
        await page.getByRole('button', { name: 'History' }).click();
        await page.locator('.history-card').nth(49).waitFor();
        assert.equal(await page.locator('.history-card').count(), 50);
        const backgrounds = await page.locator('.history-card').evaluateAll((cards) => cards.map((c) => getComputedStyle(c).backgroundColor));
        assert.equal(backgrounds[0], 'rgb(20, 23, 31)');
        assert.equal(backgrounds[1], 'rgb(27, 31, 41)');
        for (let i = 2; i < 50; i++) assert.equal(backgrounds[i], backgrounds[i % 2]);
        await shot(page, 'main-history.png');
        await page.locator('.history-delete').first().click();
        await page.getByText('Delete this dictation?').waitFor();
        assert.equal(await page.locator('.modal-preview').textContent(), entries[0].text);
        await shot(page, 'main-history-delete.png');
        await page.locator('.modal-actions .danger').click();
        await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'delete_history'));
        assert.deepEqual((await calls(page, 'delete_history'))[0].args, { ts: entries[0].ts });
        await context.close();
    });

    test('two entries with the same time both show', async () => {
        const ts = '2025-03-04T09:59:07.123+00:00';
        const { page, context, problems } = await open_page(browser, pages.origin, {
            answers: { list_history: { value: [{ ts, text: 'Second copy.', n: 12 }, { ts, text: 'First copy.', n: 11 }] } },
        });
        await page.getByRole('button', { name: 'History' }).click();
        await page.getByText('First copy.').waitFor();
        assert.deepEqual(await page.locator('.history-text').allTextContents(), ['Second copy.', 'First copy.']);
        assert.deepEqual(problems, []);
        await context.close();
    });

    test('an empty history shows only the note', async () => {
        const { page, context } = await open_page(browser, pages.origin);
        await page.getByRole('button', { name: 'History' }).click();
        await page.getByText('Nothing here yet. Your dictations will show up as they are delivered.').waitFor();
        assert.equal(await page.locator('.history-card').count(), 0);
        await context.close();
    });
});

describe('style sheet', () => {
    test('moving parts animate only opacity, transforms, colours, shadows, the progress fill and level bars', async () => {
        const { page, context } = await open_page(browser, pages.origin);
        const moved = await page.evaluate(() => {
            const found = new Set();
            const walk = (rules) => {
                for (const rule of rules) {
                    if (rule.cssRules) walk(rule.cssRules);
                    if (rule instanceof CSSKeyframeRule) for (const name of rule.style) found.add(name);
                    else if (rule.style?.transitionProperty) {
                        for (const name of rule.style.transitionProperty.split(',')) found.add(name.trim());
                    }
                }
            };
            for (const sheet of document.styleSheets) walk(sheet.cssRules);
            return [...found].sort();
        });
        const allowed = new Set(['opacity', 'transform', 'color', 'background', 'box-shadow', 'width', 'height',
            'stroke-dashoffset', 'overlay', 'display']);
        assert.deepEqual(moved.filter((name) => !allowed.has(name)), []);
        await context.close();
    });
});

describe('content security policy', () => {
    test('refuses a script and an image from another origin', async () => {
        const foreign = await serve_foreign();
        const { page, context } = await open_page(browser, pages.origin);
        const violations = await page.evaluate(async (origin) => {
            const seen = [];
            document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
            const script = document.createElement('script');
            script.src = `${origin}/evil.js`;
            const image = new Image();
            image.src = `${origin}/pixel.png`;
            document.body.append(script, image);
            await new Promise((r) => setTimeout(r, 500));
            return { seen, ran: window.__foreign === true };
        }, foreign.origin);
        assert.equal(violations.ran, false);
        assert.ok(violations.seen.some((d) => d.startsWith('script-src')), JSON.stringify(violations.seen));
        assert.ok(violations.seen.some((d) => d.startsWith('img-src')), JSON.stringify(violations.seen));
        assert.deepEqual(foreign.hits, []);
        foreign.close();
        await context.close();
    });
});

describe('main panel states and settings', () => {
    test('recording, transcribing and a typed text drive the status and last cards', async () => {
        const { page, context } = await open_page(browser, pages.origin);
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        assert.equal(await page.locator('.status .meter').count(), 0, 'no meter while idle');
        await page.evaluate(() => {
            window.__emit('recording', true);
            for (const v of [0.3, 0.8, 0.5, 0.9, 0.6]) window.__emit('level', v);
            window.__emit('progress', 3);
        });
        await page.getByText('3 segments ready').waitFor();
        assert.match((await status_of(page)).cls, /\bon\b/);
        assert.equal((await status_of(page)).text, 'Listening…');
        const gap = await page.locator('.status').evaluate((el) =>
            el.querySelector('.ready').getBoundingClientRect().left - el.querySelector('.status-text').getBoundingClientRect().right);
        assert.ok(Math.abs(gap - 0.45 * 14) < 0.5, `count ${gap}px from the text`);
        assert.equal(await page.locator('.status .meter > span').count(), 32);
        assert.equal(await page.locator('.mic-test').textContent(), 'Stop test');
        await shot(page, 'main-recording.png');
        await page.evaluate(() => { window.__emit('recording', false); window.__emit('transcribing', true); });
        await page.getByText('Transcribing…').waitFor();
        assert.match((await status_of(page)).cls, /\bbusy\b/);
        await page.evaluate(() => { window.__emit('transcribing', false); window.__emit('typed', 'Hello from the test.'); });
        await page.locator('.last-text', { hasText: 'Hello from the test.' }).waitFor();
        await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: pages.origin });
        const copy = page.getByRole('button', { name: 'Copy last dictation' });
        assert.equal(await copy.getAttribute('title'), 'Copy');
        await copy.click();
        await page.getByRole('button', { name: 'Copied' }).waitFor();
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Hello from the test.');
        await page.evaluate(() => window.__emit('empty', null));
        await page.locator('.last-text', { hasText: '(heard nothing)' }).waitFor();
        await context.close();
    });

    test('Save sends all six settings; a captured key becomes shortcut text', async () => {
        const { page, context } = await open_page(browser, pages.origin, {
            answers: { autostart_status: { value: { enabled: true, admin: true, unknown: true } } },
        });
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.getByRole('button', { name: 'Shortcuts' }).click();
        await page.locator('button.shortcut').click();
        await page.keyboard.press('Control+Alt+KeyK');
        await page.locator('button.shortcut .keys', { hasText: 'Ctrl+Alt+K' }).waitFor();
        await page.getByRole('button', { name: 'Settings' }).click();
        await page.locator('select.device').selectOption('Headset Microphone');
        await page.locator('select.language').selectOption('de');
        await page.getByText('Windows Task Scheduler could not be queried').waitFor();
        assert.equal(await page.locator('.autostart-switch').isChecked(), true);
        assert.equal(await page.locator('.autostart-admin-switch').isChecked(), true);
        await shot(page, 'main-settings.png');
        await page.locator('button.save').click();
        await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'save_settings'));
        assert.deepEqual((await calls(page, 'save_settings'))[0].args, {
            shortcut: 'Ctrl+Alt+K', holdMode: true, device: 'Headset Microphone', showOverlay: true, telemetryEnabled: false, language: 'de',
        });
        await page.locator('button.save.saved').waitFor();
        await page.waitForFunction(() => {
            const b = document.querySelector('button.save');
            return b && [b.disabled, getComputedStyle(b).opacity].join() === 'true,1';
        });
        // The label that leaves goes at once; the one that comes waits for the fill.
        const delays = await page.locator('button.save .swap > span').evaluateAll((spans) =>
            spans.map((s) => ({ active: s.classList.contains('active'), delay: getComputedStyle(s).transitionDelay })));
        assert.deepEqual(delays, [{ active: false, delay: '0s, 0s, 0s' }, { active: true, delay: '0.15s, 0.17s, 0.17s' }]);
        await page.waitForFunction(() => getComputedStyle(document.querySelector('button.save .swap > span.active')).color === 'rgb(4, 35, 26)');
        await page.getByRole('button', { name: 'Einstellungen' }).waitFor();
        assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
        await context.close();
    });

    test('the start-up check fetching the model shows the download, then clears the missing-model state', async () => {
        const { page, context } = await open_page(browser, pages.origin, {
            answers: { voice_status: { value: { available: false, model_path: 'C:\\Models\\parakeet', reason: { code: 'model.missingFiles', params: { files: 'tokens.txt' } } } } },
        });
        await page.getByText('Speech model not found').waitFor();
        await page.evaluate(() => window.__emit('model-status', { code: 'model.status.downloading', params: { size: '670' } }));
        await page.locator('.status.busy', { hasText: 'Downloading the speech model…' }).waitFor();
        assert.equal(await page.getByRole('button', { name: 'Download model (~670 MB)' }).isDisabled(), true);
        await page.evaluate(() => {
            window.__emit('model-progress', 100);
            window.__answers.voice_status = { value: { available: true, model_path: 'C:\\Models\\parakeet', reason: null } };
            window.__emit('model-status', { code: 'model.status.ready', params: {} });
        });
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        assert.equal(await page.locator('.model-block').count(), 0);
        assert.equal((await calls(page, 'voice_status')).length, 2);
        await context.close();
    });

    test('the update check: pending line, found version with its progress, then the button again', async () => {
        const { page, context } = await open_page(browser, pages.origin, { answers: { check_update: { pending: true } } });
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.getByRole('button', { name: 'Check for updates' }).click();
        await page.getByRole('button', { name: 'Checking…' }).waitFor();
        await page.getByText('Looking for an update…').waitFor();
        await page.evaluate(() => {
            window.__emit('update-found', { version: '0.1.22', notes: null });
            window.__emit('update-progress', 35);
        });
        await page.getByText('Downloading version 0.1.22…').waitFor();
        await page.waitForFunction(() => document.querySelector('.footer .bar-inner')?.style.width === '35%');
        const room = await page.locator('.footer').evaluate((f) =>
            f.querySelector('.credit').getBoundingClientRect().top - f.querySelector('.bar-outer').getBoundingClientRect().bottom);
        assert.ok(room >= 3, `the bar is ${room}px above the credit line`);
        await shot(page, 'main-update.png');
        await page.evaluate(() => window.__settle('check_update', { value: '0.1.22' }));
        await page.getByRole('button', { name: 'Check for updates' }).waitFor();
        assert.equal(await page.getByText('Downloading version 0.1.22…').count(), 1);
        await context.close();
    });

    test('a failed command shows its message in the tab where it was called', async () => {
        const { page, context } = await open_page(browser, pages.origin, {
            answers: {
                save_settings: { error: { code: 'error.settingsWriteFailed', params: { detail: 'Access is denied.' } } },
                list_history: { value: [{ ts: '2025-03-04T09:59:07+00:00', text: 'One dictation.', n: 14 }] },
                delete_history: { error: { code: 'error.historyDelete', params: { detail: 'the file is locked' } } },
            },
        });
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.getByRole('button', { name: 'Shortcuts' }).click();
        await page.locator('button.save').click();
        await page.locator('.alert', { hasText: 'Could not write the settings: Access is denied.' }).waitFor();
        assert.equal(await page.locator('button.save.saved').count(), 0);
        await shot(page, 'main-save-failed.png');
        await page.getByRole('button', { name: 'History' }).click();
        await page.locator('.history-delete').click();
        await page.locator('.modal-actions .danger').click();
        await page.locator('.alert', { hasText: 'Could not delete this dictation: the file is locked' }).waitFor();
        assert.equal(await page.locator('.history-card').count(), 1);
        await context.close();
    });

    test('a missing model shows the model block and downloads on request', async () => {
        const { page, context } = await open_page(browser, pages.origin, {
            answers: {
                voice_status: { value: { available: false, model_path: 'C:\\Models\\parakeet', reason: { code: 'model.missingFiles', params: { files: 'tokens.txt' } } } },
                download_model: { pending: true },
            },
        });
        await page.getByText('Speech model not found').waitFor();
        await page.getByText('Parakeet is not in C:\\Models\\parakeet.').waitFor();
        await page.getByText('Missing: tokens.txt').waitFor();
        await page.getByRole('button', { name: 'Download model (~670 MB)' }).click();
        await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'download_model'));
        // The button dims through a transition: wait for it to settle rather than read it mid-way.
        await page.waitForFunction(() => {
            const b = document.querySelector('.model-block .primary');
            return b && [b.disabled, getComputedStyle(b).opacity].join() === 'true,0.3';
        });
        await page.evaluate(() => {
            window.__emit('model-status', { code: 'model.status.downloading', params: { size: '640' } });
            window.__emit('model-progress', 42);
        });
        await page.getByText('Downloading the speech model (640 MB, first time only)…').waitFor();
        await page.waitForFunction(() => document.querySelector('.model-block .bar-inner')?.style.width === '42%');
        await shot(page, 'main-model-download.png');
        await context.close();
    });
});
