// State and logic of the overlay: phase, level bars, partial text and the
// focused application, all from events and two commands.
import { localeState } from './i18n.svelte.js';
import { push_level, silent_levels } from './levels.js';

export const OVERLAY_BARS = 36;

export class OverlayModel {
    phase = $state('idle');
    partial = $state('');
    levels = $state(silent_levels(OVERLAY_BARS));
    app = $state({ icon: '', name: '' });

    constructor(bridge) {
        this.bridge = bridge;
        this.unlisteners = [];
    }

    get fallback_letters() {
        const name = this.app.name.trim();
        return name ? name.slice(0, 1).toUpperCase() : '?';
    }

    start() {
        const on = (event, handler) => this.unlisteners.push(this.bridge.listen(event, handler));
        on('recording', (value) => {
            if (value === true) this.begin();
            else this.levels = silent_levels(OVERLAY_BARS);
        });
        on('transcribing', (value) => {
            if (value === true) this.phase = 'transcribing';
        });
        on('level', (value) => {
            if (this.phase === 'listening') this.levels = push_level(this.levels, value);
        });
        on('partial', (text) => (this.partial = String(text ?? '')));
        return this.read_language();
    }

    // A new recording: fresh strip and bars, then the receiving application and
    // the language, which may have changed since the last one.
    async begin() {
        this.phase = 'listening';
        this.partial = '';
        this.levels = silent_levels(OVERLAY_BARS);
        const app = this.bridge.invoke('focused_app_info').then(
            (info) => (this.app = { icon: String(info?.icon ?? ''), name: String(info?.name ?? '') }),
            () => (this.app = { icon: '', name: '' }),
        );
        await Promise.all([app, this.read_language()]);
    }

    async read_language() {
        try {
            const settings = await this.bridge.invoke('load_settings');
            localeState.set(settings?.language || 'auto');
        } catch {
            // The overlay keeps the language it has.
        }
    }

    stop() {
        for (const unlisten of this.unlisteners) unlisten();
        this.unlisteners = [];
    }
}
