import { test, expect } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';

const dir = new URL('../locales/', import.meta.url);
const files = readdirSync(dir).filter((f) => f.endsWith('.json')).sort();
const tables = Object.fromEntries(files.map((f) => [f.slice(0, -5), JSON.parse(readFileSync(new URL(f, dir), 'utf8'))]));
const en = tables.en;
const PLURAL = 'status.segmentsReady.';
const plain = (table) => Object.keys(table).filter((k) => !k.startsWith(PLURAL)).sort();
const placeholders = (text) => (text.match(/\{[A-Za-z0-9_]+\}/g) ?? []).sort();

test('25 catalogues, English with 148 keys', () => {
    expect(Object.keys(tables)).toEqual(['bg', 'cs', 'da', 'de', 'el', 'en', 'es', 'et', 'fi', 'fr', 'hr', 'hu',
        'it', 'lt', 'lv', 'mt', 'nl', 'pl', 'pt', 'ro', 'ru', 'sk', 'sl', 'sv', 'uk']);
    expect(Object.keys(en)).toHaveLength(148);
    expect(en['settings.deviceAbsent']).toBe('{device} (not connected)');
    expect(en['error.autostartFailedSilently']).toBeTruthy();
});

test.each(Object.keys(tables))('%s: keys, placeholders, plural forms and fixed texts', (code) => {
    const table = tables[code];
    expect(plain(table)).toEqual(plain(en));
    for (const key of plain(en)) {
        expect(typeof table[key], key).toBe('string');
        expect(table[key].trim(), key).not.toBe('');
        expect(placeholders(table[key]), key).toEqual(placeholders(en[key]));
    }
    const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
    const forms = Object.keys(table).filter((k) => k.startsWith(PLURAL)).map((k) => k.slice(PLURAL.length));
    expect(forms.sort()).toEqual([...categories].sort());
    for (const form of forms) expect(placeholders(table[PLURAL + form])).toEqual(['{count}']);
    for (const key of Object.keys(en).filter((k) => k.startsWith('language.'))) {
        if (key !== 'language.auto') expect(table[key], key).toBe(en[key]);
    }
    expect(table['app.name']).toBe('Quillmar');
    expect(table['footer.version']).toBe('v{version}');
    expect(table['error.raw']).toBe('{detail}');
});

test('typographic characters are kept where English has them', () => {
    for (const [code, table] of Object.entries(tables)) {
        for (const [key, text] of Object.entries(en)) {
            for (const ch of ['…', '—', '→', '✓']) {
                if (text.includes(ch)) expect(table[key], `${code} ${key} ${ch}`).toContain(ch);
            }
            if (text.includes('...')) throw new Error(`${key} uses three dots`);
        }
        for (const [key, text] of Object.entries(table)) expect(text.includes('...'), `${code} ${key}`).toBe(false);
    }
});
