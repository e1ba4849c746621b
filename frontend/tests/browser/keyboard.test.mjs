// The panel under the keyboard: the confirmation dialog, the shortcut field and
// the text that a dictation types into the panel when it has the focus.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serve_pages, launch, open_page, calls, shot } from './harness.mjs';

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

const focused = (page) => page.evaluate(() => {
    const el = document.activeElement;
    return { tag: el?.tagName, cls: el?.className ?? '', in_dialog: !!el?.closest('.confirm-modal'), text: el?.textContent?.trim() };
});

describe('the delete dialog', () => {
    const entries = [
        { ts: '2025-03-04T09:59:07+00:00', text: 'The newest dictation.', n: 21 },
        { ts: '2025-03-04T09:58:07+00:00', text: 'An older dictation.', n: 19 },
    ];

    test('takes the focus, keeps Tab inside, has a name, and Escape cancels back to the delete button', async () => {
        const { page, context, problems } = await open_page(browser, pages.origin, { answers: { list_history: { value: entries } } });
        await page.getByRole('button', { name: 'History' }).click();
        const second = page.locator('.history-delete').nth(1);
        await second.focus();
        await page.keyboard.press('Enter');
        const dialog = page.getByRole('dialog', { name: 'Delete this dictation?' });
        await dialog.waitFor();
        assert.deepEqual(await focused(page), { tag: 'BUTTON', cls: 'ghost', in_dialog: true, text: 'Cancel' });
        await shot(page, 'main-history-delete-focus.png');
        const walk = [];
        for (let i = 0; i < 5; i++) {
            await page.keyboard.press('Tab');
            walk.push((await focused(page)).text);
        }
        for (let i = 0; i < 3; i++) {
            await page.keyboard.press('Shift+Tab');
            walk.push((await focused(page)).text);
        }
        assert.deepEqual(walk, ['Delete', 'Cancel', 'Delete', 'Cancel', 'Delete', 'Cancel', 'Delete', 'Cancel']);
        // A press on the dialog's text keeps the focus in the dialog too.
        await page.locator('.modal-preview').click();
        await page.keyboard.press('Tab');
        assert.equal((await focused(page)).in_dialog, true);
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
        assert.equal(await page.evaluate(() => document.activeElement === document.querySelectorAll('.history-delete')[1]), true);
        assert.deepEqual(await calls(page, 'delete_history'), []);
        assert.equal(await page.locator('.history-card').count(), 2);
        assert.deepEqual(problems, []);
        await context.close();
    });

    test('Delete from the keyboard deletes that entry', async () => {
        const { page, context } = await open_page(browser, pages.origin, { answers: { list_history: { value: entries } } });
        await page.getByRole('button', { name: 'History' }).click();
        await page.locator('.history-delete').first().focus();
        await page.keyboard.press('Enter');
        await page.getByRole('dialog', { name: 'Delete this dictation?' }).waitFor();
        await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'delete_history'));
        assert.deepEqual((await calls(page, 'delete_history'))[0].args, { ts: entries[0].ts });
        assert.equal(await page.getByRole('dialog').count(), 0);
        await context.close();
    });
});

describe('the shortcut field', () => {
    async function capture(page) {
        await page.locator('button.shortcut').click();
        await page.locator('button.shortcut.capturing').waitFor();
    }

    test('Tab and Shift+Tab move the focus and leave the shortcut as it was', async () => {
        const { page, context } = await open_page(browser, pages.origin);
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.getByRole('button', { name: 'Shortcuts' }).click();
        await capture(page);
        await page.keyboard.press('Tab');
        assert.equal((await focused(page)).tag, 'SELECT', 'the focus went on to the mode select');
        assert.equal(await page.locator('button.shortcut.capturing').count(), 0);
        assert.equal(await page.locator('button.shortcut .keys').textContent(), 'Ctrl+Shift+D');
        await capture(page);
        await page.keyboard.press('Shift+Tab');
        assert.notEqual((await focused(page)).cls.split(' ')[0], 'shortcut');
        assert.equal(await page.locator('button.shortcut .keys').textContent(), 'Ctrl+Shift+D');
        await context.close();
    });

    test('a bare key that types or edits text is refused; F9 alone and combinations are taken', async () => {
        const { page, context } = await open_page(browser, pages.origin);
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.getByRole('button', { name: 'Shortcuts' }).click();
        await capture(page);
        for (const key of ['KeyA', 'Shift+KeyA', 'Digit1', 'Space', 'Shift+Space', 'Enter', 'Backspace', 'Delete', 'Comma', 'Backquote']) {
            await page.keyboard.press(key);
            assert.equal(await page.locator('button.shortcut.capturing').count(), 1, `${key} ended the capture`);
            assert.equal(await page.locator('button.shortcut .keys').textContent(), 'Ctrl+Shift+D', key);
        }
        await shot(page, 'main-shortcut-capturing.png');
        const taken = [['F9', 'F9'], ['Control+Space', 'Ctrl+Space'], ['Alt+Backspace', 'Alt+Backspace'],
            ['Control+Shift+KeyK', 'Ctrl+Shift+K'], ['Pause', 'Pause'], ['Control+Tab', 'Ctrl+Tab']];
        for (const [key, text] of taken) {
            await page.keyboard.press(key);
            await page.locator('button.shortcut .keys', { hasText: text }).waitFor();
            assert.equal(await page.locator('button.shortcut.capturing').count(), 0, key);
            await capture(page);
        }
        await context.close();
    });
});

describe('text typed into the panel by a dictation', () => {
    // The dictation ends; its text arrives as key presses in the focused window.
    async function dictate(page, text) {
        await page.evaluate(() => window.__emit('recording', false));
        await page.evaluate(() => window.__emit('transcribing', true));
        await page.evaluate(() => window.__emit('transcribing', false));
        await page.keyboard.type(text);
        await page.keyboard.press('Enter');
        await page.evaluate((t) => window.__emit('typed', t), text);
    }

    test('"Test microphone" is not pressed again by the typed text; a key press still stops the test', async () => {
        const { page, context, problems } = await open_page(browser, pages.origin);
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.locator('.mic-test').click();
        assert.equal((await calls(page, 'toggle_dictation')).length, 1);
        await page.evaluate(() => window.__emit('recording', true));
        await page.locator('.mic-test', { hasText: 'Stop test' }).waitFor();
        await page.keyboard.press('Space');
        assert.equal((await calls(page, 'toggle_dictation')).length, 2, 'the user stops the test from the keyboard');
        await dictate(page, 'testing one two three');
        await page.locator('.last-text', { hasText: 'testing one two three' }).waitFor();
        assert.equal((await calls(page, 'toggle_dictation')).length, 2);
        assert.equal(await page.locator('.mic-test').textContent().then((t) => t.trim()), 'Test microphone');
        assert.deepEqual(problems, []);
        await context.close();
    });

    test('a dictation started by the shortcut presses, toggles and picks nothing in the panel', async () => {
        const { page, context } = await open_page(browser, pages.origin);
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.getByRole('button', { name: 'Settings' }).click();
        const controls = [
            ['.overlay-switch', async () => assert.equal(await page.locator('.overlay-switch').isChecked(), true)],
            ['select.language', async () => assert.equal(await page.locator('select.language').inputValue(), 'en')],
            ['button.save', async () => assert.deepEqual(await calls(page, 'save_settings'), [])],
        ];
        for (const [selector, unchanged] of controls) {
            await page.locator(selector).focus();
            await page.evaluate(() => window.__emit('recording', true));
            await dictate(page, 'de la sa ');
            await unchanged();
        }
        assert.equal(await page.locator('.autostart-switch').isChecked(), true);
        assert.deepEqual(await calls(page, 'set_autostart'), []);
        await context.close();
    });
});
