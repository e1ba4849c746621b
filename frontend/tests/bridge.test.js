import { test, expect } from 'vitest';
import { createBridge, hostTransport } from '../src/lib/bridge.js';

function mock_transport() {
    const sent = [];
    let receive;
    return { sent, deliver: (m) => receive(m), send: (m) => sent.push(m), onMessage: (h) => (receive = h) };
}

test('invoke resolves with the answer or rejects with the reason, by id', async () => {
    const t = mock_transport();
    const bridge = createBridge(t);
    const a = bridge.invoke('load_settings');
    const b = bridge.invoke('save_settings', { shortcut: 'F9' });
    expect(t.sent).toEqual([
        { kind: 'invoke', id: 1, cmd: 'load_settings', args: {} },
        { kind: 'invoke', id: 2, cmd: 'save_settings', args: { shortcut: 'F9' } },
    ]);
    t.deliver({ kind: 'answer', id: 2, ok: false, error: { code: 'error.shortcutNoKey', params: {} } });
    t.deliver({ kind: 'answer', id: 1, ok: true, value: { language: 'de' } });
    await expect(a).resolves.toEqual({ language: 'de' });
    await expect(b).rejects.toEqual({ code: 'error.shortcutNoKey', params: {} });
});

test('events reach their listeners until unlisten, a throwing one spares the rest', () => {
    const t = mock_transport();
    const bridge = createBridge(t);
    const got = [];
    const stop = bridge.listen('level', (v) => got.push(['a', v]));
    bridge.listen('level', () => {
        throw new Error('broken');
    });
    bridge.listen('level', (v) => got.push(['c', v]));
    t.deliver({ kind: 'event', event: 'level', payload: 0.5 });
    stop();
    t.deliver({ kind: 'event', event: 'level', payload: 0.7 });
    t.deliver({ kind: 'event', event: 'typed', payload: 'x' });
    expect(got).toEqual([['a', 0.5], ['c', 0.5], ['c', 0.7]]);
});

test('window controls are plug-in commands; a failed send rejects', async () => {
    const t = mock_transport();
    const bridge = createBridge(t);
    bridge.window.minimize();
    bridge.window.close();
    bridge.window.start_dragging();
    expect(t.sent.map((m) => m.cmd)).toEqual(['plugin:window|minimize', 'plugin:window|close', 'plugin:window|start_dragging']);
    const broken = createBridge({ send: () => { throw new Error('no host message channel'); }, onMessage: () => {} });
    await expect(broken.invoke('app_version')).rejects.toBe('no host message channel');
});

function channel() {
    const posted = [];
    return { posted, postMessage: (text) => posted.push(text) };
}

test('the host channel: WebKitGTK\'s handler, else the webview library host\'s; never chrome.webview', () => {
    const cases = [
        { name: 'WebKitGTK', win: { webkit: { messageHandlers: { quillmar: channel() } } }, used: (w) => w.webkit.messageHandlers.quillmar },
        { name: 'webview library', win: { __quillmar_host: channel(), chrome: { webview: channel() } }, used: (w) => w.__quillmar_host },
        { name: 'both', win: { webkit: { messageHandlers: { quillmar: channel() } }, __quillmar_host: channel() }, used: (w) => w.webkit.messageHandlers.quillmar },
    ];
    for (const { name, win, used } of cases) {
        const transport = hostTransport(win);
        transport.send({ kind: 'invoke', id: 1, cmd: 'app_version', args: {} });
        expect(used(win).posted, name).toEqual(['{"kind":"invoke","id":1,"cmd":"app_version","args":{}}']);
        if (win.chrome) expect(win.chrome.webview.posted, name).toEqual([]);
    }
});

test('a page with only chrome.webview has no host channel', async () => {
    const win = { chrome: { webview: { ...channel(), addEventListener: () => {} } } };
    const bridge = createBridge(hostTransport(win));
    await expect(bridge.invoke('app_version')).rejects.toBe('no host message channel');
    expect(win.chrome.webview.posted).toEqual([]);
});

test('the host answers through window.__quillmar_receive, as an object or as JSON text', async () => {
    const win = { __quillmar_host: channel() };
    const bridge = createBridge(hostTransport(win));
    const a = bridge.invoke('app_version');
    const b = bridge.invoke('is_elevated');
    win.__quillmar_receive('{"kind":"answer","id":1,"ok":true,"value":"0.1.21"}');
    win.__quillmar_receive({ kind: 'answer', id: 2, ok: true, value: false });
    await expect(a).resolves.toBe('0.1.21');
    await expect(b).resolves.toBe(false);
});
