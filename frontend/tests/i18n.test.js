import { describe, test, expect, beforeEach, afterEach, vi } from 'vitest';
import {
    localeState, translate, translatePlural, messageText, errorText, resolveLocale, LANGUAGE_CHOICES,
} from '../src/lib/i18n.svelte.js';

beforeEach(() => localeState.set('en'));
afterEach(() => vi.unstubAllGlobals());

describe('resolveLocale', () => {
    test.each([
        ['PT-br', 'pt'], ['pt-BR', 'pt'], ['en-GB', 'en'], ['zh-CN', 'en'], ['', 'en'], ['de', 'de'],
        ['UK', 'uk'], ['sl-SI', 'sl'], ['klingon', 'en'], ['-', 'en'],
    ])('%j -> %s', (value, code) => expect(resolveLocale(value)).toBe(code));
});

describe('translatePlural', () => {
    test.each([
        ['pl', 5, '5 segmentów gotowych'],
        ['en', 1, '1 segment ready'],
        ['en', 0, '0 segments ready'],
        ['de', 2, '2 Segmente bereit'],
    ])('%s %i', (locale, n, text) => {
        localeState.set(locale);
        expect(translatePlural('status.segmentsReady', n)).toBe(text);
    });

    test('each category picks its own form', () => {
        const cases = [['pl', 5, 'many'], ['pl', 2, 'few'], ['lv', 0, 'zero'], ['de', 2, 'other'], ['mt', 2, 'two'], ['sl', 102, 'two']];
        for (const [locale, n, category] of cases) {
            localeState.set(locale);
            const form = translate(`status.segmentsReady.${category}`).replace('{count}', String(n));
            expect(translatePlural('status.segmentsReady', n), `${locale} ${n}`).toBe(form);
        }
    });

    test('only the first {count} is filled, plainly written', () => {
        expect(translatePlural('status.segmentsReady', 12345)).toBe('12345 segments ready');
    });

    test('an unknown family shows the family name', () => {
        expect(translatePlural('status.nothing', 3)).toBe('status.nothing');
    });
});

describe('translate', () => {
    test('fills named placeholders and leaves the others visible', () => {
        expect(translate('error.raw', { detail: 'x' })).toBe('x');
        expect(translate('model.missingAt')).toBe('Parakeet is not in {path}.');
        expect(translate('ui.loadFailed.session', {})).toContain('({detail})');
        expect(translate('status.holdToRecord', { other: 1 })).toBe('Hold {shortcut} to record');
    });

    test('a value with braces is not looked at again', () => {
        expect(translate('error.shortcutInUse', { shortcut: '{shortcut}' })).toBe(
            '{shortcut} is already taken by another program — pick a different combination.',
        );
    });

    test('an unknown key is shown as the key, a missing translation falls back to English', () => {
        expect(translate('no.such.key')).toBe('no.such.key');
        localeState.set('fr');
        expect(translate('app.name')).toBe('Quillmar');
        expect(translate('tab.settings')).not.toBe('Settings');
    });
});

describe('messageText and errorText', () => {
    test.each([
        [{ code: 'update.upToDate', params: {} }, 'You are already on the latest version.'],
        [null, ''],
        [undefined, ''],
        ['', ''],
        ['plain words', 'plain words'],
        [{ code: 'model.missingFiles', params: {} }, 'Missing: {files}'],
        [{ code: 'model.missingFiles', params: { files: 'tokens.txt' } }, 'Missing: tokens.txt'],
        [{ code: 'error.made.up', params: {} }, 'error.made.up'],
    ])('messageText(%j)', (value, text) => expect(messageText(value)).toBe(text));

    test.each([
        ['Command foo not found', 'Command foo not found'],
        [{ code: 'error.micNotFound', params: {} }, 'No microphone found'],
        [new Error('boom'), 'boom'],
        [42, '42'],
    ])('errorText(%j)', (value, text) => expect(errorText(value)).toBe(text));
});

describe('localeState', () => {
    test('"auto" follows the web view language and sets the root language', () => {
        const root = {};
        vi.stubGlobal('document', { documentElement: root });
        vi.stubGlobal('navigator', { language: 'fr-CA' });
        localeState.set('de');
        expect(root.lang).toBe('de');
        localeState.set('auto');
        expect(localeState.preference).toBe('auto');
        expect(localeState.locale).toBe('fr');
        expect(root.lang).toBe('fr');
        expect(translate('actions.save')).toBe('Enregistrer');
    });

    test('"auto" without a web view language is English', () => {
        vi.stubGlobal('navigator', { language: '' });
        localeState.set('auto');
        expect(localeState.locale).toBe('en');
    });

    test('the language choices', () => {
        expect(LANGUAGE_CHOICES).toHaveLength(26);
        expect(LANGUAGE_CHOICES[0]).toBe('auto');
        expect(LANGUAGE_CHOICES.slice(1)).toEqual([...LANGUAGE_CHOICES.slice(1)].sort());
    });
});
