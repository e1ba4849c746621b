// State and logic of the main panel, apart from its drawing, so that it can be
// driven by a mock bridge in tests.
import { localeState, translate, translatePlural, messageText, errorText } from './i18n.svelte.js';
import { push_level, silent_levels } from './levels.js';

export const METER_BARS = 32;
export const AUTHOR = 'the Quillmar team';
export const MAKER_URL = 'https://quillmar.app/';

// The start-up reads and the catalogue text that names each of them.
export const STARTUP_READS = [
    ['load_settings', 'settings'],
    ['list_devices', 'devices'],
    ['is_elevated', 'privilege'],
    ['shortcut_error', 'shortcut'],
    ['autostart_status', 'autostart'],
    ['app_version', 'version'],
    ['voice_status', 'model'],
    ['recovered_session', 'session'],
];

const DEFAULT_SETTINGS = {
    shortcut: '', hold_mode: false, device: '', show_overlay: true, telemetry_enabled: false,
    language: 'auto',
};

export class PanelModel {
    tab = $state(0);
    settings = $state({ ...DEFAULT_SETTINGS });
    form = $state({ ...DEFAULT_SETTINGS });
    devices = $state([]);
    elevated = $state(null);
    shortcut_error = $state(null);
    autostart = $state({ enabled: false, admin: false, unknown: false });
    version = $state('');
    voice = $state(null);
    voice_read = $state(false);
    recovered = $state('');
    load_failed = $state([]);
    failure = $state(null);
    recording = $state(false);
    transcribing = $state(false);
    segments = $state(0);
    levels = $state(silent_levels(METER_BARS));
    last = $state({ kind: 'none', text: '' });
    last_copied = $state(false);
    model_downloading = $state(false);
    model_fetching = $state(false);
    model_progress = $state(null);
    model_status = $state(null);
    update_checking = $state(false);
    update_line = $state(null);
    update_progress = $state(null);
    history = $state([]);
    history_loaded = $state(false);
    copied_ts = $state(null);
    delete_target = $state(null);
    saving = $state(false);
    saved = $state(false);
    capturing = $state(false);

    constructor(bridge, { copy, timers = globalThis } = {}) {
        this.bridge = bridge;
        this.copy = copy;
        this.timers = timers;
        this.unlisteners = [];
    }

    // The status card: one state class and one text, by precedence.
    get status() {
        if (this.recording) return { cls: 'on', text: translate('status.listening') };
        if (this.transcribing) return { cls: 'busy', text: translate('status.transcribing') };
        if (this.model_busy) return { cls: 'busy', text: translate('status.downloadingModel') };
        if (!this.voice_read) return { cls: 'busy', text: translate('status.checkingModel') };
        if (this.voice && !this.voice.available) return { cls: 'mute', text: translate('status.modelMissing') };
        if (this.shortcut_error) return { cls: 'mute', text: translate('status.shortcutUnregistered') };
        const key = this.settings.hold_mode ? 'status.holdToRecord' : 'status.pressToRecord';
        return { cls: '', text: translate(key, { shortcut: this.settings.shortcut }) };
    }

    // A download runs: the one started here, or one of the back end's own checks
    // fetching the missing model (a check that revalidates a present model does not count).
    get model_busy() {
        return this.model_downloading || (this.model_fetching && this.voice?.available === false);
    }

    get segments_text() {
        return translatePlural('status.segmentsReady', this.segments);
    }

    get load_failed_text() {
        if (this.load_failed.length === 0) return '';
        const items = this.load_failed.map(({ name, detail }) =>
            name === 'session'
                ? translate('ui.loadFailed.session', { detail })
                : translate(`ui.loadFailed.${name}`),
        );
        return translate('ui.loadFailed', { items: items.join('; ') });
    }

    get shortcut_banner() {
        if (!this.shortcut_error) return '';
        const pick = translate('shortcut.pickAnother', { tab: translate('tab.shortcuts') });
        return `${messageText(this.shortcut_error)} ${pick}`;
    }

    get failure_text() {
        if (this.failure == null) return '';
        // Several messages are separate sentences, not all ending in a full stop: one a line.
        if (Array.isArray(this.failure)) return this.failure.map(messageText).join('\n');
        if (this.failure.kind === 'ui') return translate(this.failure.key, this.failure.params);
        return errorText(this.failure.value);
    }

    // `source` names the action that failed, so that its next try can clear it.
    show_failure(value, source = null) {
        this.failure = { kind: 'value', value, source };
    }

    // A check that gave up is no longer trying again.
    drop_retrying() {
        if (this.update_line?.code === 'update.retrying') this.update_line = null;
    }

    show_ui_failure(key, failure) {
        this.failure = { kind: 'ui', key, params: { detail: errorText(failure) } };
    }

    log(msg) {
        this.bridge.invoke('log_ui', { msg }).catch(() => {});
    }

    async start() {
        this.listen_all();
        const reads = STARTUP_READS.map(([command]) => this.bridge.invoke(command));
        const results = await Promise.allSettled(reads);
        const failed = [];
        results.forEach((result, i) => {
            const [command, name] = STARTUP_READS[i];
            if (result.status === 'fulfilled') {
                this.apply_read(command, result.value);
            } else {
                failed.push({ name, detail: errorText(result.reason) });
                this.log(`${command} failed: ${errorText(result.reason)}`);
                if (command === 'voice_status') this.voice_read = true;
            }
        });
        this.load_failed = failed;
        await this.read_dictation_state();
    }

    apply_read(command, value) {
        switch (command) {
            case 'load_settings': {
                const s = { ...DEFAULT_SETTINGS, ...value };
                if (!s.language) s.language = 'auto';
                this.settings = s;
                this.form = { ...s };
                localeState.set(s.language);
                break;
            }
            case 'list_devices':
                this.devices = Array.isArray(value) ? value : [];
                break;
            case 'is_elevated':
                this.elevated = value === true;
                break;
            case 'shortcut_error':
                this.shortcut_error = value ?? null;
                break;
            case 'autostart_status':
                this.autostart = { enabled: !!value?.enabled, admin: !!value?.admin, unknown: !!value?.unknown };
                break;
            case 'app_version':
                this.version = String(value ?? '');
                break;
            case 'voice_status':
                this.voice = value;
                this.voice_read = true;
                break;
            case 'recovered_session':
                this.recovered = typeof value === 'string' ? value : '';
                break;
        }
    }

    async read_dictation_state() {
        try {
            const state = await this.bridge.invoke('dictation_state');
            this.recording = !!state?.recording;
            this.transcribing = !!state?.transcribing;
        } catch (error) {
            this.show_ui_failure('ui.stateCheckFailed', error);
        }
    }

    async read_voice_status() {
        try {
            this.voice = await this.bridge.invoke('voice_status');
        } catch (error) {
            this.show_ui_failure('ui.modelCheckFailed', error);
        }
    }

    listen_all() {
        const on = (event, handler) => this.unlisteners.push(this.bridge.listen(event, handler));
        on('recording', (value) => {
            this.recording = value === true;
            if (this.recording) {
                this.segments = 0;
                this.failure = null;
            } else {
                this.levels = silent_levels(METER_BARS);
            }
        });
        on('transcribing', (value) => (this.transcribing = value === true));
        on('level', (value) => (this.levels = push_level(this.levels, value)));
        on('progress', (value) => (this.segments = Number(value) || 0));
        on('typed', (text) => {
            this.last = { kind: 'text', text: String(text ?? '') };
            if (this.tab === 3) this.load_history();
            else this.history_loaded = false;
        });
        on('empty', () => (this.last = { kind: 'empty', text: '' }));
        on('error', (messages) => (this.failure = Array.isArray(messages) ? messages : [messages]));
        on('shortcut', (message) => (this.shortcut_error = message ?? null));
        on('model-status', (message) => {
            this.model_status = message;
            this.model_fetching = message?.code === 'model.status.downloading';
            // The start-up check may fetch the model while the panel is open; once it is
            // ready the model block and the status card must not go on saying it is missing.
            // A download started here reads the state again when its call ends.
            if (message?.code === 'model.status.ready' && this.voice && !this.voice.available && !this.model_downloading) {
                this.read_voice_status();
            }
        });
        on('model-progress', (value) => (this.model_progress = Number(value) || 0));
        on('model-error', (message) => {
            this.model_fetching = false;
            this.show_failure(message);
        });
        on('update-status', (message) => (this.update_line = message));
        on('update-found', (info) =>
            (this.update_line = { code: 'update.downloading', params: { version: String(info?.version ?? '') } }),
        );
        on('update-progress', (value) => (this.update_progress = Number(value) || 0));
        on('update-error', (message) => {
            this.drop_retrying();
            this.show_failure(message, 'update');
        });
    }

    stop() {
        for (const unlisten of this.unlisteners) unlisten();
        this.unlisteners = [];
    }

    select_tab(index) {
        this.tab = index;
        if (index === 3 && !this.history_loaded) this.load_history();
    }

    async call(command, args, source) {
        try {
            return { ok: true, value: await this.bridge.invoke(command, args) };
        } catch (error) {
            this.show_failure(error, source);
            return { ok: false, error };
        }
    }

    async save() {
        if (this.saving) return;
        this.saving = true;
        const f = this.form;
        const result = await this.call('save_settings', {
            shortcut: f.shortcut,
            holdMode: f.hold_mode,
            device: f.device,
            showOverlay: f.show_overlay,
            telemetryEnabled: f.telemetry_enabled,
            language: f.language,
        });
        this.saving = false;
        if (!result.ok) return;
        this.settings = { ...f };
        localeState.set(f.language);
        if (this.failure && !Array.isArray(this.failure)) this.failure = null;
        this.saved = true;
        this.timers.clearTimeout?.(this.saved_timer);
        this.saved_timer = this.timers.setTimeout(() => (this.saved = false), 1600);
    }

    capture_key(text) {
        if (!this.capturing || text === null) return;
        this.form.shortcut = text;
        this.capturing = false;
    }

    async set_autostart(enabled, admin) {
        const before = { ...this.autostart };
        this.autostart = { ...this.autostart, enabled, admin };
        const result = await this.call('set_autostart', { enabled, admin });
        if (!result.ok) this.autostart = before;
    }

    async download_model() {
        if (this.model_downloading) return;
        this.model_downloading = true;
        this.model_progress = 0;
        this.model_status = null;
        const result = await this.call('download_model');
        this.model_downloading = false;
        this.model_fetching = false;
        if (result.ok) this.model_progress = null;
        await this.read_voice_status();
    }

    async check_update() {
        if (this.update_checking) return;
        this.update_checking = true;
        // Nothing of an earlier check stays: its line, its bar, its failure.
        this.update_line = null;
        this.update_progress = null;
        if (this.failure?.source === 'update') this.failure = null;
        const result = await this.call('check_update', undefined, 'update');
        this.update_checking = false;
        if (!result.ok) this.drop_retrying();
        if (result.ok && typeof result.value === 'string' && !this.update_line) {
            this.update_line = { code: 'update.downloading', params: { version: result.value } };
        }
    }

    restart_elevated() {
        return this.call('restart_elevated');
    }

    toggle_dictation() {
        return this.call('toggle_dictation');
    }

    open_author() {
        return this.call('open_external', { url: MAKER_URL });
    }

    async copy_rescue() {
        try {
            await this.copy(this.recovered);
            this.recovered = '';
        } catch (error) {
            this.show_ui_failure('ui.rescueCopyFailed', error);
        }
    }

    dismiss_rescue() {
        this.recovered = '';
    }

    async copy_last() {
        if (this.last.kind !== 'text') return;
        try {
            await this.copy(this.last.text);
            this.last_copied = true;
            this.timers.clearTimeout?.(this.last_timer);
            this.last_timer = this.timers.setTimeout(() => (this.last_copied = false), 1400);
        } catch (error) {
            this.show_failure(error);
        }
    }

    async load_history() {
        const result = await this.call('list_history');
        if (!result.ok) return;
        this.history = Array.isArray(result.value) ? result.value : [];
        this.history_loaded = true;
    }

    async copy_history(entry) {
        try {
            await this.copy(entry.text);
            this.copied_ts = entry.ts;
            this.timers.clearTimeout?.(this.copy_timer);
            this.copy_timer = this.timers.setTimeout(() => (this.copied_ts = null), 1400);
        } catch (error) {
            this.show_failure(error);
        }
    }

    ask_delete(entry) {
        this.delete_target = entry;
    }

    cancel_delete() {
        this.delete_target = null;
    }

    async confirm_delete() {
        const entry = this.delete_target;
        if (!entry) return;
        this.delete_target = null;
        const result = await this.call('delete_history', { ts: entry.ts });
        if (result.ok) await this.load_history();
    }
}

// How an entry's UTC time is written on its card: local date and time to the minute.
export function format_stamp(ts) {
    const date = new Date(ts);
    if (Number.isNaN(date.getTime())) return String(ts);
    const p = (n) => String(n).padStart(2, '0');
    return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())} ${p(date.getHours())}:${p(date.getMinutes())}`;
}
