import { mount } from 'svelte';
import './style.css';
import { createBridge, hostTransport } from './lib/bridge.js';
import MainPanel from './views/MainPanel.svelte';
import Overlay from './views/Overlay.svelte';

const bridge = createBridge(hostTransport(window));
const overlay = new URLSearchParams(location.search).has('overlay');

function report(text) {
    bridge.invoke('log_ui', { msg: text }).catch(() => {});
}
window.addEventListener('error', (e) => report(`page error: ${e.message}`));
window.addEventListener('unhandledrejection', (e) => report(`unhandled rejection: ${String(e.reason)}`));

if (overlay) document.documentElement.classList.add('overlay-root');
mount(overlay ? Overlay : MainPanel, { target: document.getElementById('app'), props: { bridge } });
