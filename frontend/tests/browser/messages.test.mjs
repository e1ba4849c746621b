// The panel's messages: where they show, what they say, and what a second try
// leaves of the first.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serve_pages, launch, open_page, shot } from './harness.mjs';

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

// How much of an element the tab body shows, from 0 to 1.
const shown = (locator) => locator.evaluate((el) => {
    const body = el.closest('.body').getBoundingClientRect();
    const box = el.getBoundingClientRect();
    const seen = Math.min(box.bottom, body.bottom) - Math.max(box.top, body.top);
    return Math.max(0, seen) / box.height;
});

describe('a failure banner', () => {
    test('is in view beside the switch that was refused, with Settings scrolled down', async () => {
        const { page, context, problems } = await open_page(browser, pages.origin, {
            answers: { set_autostart: { error: { code: 'error.autostartNeedsAdmin', params: {} } } },
        });
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.getByRole('button', { name: 'Settings' }).click();
        await page.locator('.body').evaluate((el) => { el.scrollTop = el.scrollHeight; });
        const toggle = page.locator('.autostart-switch');
        await toggle.click();
        const banner = page.locator('.alert.failure');
        await banner.waitFor();
        await page.waitForFunction(() => document.querySelector('.autostart-switch').checked === true);
        assert.equal(await shown(banner), 1, 'the message is in view');
        assert.equal(await shown(toggle), 1, 'the switch that flipped back is in view');
        await shot(page, 'main-settings-refused-switch.png');
        assert.deepEqual(problems, []);
        await context.close();
    });

    test('puts each of several messages on its own line', async () => {
        const { page, context } = await open_page(browser, pages.origin);
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        const first = 'Could not type into another application';
        const second = 'The text was saved to C:\\Users\\ana\\AppData\\Local\\com.quillmar.app\\undelivered.txt.';
        await page.evaluate((detail) => window.__emit('error', [
            { code: 'error.raw', params: { detail } },
            { code: 'error.textSaved', params: { path: 'C:\\Users\\ana\\AppData\\Local\\com.quillmar.app\\undelivered.txt' } },
        ]), first);
        const banner = page.locator('.alert.failure');
        await banner.waitFor();
        assert.deepEqual((await banner.innerText()).split('\n'), [first, second]);
        await shot(page, 'main-two-messages.png');
        await context.close();
    });
});

describe('the update check', () => {
    test('a second check starts clean, and "Trying again…" goes when the check gives up', async () => {
        const { page, context } = await open_page(browser, pages.origin, { answers: { check_update: { pending: true } } });
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        const check = page.getByRole('button', { name: 'Check for updates' });
        await check.click();
        await page.evaluate(() => {
            window.__emit('update-found', { version: '0.1.22', notes: null });
            window.__emit('update-progress', 100);
        });
        await page.waitForFunction(() => document.querySelector('.footer .bar-inner')?.style.width === '100%');
        await page.evaluate(() => window.__settle('check_update', { error: { code: 'error.updateInstallFailed', params: { detail: 'signature mismatch' } } }));
        await page.locator('.alert.failure', { hasText: 'signature mismatch' }).waitFor();

        await check.click();
        await page.getByText('Looking for an update…').waitFor();
        assert.equal(await page.locator('.footer .bar-outer').count(), 0, 'no bar of the previous check');
        assert.equal(await page.locator('.alert.failure').count(), 0, 'no failure of the previous check');
        await page.evaluate(() => window.__emit('update-status', { code: 'update.retrying', params: {} }));
        await page.getByText('Trying again…').waitFor();
        await shot(page, 'main-update-retrying.png');
        await page.evaluate(() => window.__settle('check_update', { error: { code: 'error.updateCheckRetry', params: {} } }));
        await page.locator('.alert.failure').waitFor();
        assert.equal(await page.getByText('Trying again…').count(), 0);
        await shot(page, 'main-update-gave-up.png');
        await context.close();
    });

    test('the periodic check giving up takes "Trying again…" away too', async () => {
        const { page, context } = await open_page(browser, pages.origin);
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.evaluate(() => window.__emit('update-status', { code: 'update.retrying', params: {} }));
        await page.getByText('Trying again…').waitFor();
        await page.evaluate(() => window.__emit('update-error', { code: 'error.updateCheckRetry', params: {} }));
        await page.locator('.alert.failure').waitFor();
        assert.equal(await page.getByText('Trying again…').count(), 0);
        await context.close();
    });
});

describe('small texts', () => {
    test('no segment count before the first segment', async () => {
        const { page, context } = await open_page(browser, pages.origin);
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.evaluate(() => window.__emit('recording', true));
        await page.getByText('Listening…').waitFor();
        assert.equal(await page.locator('.status .ready').count(), 0);
        await page.evaluate(() => window.__emit('progress', 1));
        await page.locator('.status .ready', { hasText: '1 segment ready' }).waitFor();
        await context.close();
    });

    test('Save is named by the label it shows', async () => {
        const { page, context } = await open_page(browser, pages.origin);
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.getByRole('button', { name: 'Shortcuts' }).click();
        assert.equal(await page.getByRole('button', { name: 'Save', exact: true }).count(), 1);
        await page.getByRole('button', { name: 'Save', exact: true }).click();
        await page.locator('button.save.saved').waitFor();
        assert.equal(await page.getByRole('button', { name: 'Saved', exact: true }).count(), 1);
        await context.close();
    });
});
