// What the pages show and how they move: reduced motion and the overlay's strip.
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

describe('reduced motion', () => {
    test('reaches the select, its picker icon, its picker and its options', async () => {
        const { page, context } = await open_page(browser, pages.origin);
        await page.getByRole('button', { name: 'Settings' }).click();
        const found = await page.evaluate(() => {
            const select = document.querySelector('select.device');
            const option = select.querySelector('option');
            const parts = [[select, null], [select, '::picker-icon'], [select, '::picker(select)'], [option, null],
                [option, '::checkmark'], [document.querySelector('button.save'), '::before'],
                [document.querySelector('.overlay-switch'), '::after']];
            return parts.map(([el, pseudo]) => {
                const style = getComputedStyle(el, pseudo);
                return { part: `${el.tagName.toLowerCase()}${pseudo ?? ''}`, transition: style.transitionDuration, animation: style.animationDuration };
            });
        });
        const longest = (list) => Math.max(...list.split(',').map((d) => parseFloat(d) * (d.trim().endsWith('ms') ? 1 : 1000)));
        for (const { part, transition, animation } of found) {
            assert.ok(longest(transition) <= 0.01, `${part} transition ${transition}`);
            assert.ok(longest(animation) <= 0.01, `${part} animation ${animation}`);
        }
        await context.close();
    });
});

describe('the overlay strip', () => {
    test('a long partial text shows its newest words', async () => {
        const { page, context } = await open_page(browser, pages.origin, { overlay: true });
        await page.evaluate(() => window.__emit('recording', true));
        await page.getByText('Speak…').waitFor();
        const end_in_view = () => page.locator('.box').evaluate((el) => ({
            scrolls: el.scrollWidth > el.clientWidth, end: el.scrollLeft + el.clientWidth >= el.scrollWidth - 1,
        }));
        let text = 'the quick brown fox jumps over the lazy dog and keeps running through the field';
        for (const more of [' until the evening comes', ' and the stars come out over the hills, last words']) {
            text += more;
            await page.evaluate((t) => window.__emit('partial', t), text);
            await page.getByText(text).waitFor();
            assert.deepEqual(await end_in_view(), { scrolls: true, end: true });
        }
        await shot(page, 'overlay-long-partial.png', { omitBackground: true });
        // The next recording starts again at the beginning of its strip.
        await page.evaluate(() => { window.__emit('recording', false); window.__emit('recording', true); window.__emit('partial', 'Short.'); });
        await page.getByText('Short.').waitFor();
        assert.equal(await page.locator('.box').evaluate((el) => el.scrollLeft), 0);
        await context.close();
    });
});
