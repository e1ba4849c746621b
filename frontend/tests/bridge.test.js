import { test, expect } from 'vitest';
import { createBridge } from '../src/lib/bridge.js';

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
