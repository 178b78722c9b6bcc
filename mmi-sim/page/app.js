// The mmi-sim page. Every text that comes from a host is put into the page
// with textContent (or as a form value), never as markup.
'use strict';

const view = { state: null, log: [], lastLogId: 0, socket: null, tag: 0 };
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

function renderElement(app, win, element) {
  const name = attribute(element, 'name');
  const isItem = name !== null;
  const type = element.type.toLowerCase();
  const text = shownText(element);
  const where = { app: app.name, window: String(win.id), item: name };
  const click = () => send(Object.assign({ op: 'click' }, where));
  let node;
  if (type === 'button') {
    node = el('button', 'item');
    node.type = 'button';
    hostText(node, text || name || 'button');
    if (isItem) node.addEventListener('click', click);
  } else if (type === 'edit' || type === 'input' || type === 'textbox') {
    node = el('input', 'item');
    node.type = 'text';
    node.value = text;
    node.placeholder = name || type;
    node.dataset.key = app.name + '\u0000' + win.id + '\u0000' + name;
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
    const legend = el('legend', '', type + (isItem ? ' ' + name : ''));
    node.appendChild(legend);
    if (text) node.appendChild(hostText(el('div', 'label'), text));
    for (const child of element.children) node.appendChild(renderElement(app, win, child));
    if (isItem) {
      legend.classList.add('item');
      legend.addEventListener('click', click);
    }
  } else if (type === 'label' || type === 'text' || type === 'title') {
    node = hostText(el('div', 'label' + (isItem ? ' item' : '')), text);
    if (isItem) node.addEventListener('click', click);
  } else {
    node = el('div', 'element' + (isItem ? ' item' : ''));
    node.appendChild(el('span', '', '[' + type + (isItem ? ' ' + name : '') + '] '));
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

function faultControls(app) {
  const box = el('div', 'faults');
  const cmd = (extra) => () => send(Object.assign({ app: app.name }, extra));
  box.appendChild(el('strong', '', 'Faults:'));
  box.appendChild(button('Drop connection', cmd({ op: 'drop' }), 'Resets the TCP connection, no close frame'));
  box.appendChild(button('Close (Disconnect)', cmd({ op: 'close', disconnect: 'true' }),
    'A close frame saying "Disconnect": the library ends its connections for good unless WebSocket.Reconnect=On'));
  box.appendChild(button('Close', cmd({ op: 'close', disconnect: 'false' }), 'A close frame without "Disconnect"'));
  box.appendChild(button(app.stopAnswering ? 'Resume answering' : 'Stop answering',
    cmd({ op: 'stopAnswering', on: app.stopAnswering ? 'false' : 'true' })));
  const method = el('input');
  method.placeholder = 'any request';
  method.setAttribute('aria-label', 'request the fault waits for');
  box.appendChild(method);
  box.appendChild(button('Drop next answer', () => send({ op: 'fault', app: app.name, kind: 'drop', method: method.value })));
  const delay = el('input');
  delay.type = 'number';
  delay.value = '3000';
  delay.setAttribute('aria-label', 'delay in milliseconds');
  box.appendChild(delay);
  box.appendChild(button('Delay next answer (ms)', () => send({ op: 'fault', app: app.name, kind: 'delay', method: method.value, delayMs: delay.value }),
    'Answered once, late: after the library\'s time-out the late answer is taken by its next query of that kind'));
  const replacement = el('input');
  replacement.placeholder = 'ACK|{...}';
  replacement.setAttribute('aria-label', 'replacing answer');
  box.appendChild(replacement);
  box.appendChild(button('Replace next answer', () => send({ op: 'fault', app: app.name, kind: 'replace', method: method.value, text: replacement.value })));
  box.appendChild(button('Next GetItemInfo: ItemNotFound', cmd({ op: 'fault', kind: 'itemNotFound' })));
  box.appendChild(button('Next check: isAppCreated 1', cmd({ op: 'fault', kind: 'appCreated' })));
  box.appendChild(button('Clear faults', cmd({ op: 'clearFaults' })));
  box.appendChild(el('span', 'note', 'Answers are given once: a delayed answer that comes after the library\'s time-out is taken by the library\'s next query of that kind.'));
  for (const f of app.faults) {
    box.appendChild(el('span', 'badge', 'pending: ' + f.kind + (f.method ? ' ' + f.method : '') + (f.kind === 'delay' ? ' ' + f.delayMs + ' ms' : '')));
  }
  return box;
}

function renderApp(app, connections) {
  const section = el('article', 'app' + (app.created ? '' : ' destroyed'));
  const head = el('div', 'head');
  head.appendChild(el('span', 'name', app.name));
  head.appendChild(hostText(el('span', 'title'), app.title));
  const own = connections.filter((c) => c.app === app.name);
  head.appendChild(el('span', 'badge ' + (own.length ? 'on' : 'off'),
    own.length ? own.length + ' connection' + (own.length > 1 ? 's' : '') : 'no connection'));
  head.appendChild(el('span', 'badge', app.created ? 'created' : 'not created'));
  if (app.focus) head.appendChild(el('span', 'badge focus', 'focus'));
  if (app.languageChanges > 0) head.appendChild(el('span', 'badge', 'language change requested ×' + app.languageChanges));
  if (app.lastClicked) head.appendChild(el('span', 'badge', 'last click ' + app.lastClicked));
  section.appendChild(head);
  const windows = el('div', 'windows');
  for (const win of app.windows) windows.appendChild(renderWindow(app, win));
  section.appendChild(windows);
  const messages = el('div', 'messages');
  for (const box of app.messages) {
    const m = el('div', 'box' + (box.open ? '' : ' closed'));
    m.appendChild(hostText(el('div', 'title'), box.title));
    m.appendChild(hostText(el('div', 'text'), box.message));
    if (box.open) m.appendChild(button('Close', () => send({ op: 'closeMessage', app: app.name, id: String(box.id) })));
    messages.appendChild(m);
  }
  section.appendChild(messages);
  if (app.documents.length) {
    const docs = el('ul', 'documents');
    for (const d of app.documents) {
      docs.appendChild(el('li', '', 'document ' + d.id + ': ' + d.fileName + ' (repository ' + d.repository +
        ', display ' + d.displayType + ', XML processing ' + d.xmlProcessing + ')' + (d.open ? '' : ' · closed')));
    }
    section.appendChild(docs);
  }
  section.appendChild(faultControls(app));
  return section;
}

function render() {
  const state = view.state;
  if (!state) return;
  const focused = document.activeElement;
  const key = focused && focused.dataset ? focused.dataset.key : undefined;
  const caret = key ? [focused.selectionStart, focused.selectionEnd, focused.value] : null;

  const apps = document.getElementById('apps');
  apps.replaceChildren();
  if (state.applications.length === 0) apps.appendChild(el('p', 'element', 'No application yet: start a host.'));
  for (const app of state.applications) apps.appendChild(renderApp(app, state.connections));

  const warnings = document.getElementById('warnings');
  warnings.replaceChildren();
  for (const w of state.warnings.slice().reverse()) warnings.appendChild(el('li', '', (w.app ? '[' + w.app + '] ' : '') + w.text));

  const filter = document.getElementById('logFilter');
  const chosen = filter.value;
  filter.replaceChildren(el('option', '', 'all applications'));
  filter.firstChild.value = '';
  for (const app of state.applications) filter.appendChild(el('option', '', app.name)).value = app.name;
  filter.value = chosen;

  if (key) {
    for (const input of document.querySelectorAll('input[data-key]')) {
      if (input.dataset.key === key) {
        input.value = caret[2];
        input.focus();
        input.setSelectionRange(caret[0], caret[1]);
      }
    }
  }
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
    if (message.kind !== 'update') return;
    view.state = message.state;
    const fresh = message.log.filter((e) => e.id > view.lastLogId);
    if (fresh.length) view.lastLogId = fresh[fresh.length - 1].id;
    view.log = view.log.concat(fresh).slice(-LOG_KEPT);
    render();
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
