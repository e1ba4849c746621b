// What the pages show and how they move: reduced motion, the overlay's strip,
// a stored microphone that is gone, and the tab strip in every language.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serve_pages, launch, open_page, DEFAULT_ANSWERS, shot } from './harness.mjs';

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

const settings = (changes) => ({ load_settings: { value: { ...DEFAULT_ANSWERS.load_settings.value, ...changes } } });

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

describe('a stored microphone that is not connected', () => {
    test('is shown, marked, at the height of the other selects, and saved unchanged', async () => {
        const { page, context, problems } = await open_page(browser, pages.origin, {
            answers: { ...settings({ device: 'Desk Microphone' }), list_devices: { value: ['USB Microphone'] } },
        });
        await page.getByText('Hold Ctrl+Shift+D to record').waitFor();
        await page.getByRole('button', { name: 'Settings' }).click();
        const device = page.locator('select.device');
        assert.equal(await device.inputValue(), 'Desk Microphone');
        assert.equal(await device.evaluate((s) => s.selectedOptions[0]?.textContent), 'Desk Microphone (not connected)');
        const heights = await page.locator('.field select').evaluateAll((all) => all.map((s) => s.getBoundingClientRect().height));
        assert.equal(heights[0], heights[1]);
        assert.ok(heights[0] > 30, `select ${heights[0]}px high`);
        await shot(page, 'main-settings-device-gone.png');
        await page.locator('button.save').click();
        await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'save_settings'));
        const saved = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'save_settings').args.device);
        assert.equal(saved, 'Desk Microphone');
        assert.deepEqual(problems, []);
        await context.close();
    });

    test('a connected one and the system default have no mark', async () => {
        const { page, context } = await open_page(browser, pages.origin, { answers: settings({ device: 'USB Microphone' }) });
        await page.getByRole('button', { name: 'Settings' }).click();
        const options = await page.locator('select.device option').allTextContents();
        assert.deepEqual(options, ['System default', 'USB Microphone', 'Headset Microphone']);
        await context.close();
    });
});

describe('the tab strip', () => {
    const CODES = ['bg', 'cs', 'da', 'de', 'el', 'en', 'es', 'et', 'fi', 'fr', 'hr', 'hu', 'it',
        'lt', 'lv', 'mt', 'nl', 'pl', 'pt', 'ro', 'ru', 'sk', 'sl', 'sv', 'uk'];

    async function measure(code) {
        const { page, context } = await open_page(browser, pages.origin, { answers: settings({ language: code }) });
        await page.waitForFunction((c) => document.documentElement.lang === c, code);
        await page.evaluate(() => document.fonts.ready);
        const nav = await page.locator('.nav').evaluate((nav) => ({
            height: nav.getBoundingClientRect().height,
            labels: [...nav.querySelectorAll('button')].map((b) => {
                const box = b.getBoundingClientRect();
                const walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
                const rects = [];
                let size = 0;
                for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                    if (!node.textContent.trim()) continue;
                    const range = document.createRange();
                    range.selectNodeContents(node);
                    rects.push(...range.getClientRects());
                    size = parseFloat(getComputedStyle(node.parentElement).fontSize);
                }
                return {
                    text: b.textContent.trim(), lines: new Set(rects.map((r) => Math.round(r.top))).size,
                    inside: rects.every((r) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5),
                    size,
                };
            }),
        }));
        if (code === 'bg' || code === 'hu') await shot(page, `main-tabs-${code}.png`, { clip: { x: 0, y: 40, width: 460, height: 50 } });
        await context.close();
        return nav;
    }

    // One line where it fits at 10px or more; only a label of several words that
    // would be smaller takes two lines, inside the strip's one-line height.
    test('fits every label inside its quarter, the strip one row high, in all 25 languages', async () => {
        const english = await measure('en');
        const smaller = {};
        for (const code of CODES) {
            const nav = await measure(code);
            assert.equal(nav.height, english.height, `${code}: the strip is ${nav.height}px high`);
            for (const label of nav.labels) {
                const words = label.text.split(/\s+/).length;
                assert.ok(label.lines === 1 || (label.lines === 2 && words > 1), `${code}: "${label.text}" on ${label.lines} lines`);
                assert.ok(label.inside, `${code}: "${label.text}" spills out of its tab`);
                assert.ok(label.size >= 10, `${code}: "${label.text}" drawn at ${label.size}px`);
                if (label.size < 12.5) smaller[`${code} ${label.text}`] = `${label.size}px, ${label.lines} line(s)`;
            }
        }
        console.log('labels drawn smaller than 12.5px:', JSON.stringify(smaller));
    });
});
