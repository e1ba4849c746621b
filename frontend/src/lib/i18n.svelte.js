// Language state, lookups with fallback to English, plural forms and the display
// text of back-end messages and failures. Every catalogue is built into the script.

const files = import.meta.glob('../../locales/*.json', { eager: true, import: 'default' });

export const catalogues = {};
for (const [path, table] of Object.entries(files)) {
    catalogues[path.split('/').pop().replace(/\.json$/, '')] = table;
}

export const LANGUAGE_CHOICES = [
    'auto', 'bg', 'cs', 'da', 'de', 'el', 'en', 'es', 'et', 'fi', 'fr', 'hr', 'hu', 'it',
    'lt', 'lv', 'mt', 'nl', 'pl', 'pt', 'ro', 'ru', 'sk', 'sl', 'sv', 'uk',
];

export function resolveLocale(value) {
    const code = String(value ?? '').toLowerCase();
    if (Object.hasOwn(catalogues, code)) return code;
    const base = code.split('-')[0];
    if (Object.hasOwn(catalogues, base)) return base;
    return 'en';
}

function web_view_language() {
    return globalThis.navigator?.language || 'en';
}

class LocaleState {
    #preference = $state('auto');
    #locale = $state('en');

    get preference() {
        return this.#preference;
    }

    get locale() {
        return this.#locale;
    }

    set(value) {
        this.#preference = value;
        this.#locale = resolveLocale(value === 'auto' ? web_view_language() : value);
        if (globalThis.document?.documentElement) {
            globalThis.document.documentElement.lang = this.#locale;
        }
    }
}

export const localeState = new LocaleState();

function lookup(key) {
    const table = catalogues[localeState.locale];
    if (table && Object.hasOwn(table, key)) return table[key];
    if (Object.hasOwn(catalogues.en, key)) return catalogues.en[key];
    return undefined;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function translate(key, params) {
    const text = lookup(key) ?? key;
    if (params == null) return text;
    return text.replace(PLACEHOLDER, (whole, name) =>
        Object.hasOwn(params, name) ? String(params[name]) : whole,
    );
}

export function translatePlural(family, count) {
    const locale = localeState.locale;
    const category = new Intl.PluralRules(locale).select(count);
    const own = catalogues[locale] ?? {};
    const en = catalogues.en;
    const candidates = [
        [own, `${family}.${category}`],
        [own, `${family}.other`],
        [en, `${family}.${category}`],
        [en, `${family}.other`],
    ];
    let text = family;
    for (const [table, key] of candidates) {
        if (Object.hasOwn(table, key)) {
            text = table[key];
            break;
        }
    }
    return text.replace('{count}', () => String(count));
}

export function messageText(message) {
    if (message == null || message === '') return '';
    if (typeof message === 'string') return message;
    return translate(message.code, message.params ?? undefined);
}

export function errorText(failure) {
    if (failure && typeof failure === 'object' && 'code' in failure) return messageText(failure);
    const detail = failure instanceof Error ? failure.message : String(failure);
    return translate('error.raw', { detail });
}
