// The mmi-sim page. Every text that comes from a host is put into the page
// with textContent (or as a form value), never as markup.
'use strict';

const view = {
  apps: new Map(), focusApplication: '', focusWindow: -1, warnings: [], connections: [],
  log: [], lastLogId: 0, socket: null, tag: 0,
};
const LOG_KEPT = 1000;

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

// A host text: "<br/>" is the line break the library writes for a line end.
function hostText(node, text) {
  const parts = String(text || '').split(/<br\s*\/?>/i);
  parts.forEach((part, i) => {
    if (i > 0) node.appendChild(document.createElement('br'));
    node.appendChild(document.createTextNode(part));
  });
  return node;
}

function button(label, onClick, title) {
  const b = el('button', '', label);
  b.type = 'button';
  if (title) b.title = title;
  b.addEventListener('click', onClick);
  return b;
}

function attribute(element, key) {
  for (const [k, v] of element.attributes) if (k === key) return v;
  return null;
}

function send(command) {
  if (!view.socket || view.socket.readyState !== WebSocket.OPEN) {
    toast('not connected to mmi-sim');
    return;
  }
  command.tag = String(++view.tag);
  view.socket.send(JSON.stringify(command));
}

function toast(text) {
  const t = document.getElementById('toast');
  t.textContent = text;
  t.hidden = false;
  clearTimeout(toast.timer);
  toast.timer = setTimeout(() => { t.hidden = true; }, 5000);
}

function shownText(element) {
  if (element.hasText) return element.text;
  for (const key of ['text', 'label', 'caption', 'title', 'value']) {
    const v = attribute(element, key);
    if (v !== null) return v;
  }
  return '';
}

function describe(element) {
  const parts = [element.type];
  for (const [k, v] of element.attributes) parts.push(k + '="' + v + '"');
  return parts.join(' ');
}

// The event type chosen for each item, kept when its screen is drawn again.
const eventChoice = new Map();

function renderElement(app, win, element) {
  const name = attribute(element, 'name');
  const isItem = name !== null;
  // What the element is drawn as goes by its type in any case; it is shown
  // as the host wrote it.
  const kind = element.type.toLowerCase();
  const text = shownText(element);
  const where = { app: app.name, window: String(win.id), item: name };
  const key = app.name + '\u0000' + win.id + '\u0000' + name;
  const click = () => send(Object.assign({ op: 'click' }, where));
  let node;
  if (kind === 'button') {
    node = el('button', 'item');
    node.type = 'button';
    hostText(node, text || name || element.type);
    if (isItem) node.addEventListener('click', click);
  } else if (kind === 'edit' || kind === 'input' || kind === 'textbox') {
    node = el('input', 'item');
    node.type = 'text';
    node.value = text;
    node.placeholder = name || element.type;
    node.dataset.key = key;
    if (isItem) {
      node.addEventListener('change', () => send(Object.assign({ op: 'type', text: node.value }, where)));
      node.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          send(Object.assign({ op: 'type', text: node.value }, where));
          click();
        }
      });
    }
  } else if (element.children.length > 0) {
    node = el('fieldset', 'container');
    const legend = el('legend', '', element.type + (isItem ? ' ' + name : ''));
    node.appendChild(legend);
    if (text) node.appendChild(hostText(el('div', 'label'), text));
    for (const child of element.children) node.appendChild(renderElement(app, win, child));
    if (isItem) {
      legend.classList.add('item');
      legend.addEventListener('click', click);
    }
  } else if (kind === 'label' || kind === 'text' || kind === 'title') {
    node = hostText(el('div', 'label' + (isItem ? ' item' : '')), text);
    if (isItem) node.addEventListener('click', click);
  } else {
    node = el('div', 'element' + (isItem ? ' item' : ''));
    node.appendChild(el('span', '', '[' + element.type + (isItem ? ' ' + name : '') + '] '));
    hostText(node, text);
    if (isItem) node.addEventListener('click', click);
  }
  node.title = describe(element);
  if (attribute(element, 'selected') === '1') node.classList.add('selected');
  const types = isItem ? win.subscriptions.filter((s) => s.item === name).map((s) => s.type) : [];
  if (types.length === 0) return node;
  const wrap = el('span', 'with-events');
  wrap.appendChild(node);
  const events = el('span', 'events');
  const pick = el('select');
  pick.setAttribute('aria-label', 'event type of ' + name);
  for (const t of types) pick.appendChild(el('option', '', t)).value = t;
  if (types.includes(eventChoice.get(key))) pick.value = eventChoice.get(key);
  pick.addEventListener('change', () => eventChoice.set(key, pick.value));
  events.appendChild(pick);
  events.appendChild(button('Event', () => send(Object.assign({ op: 'event', type: pick.value }, where)),
    'Sends an Event of the chosen type for this item'));
  wrap.appendChild(events);
  return wrap;
}

function renderWindow(app, win) {
  const box = el('div', 'window' + (win.visible ? '' : ' hidden'));
  const bar = el('div', 'bar');
  bar.appendChild(hostText(el('span', 'title'), win.title || '(no title)'));
  bar.appendChild(el('span', 'meta', '#' + win.id + ' ' + win.style + (win.visible ? '' : ' · hidden')));
  box.appendChild(bar);
  const screen = el('div', 'screen');
  if (win.screen.length === 0) screen.appendChild(el('span', 'element', '(empty screen)'));
  for (const element of win.screen) screen.appendChild(renderElement(app, win, element));
  box.appendChild(screen);
  return box;
}

// The fault panel of an application, made once: what a person types or
// folds there stays while the application changes.
function faultControls(name) {
  const panel = el('details', 'faults');
  panel.open = true;
  panel.appendChild(el('summary', '', 'Faults'));
  const box = panel.appendChild(el('div', 'controls'));
  const cmd = (extra) => () => send(Object.assign({ app: name }, extra));
  box.appendChild(button('Drop connection', cmd({ op: 'drop' }), 'Resets the TCP connection, no close frame'));
  box.appendChild(button('Close (Disconnect)', cmd({ op: 'close', disconnect: 'true' }),
    'A close frame saying "Disconnect": the library ends its connections for good unless WebSocket.Reconnect=On'));
  box.appendChild(button('Close', cmd({ op: 'close', disconnect: 'false' }), 'A close frame without "Disconnect"'));
  const answering = button('Stop answering', () => send({ op: 'stopAnswering', app: name, on: answering.dataset.on }));
  box.appendChild(answering);
  const freezing = button('Freeze connection', () => send({ op: freezing.dataset.op, app: name }),
    'The newest connection answers nothing, not even pings, and stays open; thawed, it sends what it held, in order');
  freezing.dataset.op = 'freeze';
  box.appendChild(freezing);
  const method = el('input');
  method.placeholder = 'any request';
  method.setAttribute('aria-label', 'request the fault waits for');
  box.appendChild(method);
  box.appendChild(button('Drop next answer', () => send({ op: 'fault', app: name, kind: 'drop', method: method.value })));
  const delay = el('input');
  delay.type = 'number';
  delay.value = '3000';
  delay.setAttribute('aria-label', 'delay in milliseconds');
  box.appendChild(delay);
  box.appendChild(button('Delay next answer (ms)', () => send({ op: 'fault', app: name, kind: 'delay', method: method.value, delayMs: delay.value }),
    'Answered once, late: after the library\'s time-out the late answer is taken by its next query of that kind'));
  const replacement = el('input');
  replacement.placeholder = 'ACK|{...}';
  replacement.setAttribute('aria-label', 'replacing answer');
  box.appendChild(replacement);
  box.appendChild(button('Replace next answer', () => send({ op: 'fault', app: name, kind: 'replace', method: method.value, text: replacement.value })));
  box.appendChild(button('Next GetItemInfo: ItemNotFound', cmd({ op: 'fault', kind: 'itemNotFound' })));
  box.appendChild(button('Next check: isAppCreated 1', cmd({ op: 'fault', kind: 'appCreated' })));
  box.appendChild(button('Clear faults', cmd({ op: 'clearFaults' })));
  box.appendChild(el('span', 'note', 'Answers are given once: a delayed answer that comes after the library\'s time-out is taken by the library\'s next query of that kind.'));
  const pending = el('span', 'pending');
  box.appendChild(pending);
  return { box: panel, answering, freezing, pending };
}

function updateFaults(faults, app) {
  faults.answering.textContent = app.stopAnswering ? 'Resume answering' : 'Stop answering';
  faults.answering.dataset.on = app.stopAnswering ? 'false' : 'true';
  faults.pending.replaceChildren();
  for (const f of app.faults) {
    faults.pending.appendChild(el('span', 'badge', 'pending: ' + f.kind + (f.method ? ' ' + f.method : '') + (f.kind === 'delay' ? ' ' + f.delayMs + ' ms' : '')));
  }
}

// What the page shows of each application, kept between updates: a part
// is drawn again only when what it shows changed.
const shown = new Map();

function renderHead(app, head) {
  head.replaceChildren();
  head.appendChild(el('span', 'name', app.name));
  head.appendChild(hostText(el('span', 'title'), app.title));
  const own = view.connections.filter((c) => c.app === app.name);
  head.appendChild(el('span', 'badge ' + (own.length ? 'on' : 'off'),
    own.length ? own.length + ' connection' + (own.length > 1 ? 's' : '') : 'no connection'));
  for (const c of own.filter((c) => c.frozen)) head.appendChild(el('span', 'badge frozen', 'connection #' + c.id + ' frozen'));
  head.appendChild(el('span', 'badge', app.created ? 'created' : 'not created'));
  if (app.focus) head.appendChild(el('span', 'badge focus', 'focus'));
  if (app.languageChanges > 0) head.appendChild(el('span', 'badge', 'language change requested ×' + app.languageChanges));
  if (app.lastClicked) head.appendChild(el('span', 'badge', 'last click ' + app.lastClicked));
}

function renderMessages(app, messages) {
  messages.replaceChildren();
  for (const box of app.messages) {
    const m = el('div', 'box' + (box.open ? '' : ' closed'));
    const title = el('div', 'title');
    hostText(title, box.title);
    if (!box.open) title.appendChild(el('span', 'badge', 'closed'));
    m.appendChild(title);
    m.appendChild(hostText(el('div', 'text'), box.message));
    if (box.open) m.appendChild(button('Close', () => send({ op: 'closeMessage', app: app.name, id: String(box.id) })));
    messages.appendChild(m);
  }
}

function renderDocuments(app, docs) {
  docs.replaceChildren();
  for (const d of app.documents) {
    docs.appendChild(el('li', '', 'document ' + d.id + ': ' + d.fileName + ' (repository ' + d.repository +
      ', display ' + d.displayType + ', XML processing ' + d.xmlProcessing + ')' + (d.open ? '' : ' · closed')));
  }
  docs.hidden = app.documents.length === 0;
}

// Draws again the windows whose screen or settings changed, keeping the
// others (and what is typed or chosen in them) as they are.
function renderWindows(app, part) {
  const focused = document.activeElement;
  const key = focused && focused.dataset ? focused.dataset.key : undefined;
  const caret = key ? [focused.selectionStart, focused.selectionEnd, focused.value] : null;
  const kept = new Map();
  for (const win of app.windows) {
    const settings = JSON.stringify([win.title, win.style, win.visible, win.subscriptions]);
    const before = part.windows.get(win.id);
    if (before && before.screen === win.screen && before.settings === settings) {
      kept.set(win.id, before);
    } else {
      kept.set(win.id, { node: renderWindow(app, win), screen: win.screen, settings });
    }
  }
  const nodes = [...kept.values()].map((w) => w.node);
  if (nodes.length !== part.windowBox.children.length || nodes.some((n, i) => part.windowBox.children[i] !== n)) {
    part.windowBox.replaceChildren(...nodes);
  }
  part.windows = kept;
  if (key && document.activeElement !== focused) {
    for (const input of part.windowBox.querySelectorAll('input[data-key]')) {
      if (input.dataset.key === key) {
        input.value = caret[2];
        input.focus();
        input.setSelectionRange(caret[0], caret[1]);
      }
    }
  }
}

function renderApp(app, changed) {
  let part = shown.get(app.name);
  if (!part) {
    const section = el('article', 'app');
    const head = el('div', 'head');
    const windowBox = el('div', 'windows');
    const messages = el('div', 'messages');
    const docs = el('ul', 'documents');
    const faults = faultControls(app.name);
    section.append(head, windowBox, messages, docs, faults.box);
    part = { section, head, windowBox, messages, docs, faults, windows: new Map() };
    shown.set(app.name, part);
    changed = true;
  }
  part.section.className = 'app' + (app.created ? '' : ' destroyed');
  renderHead(app, part.head);
  // Connections change without their application.
  const frozen = view.connections.some((c) => c.app === app.name && c.frozen);
  part.faults.freezing.textContent = frozen ? 'Thaw connection' : 'Freeze connection';
  part.faults.freezing.dataset.op = frozen ? 'thaw' : 'freeze';
  if (!changed) return part.section;
  renderWindows(app, part);
  renderMessages(app, part.messages);
  renderDocuments(app, part.docs);
  updateFaults(part.faults, app);
  return part.section;
}

// Draws the applications that `changed` names (all when it is null), the
// heads of all of them, and the warnings when `warningsChanged`.
function render(changed, warningsChanged) {
  const names = [...view.apps.keys()].sort();
  const apps = document.getElementById('apps');
  for (const [name, part] of shown) {
    if (!view.apps.has(name)) {
      part.section.remove();
      shown.delete(name);
    }
  }
  const sections = names.map((name) => renderApp(view.apps.get(name), changed === null || changed.has(name)));
  const empty = names.length === 0 ? [el('p', 'element', 'No application yet: start a host.')] : [];
  const wanted = empty.length ? empty : sections;
  if (wanted.length !== apps.children.length || wanted.some((n, i) => apps.children[i] !== n)) {
    apps.replaceChildren(...wanted);
  }

  if (warningsChanged) {
    const warnings = document.getElementById('warnings');
    warnings.replaceChildren();
    for (const w of view.warnings.slice().reverse()) warnings.appendChild(el('li', '', (w.app ? '[' + w.app + '] ' : '') + w.text));
  }

  const filter = document.getElementById('logFilter');
  const listed = [...filter.options].slice(1).map((o) => o.value);
  if (listed.join('\u0000') !== names.join('\u0000')) {
    const chosen = filter.value;
    filter.replaceChildren(el('option', '', 'all applications'));
    filter.firstChild.value = '';
    for (const name of names) filter.appendChild(el('option', '', name)).value = name;
    filter.value = chosen;
  }
}

// The whole state ("update") or what changed in it ("change"); a window
// that a change gives without its screen keeps the screen it had.
function apply(message) {
  if (message.kind === 'update') {
    const state = message.state;
    view.apps = new Map(state.applications.map((app) => [app.name, app]));
    view.focusApplication = state.focusApplication;
    view.focusWindow = state.focusWindow;
    view.warnings = state.warnings;
    view.connections = state.connections;
    render(null, true);
    return;
  }
  const changed = new Set();
  for (const app of message.applications) {
    const before = view.apps.get(app.name);
    for (const win of app.windows) {
      if (win.screen !== undefined) continue;
      const old = before && before.windows.find((w) => w.id === win.id);
      win.screen = old ? old.screen : [];
    }
    view.apps.set(app.name, app);
    changed.add(app.name);
  }
  for (const name of message.removed) view.apps.delete(name);
  view.focusApplication = message.focusApplication;
  view.focusWindow = message.focusWindow;
  if (message.warnings) view.warnings = message.warnings;
  if (message.connections) view.connections = message.connections;
  render(changed, message.warnings !== undefined);
}

function renderLog(entries) {
  const log = document.getElementById('log');
  const filter = document.getElementById('logFilter').value;
  const atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  for (const e of entries) {
    if (filter && e.app !== filter) continue;
    const line = el('div', e.direction === '<-' ? 'in' : e.direction === '->' ? 'out' : 'note');
    const time = new Date(e.time).toLocaleTimeString();
    line.textContent = time + ' #' + e.connection + ' [' + e.app + '] ' + e.direction + ' ' + e.text +
      (e.bytes > e.text.length ? ' (' + e.bytes + ' bytes)' : '');
    log.appendChild(line);
  }
  while (log.childNodes.length > LOG_KEPT) log.removeChild(log.firstChild);
  if (atBottom) log.scrollTop = log.scrollHeight;
}

function connect() {
  const link = document.getElementById('link');
  const socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/page/socket');
  view.socket = socket;
  socket.addEventListener('open', () => { link.textContent = 'live'; link.className = 'badge on'; });
  socket.addEventListener('close', () => {
    link.textContent = 'not connected, retrying…';
    link.className = 'badge off';
    setTimeout(connect, 1000);
  });
  socket.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    if (message.kind === 'result') {
      if (!message.ok) toast(message.error);
      return;
    }
    if (message.kind !== 'update' && message.kind !== 'change') return;
    apply(message);
    const fresh = message.log.filter((e) => e.id > view.lastLogId);
    if (fresh.length) view.lastLogId = fresh[fresh.length - 1].id;
    view.log = view.log.concat(fresh).slice(-LOG_KEPT);
    renderLog(fresh);
  });
}

document.getElementById('reset').addEventListener('click', () => {
  if (confirm('Forget every application, window and warning?')) send({ op: 'reset' });
});
document.getElementById('clearLog').addEventListener('click', () => {
  document.getElementById('log').replaceChildren();
});
document.getElementById('logFilter').addEventListener('change', () => {
  document.getElementById('log').replaceChildren();
  renderLog(view.log);
});
connect();
