// Turns a key press into shortcut text that the back end's grammar accepts,
// e.g. "Ctrl+Shift+D". Modifier-only presses and keys the grammar has no token
// for give null, so the capture keeps waiting.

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

export function shortcut_from_key_event(event) {
    const key = key_token(event.code);
    if (key === null) return null;
    const parts = [];
    if (event.ctrlKey) parts.push('Ctrl');
    if (event.altKey) parts.push('Alt');
    if (event.shiftKey) parts.push('Shift');
    if (event.metaKey) parts.push('Super');
    parts.push(key);
    return parts.join('+');
}
