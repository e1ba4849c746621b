// The page's only way to the back end: named commands with JSON arguments,
// named events, and the window controls of the frameless windows.
//
// A transport carries the messages. It has two members:
//   send(message)      hands one message object to the host;
//   onMessage(handler) registers the function that receives the host's messages.
// Page to host:  {"kind":"invoke","id":n,"cmd":name,"args":{...}}
// Host to page:  {"kind":"answer","id":n,"ok":true,"value":...}
//                {"kind":"answer","id":n,"ok":false,"error":...}
//                {"kind":"event","event":name,"payload":...}

export function createBridge(transport) {
    let next_id = 1;
    const pending = new Map();
    const listeners = new Map();

    transport.onMessage((message) => {
        if (!message || typeof message !== 'object') return;
        if (message.kind === 'answer') {
            const call = pending.get(message.id);
            if (!call) return;
            pending.delete(message.id);
            if (message.ok) call.resolve(message.value);
            else call.reject(message.error);
        } else if (message.kind === 'event') {
            const handlers = listeners.get(message.event);
            if (!handlers) return;
            for (const handler of [...handlers]) {
                try {
                    handler(message.payload);
                } catch (error) {
                    // One broken handler must not keep the event from the others.
                    console.error(error);
                }
            }
        }
    });

    function invoke(command, args = {}) {
        return new Promise((resolve, reject) => {
            const id = next_id++;
            pending.set(id, { resolve, reject });
            try {
                transport.send({ kind: 'invoke', id, cmd: command, args });
            } catch (error) {
                pending.delete(id);
                reject(error instanceof Error ? error.message : String(error));
            }
        });
    }

    function listen(event, handler) {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(handler);
        return () => unlisten(event, handler);
    }

    function unlisten(event, handler) {
        const handlers = listeners.get(event);
        if (!handlers) return;
        handlers.delete(handler);
        if (handlers.size === 0) listeners.delete(event);
    }

    const window_controls = {
        minimize: () => invoke('plugin:window|minimize'),
        close: () => invoke('plugin:window|close'),
        start_dragging: () => invoke('plugin:window|start_dragging'),
    };

    return { invoke, listen, unlisten, window: window_controls };
}

// The host's message channel: WebKitGTK's script message handler "quillmar" on
// Linux; on the hosts built on the webview library, window.__quillmar_host,
// which the host defines for its own pages only. (WebView2's chrome.webview
// is offered to every page and belongs to that library, so pages never post
// there.) The host answers by calling window.__quillmar_receive with a message
// object or its JSON text.
export function hostTransport(win = globalThis) {
    const handlers = [];
    const webkit = win.webkit?.messageHandlers?.quillmar;
    const host = win.__quillmar_host;
    let post;
    if (webkit) post = (text) => webkit.postMessage(text);
    else if (host) post = (text) => host.postMessage(text);
    else post = () => {
        throw new Error('no host message channel');
    };

    const receive = (message) => {
        const value = typeof message === 'string' ? JSON.parse(message) : message;
        for (const handler of handlers) handler(value);
    };
    win.__quillmar_receive = receive;

    return {
        send: (message) => post(JSON.stringify(message)),
        onMessage: (handler) => handlers.push(handler),
    };
}
