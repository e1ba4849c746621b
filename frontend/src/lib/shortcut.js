// Turns a key press into shortcut text that the back end's grammar accepts,
// e.g. "Ctrl+Shift+D". Modifier-only presses, keys the grammar has no token for
// and keys that would take typing away from every application give null, so
// the capture keeps waiting.

const NAMED = {
    Tab: 'Tab', Escape: 'Esc', End: 'End', Home: 'Home', Space: 'Space', Enter: 'Enter',
    Pause: 'Pause', Delete: 'Delete', Insert: 'Insert', PageUp: 'PageUp', PageDown: 'PageDown',
    ArrowUp: 'ArrowUp', ArrowDown: 'ArrowDown', ArrowLeft: 'ArrowLeft', ArrowRight: 'ArrowRight',
    CapsLock: 'CapsLock', Backspace: 'Backspace', ScrollLock: 'ScrollLock',
    PrintScreen: 'PrintScreen', Quote: "'", Comma: ',', Minus: '-', Period: '.', Slash: '/',
    Semicolon: ';', Equal: '=', BracketLeft: '[', Backslash: '\\', BracketRight: ']',
    Backquote: '`',
};

export function key_token(code) {
    if (/^Key[A-Z]$/.test(code)) return code.slice(3);
    if (/^Digit[0-9]$/.test(code)) return code.slice(5);
    const f = /^F([0-9]{1,2})$/.exec(code);
    if (f && Number(f[1]) >= 1 && Number(f[1]) <= 12) return code;
    return NAMED[code] ?? null;
}

// Keys that type text or edit it, besides letters and digits.
const TEXT_KEYS = new Set(['Space', 'Enter', 'Backspace', 'Delete', 'Tab', 'Quote', 'Comma', 'Minus', 'Period',
    'Slash', 'Semicolon', 'Equal', 'BracketLeft', 'Backslash', 'BracketRight', 'Backquote']);

// Such a key alone (Shift still types text) would be taken from every
// application; with Ctrl, Alt or Super it is a combination like any other.
export function types_text(event) {
    if (event.ctrlKey || event.altKey || event.metaKey) return false;
    return /^(Key[A-Z]|Digit[0-9])$/.test(event.code) || TEXT_KEYS.has(event.code);
}

export function shortcut_from_key_event(event) {
    const key = key_token(event.code);
    if (key === null || types_text(event)) return null;
    const parts = [];
    if (event.ctrlKey) parts.push('Ctrl');
    if (event.altKey) parts.push('Alt');
    if (event.shiftKey) parts.push('Shift');
    if (event.metaKey) parts.push('Super');
    parts.push(key);
    return parts.join('+');
}
