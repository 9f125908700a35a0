// The page of the web presenter: draws the client's screen state with the
// browser's own widgets and sends what the user does back as the handset's
// keys and choices. Texts from the device are only ever set as text.
'use strict';

const kRowHeight = 48;          // a tappable row (CSS pixels)
const kTableRowHeight = 34;     // a table line
const kRowMargin = 40;          // rows loaded beyond those in view, each side
const kMaxViewRows = 400;
const kLongPressMs = 500;
const kReconnectMs = 1000;
const kTexts = {
  connecting: 'Connecting to the client\u2026',
  lost: 'The connection to the client was lost. Trying again\u2026',
  files: 'Files',
  noFiles: 'No files yet.',
  received: 'Saved: ',
  download: 'Download',
};
// Keys of the keyboard as the window maps them.
const kKeys = {
  Enter: 'action', Escape: 'escape', Backspace: 'back', F1: 'soft1', F2: 'soft2',
  ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down',
  '*': 'star', '#': 'hash',
};

const page = {
  ws: null,
  hello: { cell: 16, toggles: [] },
  screen: null,         // the latest screen
  lists: new Map(),     // item id -> Map(row index -> [index, picture, selected, colours, texts...])
  window: 0,            // the window the lists belong to
  dirty: false,
  built: null,          // what the screen's DOM was built for
  chartUrl: null,
  chartVersion: 0,
  chartShown: 0,
  filesSeen: -1,
  views: new Map(),     // item id -> last view asked for
};

const $ = (id) => document.getElementById(id);

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// --- The connection ---------------------------------------------------------------

function send(message) {
  if (page.ws && page.ws.readyState === WebSocket.OPEN) page.ws.send(JSON.stringify(message));
}

// Input is meant for the screen as shown: the client drops it when that has moved on.
function target() {
  const s = page.screen;
  return { window: s ? s.window : 0, boxes: s ? s.boxes.length : 0 };
}

function sendKey(key) { send({ t: 'key', key, ...target() }); }

function connect() {
  const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const token = new URLSearchParams(location.search).get('token');
  const url = proto + '//' + location.host + '/ws' + (token ? '?token=' + encodeURIComponent(token) : '');
  const ws = new WebSocket(url);
  ws.binaryType = 'blob';
  page.ws = ws;
  ws.onopen = () => {
    page.views.clear();
    showBanner('');
    sendChartSize();
  };
  ws.onmessage = (event) => {
    if (typeof event.data !== 'string') {
      showChart(event.data);
      return;
    }
    const message = JSON.parse(event.data);
    if (message.t === 'hello') {
      page.hello = message;
    } else if (message.t === 'u') {
      receive(message);
    }
  };
  ws.onclose = () => {
    page.ws = null;
    showBanner(kTexts.lost);
    setTimeout(connect, kReconnectMs);
  };
}

function showBanner(text) {
  const banner = $('banner');
  banner.textContent = text;
  banner.hidden = !text;
}

// Updates are applied once a display frame, the latest winning.
function receive(message) {
  if (message.window !== page.window) {
    page.window = message.window;
    page.lists.clear();
  }
  if (message.screen) page.screen = message.screen;
  for (const list of message.lists || []) {
    let rows = page.lists.get(list.item);
    if (!rows) page.lists.set(list.item, rows = new Map());
    for (const row of list.rows) rows.set(row[0], row);
  }
  if (!page.dirty) {
    page.dirty = true;
    requestAnimationFrame(render);
  }
}

// --- Drawing the screen -------------------------------------------------------------

function render() {
  page.dirty = false;
  const s = page.screen;
  if (!s) return;
  $('caption').textContent = s.caption || 'Korvathene';
  document.title = s.caption || 'Korvathene';
  $('busy').hidden = !s.wait;
  renderSoftKeys(s);
  const key = s.window + ':' + s.items.map((i) => i.id + i.kind).join(',') + ':' + (s.chart > 0);
  if (page.built !== key) buildScreen(s, key);
  for (const item of s.items) updateItem(item);
  if (s.chart > 0) showChartVersion(s.chart);
  renderMenu(s);
  renderBoxes(s);
  renderFiles(s);
}

function renderSoftKeys(s) {
  $('soft-left').textContent = s.soft_left;
  $('soft-right').textContent = s.soft_right;
}

// The DOM of a new screen: one element per item, in the dialog's order.
function buildScreen(s, key) {
  page.built = key;
  const screen = $('screen');
  screen.textContent = '';
  page.views.clear();
  page.chartShown = 0;
  const dates = s.items.filter((i) => ['day', 'month', 'year'].includes(i.purpose));
  const times = s.items.filter((i) => ['hour', 'minute', 'second'].includes(i.purpose));
  let datePlaced = false;
  let timePlaced = false;
  let labelled = false;  // a picker's field: its label follows it (after its spin)
  for (const item of s.items) {
    let node = null;
    if (['day', 'month', 'year'].includes(item.purpose)) {
      if (!datePlaced) node = buildPicker('date', dates);
      datePlaced = true;
      labelled = true;
    } else if (['hour', 'minute', 'second'].includes(item.purpose)) {
      if (!timePlaced) node = buildPicker('time', times);
      timePlaced = true;
      labelled = true;
    } else if (item.kind === 'updown') {
      continue;
    } else if (labelled && item.kind === 'static') {
      labelled = false;  // the picker names its fields itself
      continue;
    } else {
      labelled = false;
      node = buildItem(item);
    }
    if (node) screen.appendChild(node);
  }
  if (s.chart > 0) {
    const box = el('div', 'chart');
    box.id = 'chart';
    const img = el('img');
    img.alt = s.caption;
    box.appendChild(img);
    screen.appendChild(box);
    sendChartSize();
  }
}

function buildItem(item) {
  switch (item.kind) {
    case 'static': {
      const e = el('div', 'static');
      e.dataset.item = item.id;
      return e;
    }
    case 'edit': return buildEdit(item);
    case 'checkbox': {
      const label = el('label', 'toggle');
      label.dataset.item = item.id;
      const input = el('input');
      input.type = 'checkbox';
      input.addEventListener('change', () => send({ t: 'check', item: item.id, on: input.checked, ...target() }));
      label.append(input, el('span'));
      return label;
    }
    case 'listbox': {
      const e = el('div', 'choices');
      e.dataset.item = item.id;
      return e;
    }
    case 'spinner': {
      const field = el('div', 'field');
      field.dataset.item = item.id;
      const select = el('select');
      select.addEventListener('change', () =>
        send({ t: 'select', item: item.id, index: select.selectedIndex, act: false, ...target() }));
      field.appendChild(select);
      return field;
    }
    case 'listview': return buildList(item);
    default: return null;
  }
}

// Texts a page sent for a field recently: the client's echo of them is not news.
const sentTexts = new Map();

function buildEdit(item) {
  const field = el('div', 'field');
  field.dataset.item = item.id;
  const input = el('input');
  input.autocomplete = 'off';
  input.spellcheck = false;
  if (item.masked) {
    input.type = 'password';
    input.autocomplete = 'new-password';
  }
  if (item.digits) {
    input.inputMode = 'numeric';
    input.pattern = '[0-9]*';
  } else if (item.numeric) {
    input.inputMode = 'decimal';
  }
  if (item.limit > 0) input.maxLength = item.limit;
  input.addEventListener('input', () => {
    let text = input.value;
    if (item.digits) {
      text = text.replace(/[^0-9]/g, '');
      if (text !== input.value) input.value = text;
    }
    const sent = sentTexts.get(item.id) || [];
    sent.push(text);
    if (sent.length > 32) sent.shift();
    sentTexts.set(item.id, sent);
    send({ t: 'text', item: item.id, text, ...target() });
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      sendKey('action');
    }
  });
  field.appendChild(input);
  return field;
}

// A date or a time picker over the fields of a date-time editor.
function buildPicker(kind, items) {
  const field = el('div', 'field');
  field.dataset.picker = kind;
  const input = el('input');
  input.type = kind;
  if (kind === 'time' && items.some((i) => i.purpose === 'second' && i.visible)) input.step = 1;
  input.addEventListener('change', () => {
    const parts = input.value.split(kind === 'date' ? '-' : ':');
    const names = kind === 'date' ? ['year', 'month', 'day'] : ['hour', 'minute', 'second'];
    names.forEach((name, i) => {
      const item = page.screen.items.find((it) => it.purpose === name);
      if (!item || !item.enabled || parts[i] === undefined) return;
      send({ t: 'text', item: item.id, text: String(parseInt(parts[i], 10)), ...target() });
    });
  });
  field.appendChild(input);
  return field;
}

function pad(text, n) { return String(parseInt(text, 10) || 0).padStart(n, '0'); }

function updatePicker(node, kind) {
  const items = page.screen.items;
  const get = (name) => items.find((i) => i.purpose === name);
  const group = kind === 'date' ? ['day', 'month', 'year'] : ['hour', 'minute', 'second'];
  const shown = group.map(get).filter((i) => i && i.visible);
  node.hidden = shown.length === 0;
  const input = node.firstChild;
  input.disabled = !shown.some((i) => i.enabled);
  if (document.activeElement === input) return;
  let value;
  if (kind === 'date') {
    value = pad(get('year') ? get('year').text : 2000, 4) + '-' + pad(get('month') ? get('month').text : 1, 2) +
      '-' + pad(get('day') ? get('day').text : 1, 2);
  } else {
    value = pad(get('hour') ? get('hour').text : 0, 2) + ':' + pad(get('minute') ? get('minute').text : 0, 2);
    if (input.step === '1') value += ':' + pad(get('second') ? get('second').text : 0, 2);
  }
  if (input.value !== value) input.value = value;
}

function updateItem(item) {
  if (item.purpose && item.kind === 'edit') {
    const kind = ['day', 'month', 'year'].includes(item.purpose) ? 'date' : 'time';
    const node = $('screen').querySelector('[data-picker="' + kind + '"]');
    if (node) updatePicker(node, kind);
    return;
  }
  const node = $('screen').querySelector('[data-item="' + item.id + '"]');
  if (!node) return;
  node.hidden = !item.visible;
  node.classList.toggle('disabled', !item.enabled);
  switch (item.kind) {
    case 'static':
      node.textContent = item.text;
      break;
    case 'edit': updateEdit(node, item); break;
    case 'checkbox': {
      const input = node.firstChild;
      input.checked = item.checked;
      input.disabled = !item.enabled;
      node.lastChild.textContent = item.text;
      break;
    }
    case 'listbox': updateChoices(node, item); break;
    case 'spinner': {
      const select = node.firstChild;
      if (select.options.length !== item.entries.length ||
          item.entries.some((e, i) => select.options[i].text !== e)) {
        select.textContent = '';
        for (const entry of item.entries) select.appendChild(el('option', '', entry));
      }
      select.selectedIndex = item.selected;
      select.disabled = !item.enabled;
      break;
    }
    case 'listview': updateList(node, item); break;
  }
}

function updateEdit(node, item) {
  const input = node.firstChild;
  input.disabled = !item.enabled;
  if (item.limit > 0) input.maxLength = item.limit;
  // A password never comes back: the field keeps what was typed into it,
  // and shows one '*' a character typed elsewhere.
  if (item.masked) {
    input.placeholder = input.value ? '' : item.text;
    return;
  }
  if (input.value === item.text) return;
  const sent = sentTexts.get(item.id) || [];
  if (sent.includes(item.text) && document.activeElement === input) return;
  input.value = item.text;
}

function updateChoices(node, item) {
  if (node.childElementCount !== item.entries.length ||
      item.entries.some((e, i) => node.children[i].lastChild.textContent !== e)) {
    node.textContent = '';
    item.entries.forEach((entry, index) => {
      const label = el('label', 'choice');
      const radio = el('input');
      radio.type = 'radio';
      radio.name = 'choice' + item.id;
      label.append(radio, el('span', '', entry));
      label.addEventListener('click', (e) => {
        e.preventDefault();
        send({ t: 'select', item: item.id, index, act: false, ...target() });
      });
      node.appendChild(label);
    });
  }
  [...node.children].forEach((label, i) => {
    label.classList.toggle('selected', i === item.selected);
    label.firstChild.checked = i === item.selected;
  });
}

// --- List views: rows load as they come into view --------------------------------------

function isTable(item) { return item.headers.some((h) => h !== ''); }

// A column of the table at least as wide as the client's, larger on a phone.
function columnWidth(width) { return Math.max(72, Math.round(width * 1.4)); }

function buildList(item) {
  const table = isTable(item);
  const list = el('div', table ? 'list table' : 'list');
  list.dataset.item = item.id;
  list.tabIndex = 0;
  if (table) list.appendChild(el('div', 'head'));
  const spacer = el('div', 'spacer');
  list.appendChild(spacer);
  // The selected row's whole text, under the rows while that row cuts it.
  if (!table) {
    const line = el('div', 'fulltext');
    line.hidden = true;
    list.appendChild(line);
  }
  list.addEventListener('scroll', () => requestView(list, page.screen.items.find((i) => i.id === item.id)));
  attachRowInput(list, item.id, table);
  return list;
}

// Tap: select the row and act on it (a table line is only selected); a long
// press or the second button: select it and open the menu. With a mouse a
// double or triple click acts once, as in the window.
function attachRowInput(list, id, table) {
  let timer = null;
  let pressed = null;
  let clicks = 1;  // of the mouse button now down: its mousedown counts them
  list.addEventListener('mousedown', (e) => { clicks = e.detail; });
  const rowOf = (e) => {
    const row = e.target.closest('.row');
    return row ? parseInt(row.dataset.index, 10) : -1;
  };
  list.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    pressed = rowOf(e);
    if (pressed < 0) return;
    const index = pressed;
    timer = setTimeout(() => {
      timer = null;
      pressed = null;
      send({ t: 'select', item: id, index, act: false, ...target() });
      sendKey('soft2');
    }, kLongPressMs);
  });
  const cancel = () => { if (timer) clearTimeout(timer); timer = null; };
  list.addEventListener('pointermove', (e) => { if (Math.abs(e.movementY) > 2) { cancel(); pressed = null; } });
  list.addEventListener('pointercancel', () => { cancel(); pressed = null; });
  list.addEventListener('pointerup', (e) => {
    if (!timer) return;
    cancel();
    if (e.pointerType === 'mouse' && clicks > 1) { pressed = null; return; }
    const index = rowOf(e);
    if (index >= 0 && index === pressed) send({ t: 'select', item: id, index, act: !table, ...target() });
    pressed = null;
  });
  list.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    const index = rowOf(e);
    if (index < 0) return;
    cancel();
    send({ t: 'select', item: id, index, act: false, ...target() });
    sendKey('soft2');
  });
}

function rowHeight(list) { return list.classList.contains('table') ? kTableRowHeight : kRowHeight; }

// Asks the client for the rows in view and a margin round them.
function requestView(list, item) {
  if (!item) return;
  const h = rowHeight(list);
  const head = list.classList.contains('table') ? kTableRowHeight : 0;
  const first = Math.max(0, Math.floor((list.scrollTop - head) / h) - kRowMargin);
  const count = Math.min(kMaxViewRows, Math.ceil(list.clientHeight / h) + 2 * kRowMargin);
  const last = page.views.get(item.id);
  if (last && Math.abs(last.first - first) < kRowMargin / 2 && last.count === count) {
    drawRows(list, item);
    return;
  }
  page.views.set(item.id, { first, count });
  send({ t: 'view', window: page.screen.window, item: item.id, first, count });
  drawRows(list, item);
}

function updateList(list, item) {
  const table = isTable(item);
  const h = rowHeight(list);
  const spacer = list.querySelector('.spacer');
  const height = item.rows * h + 'px';
  if (spacer.style.height !== height) spacer.style.height = height;
  if (table) {
    const head = list.querySelector('.head');
    const widths = item.columns.map(columnWidth);
    const total = widths.reduce((a, b) => a + b, 0) + 'px';
    if (head.dataset.titles !== JSON.stringify(item.headers)) {
      head.dataset.titles = JSON.stringify(item.headers);
      head.textContent = '';
      item.headers.forEach((text, c) => {
        const cell = el('div', 'cell', text);
        cell.style.width = widths[c] + 'px';
        head.appendChild(cell);
      });
    }
    head.style.width = total;
    spacer.style.width = total;
  }
  // The row the client selected stays in view when it moves.
  if (item.selected >= 0 && list.dataset.selected !== String(item.selected)) {
    list.dataset.selected = String(item.selected);
    const top = item.selected * h;
    const head = table ? kTableRowHeight : 0;
    if (top < list.scrollTop || top + h > list.scrollTop + list.clientHeight - head) {
      list.scrollTop = Math.max(0, top - (list.clientHeight - head) / 2);
    }
  }
  requestView(list, item);
}

function drawRows(list, item) {
  const rows = page.lists.get(item.id) || new Map();
  const table = isTable(item);
  const h = rowHeight(list);
  const head = table ? kTableRowHeight : 0;
  const first = Math.max(0, Math.floor((list.scrollTop - head) / h) - 4);
  const last = Math.min(item.rows, first + Math.ceil(list.clientHeight / h) + 8);
  const spacer = list.querySelector('.spacer');
  const keep = new Map();
  for (const node of [...spacer.children]) {
    const index = parseInt(node.dataset.index, 10);
    if (index < first || index >= last) node.remove();
    else keep.set(index, node);
  }
  const widths = table ? item.columns.map(columnWidth) : null;
  for (let r = first; r < last; ++r) {
    const data = rows.get(r);
    let node = keep.get(r);
    const stamp = data ? JSON.stringify(data) : '';
    if (node && node.dataset.stamp === stamp) continue;
    if (!node) {
      node = el('div', 'row');
      node.dataset.index = r;
      node.style.top = r * h + 'px';
      node.style.height = h + 'px';
      spacer.appendChild(node);
    }
    node.dataset.stamp = stamp;
    node.textContent = '';
    node.classList.toggle('selected', r === item.selected);
    const colours = data ? data[3] : null;
    node.classList.toggle('coloured', !!colours);
    node.style.background = colours ? colours[0] : '';
    node.style.color = colours ? colours[1] : '';
    if (!data) continue;
    if (table) fillTableRow(node, data, widths);
    else fillListRow(node, data);
  }
  if (!table) showFullText(list, rows.get(item.selected), spacer);
}

// The line under the rows: the selected row's whole text, while its row cuts it.
function showFullText(list, data, spacer) {
  const line = list.querySelector('.fulltext');
  if (!line) return;
  const node = data ? spacer.querySelector('.row[data-index="' + data[0] + '"] .text') : null;
  const cut = node && node.scrollWidth > node.clientWidth;
  const text = cut ? (data[4] || '').trim() : '';
  if (line.textContent !== text) line.textContent = text;
  line.hidden = !text;
}

function fillListRow(node, data) {
  const [, picture, , , text, key] = data;
  if (picture >= 0) {
    const p = el('span', 'picture');
    const cell = page.hello.cell || 16;
    const scale = 24 / cell;
    p.style.backgroundSize = 'auto ' + 24 + 'px';
    p.style.backgroundPosition = -picture * cell * scale + 'px 0';
    node.appendChild(p);
  }
  node.appendChild(el('span', 'text', (text || '').trim()));
  const toggle = page.hello.toggles ? page.hello.toggles[picture] : -1;
  if (toggle === 0 || toggle === 1) node.appendChild(el('span', toggle ? 'switch on' : 'switch'));
  node.appendChild(el('span', 'key', key || ''));
}

function fillTableRow(node, data, widths) {
  const texts = data.slice(4);
  widths.forEach((w, c) => {
    const cell = el('div', 'cell', texts[c] || '');
    cell.style.width = w + 'px';
    node.appendChild(cell);
  });
}

// --- Charts -------------------------------------------------------------------------

function sendChartSize() {
  const box = $('chart') || $('screen');
  const width = Math.max(1, Math.floor(box.clientWidth));
  const height = Math.max(1, Math.floor(box.clientHeight));
  send({ t: 'chart', width, height });
}

function showChart(blob) {
  if (page.chartUrl) URL.revokeObjectURL(page.chartUrl);
  page.chartUrl = URL.createObjectURL(blob);
  page.chartVersion += 1;
  const img = document.querySelector('#chart img');
  if (img) img.src = page.chartUrl;
}

function showChartVersion() {
  const img = document.querySelector('#chart img');
  if (img && page.chartUrl && img.src !== page.chartUrl) img.src = page.chartUrl;
}

// --- Menus, message boxes, files ------------------------------------------------------

function renderMenu(s) {
  const menu = $('menu');
  menu.hidden = !s.menu;
  if (!s.menu) return;
  const sheet = menu.firstChild;
  const key = JSON.stringify(s.menu);
  if (sheet.dataset.key === key) return;
  sheet.dataset.key = key;
  sheet.textContent = '';
  s.menu.entries.forEach((entry, index) => {
    if (entry.command === 0) {
      sheet.appendChild(el('hr'));
      return;
    }
    const b = el('button', index === s.menu.selected ? 'selected' : '', entry.text);
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      send({ t: 'menu', index, ...target() });
    });
    sheet.appendChild(b);
  });
}

function renderBoxes(s) {
  const boxes = $('boxes');
  const key = JSON.stringify(s.boxes);
  if (boxes.dataset.key === key) return;
  boxes.dataset.key = key;
  boxes.textContent = '';
  const box = s.boxes[s.boxes.length - 1];
  if (!box) return;
  const backdrop = el('div', 'box-backdrop');
  const dialog = el('div', 'box');
  dialog.setAttribute('role', 'alertdialog');
  if (box.icon) dialog.appendChild(el('span', 'icon ' + box.icon, box.icon === 'stop' ? '\u00d7' : box.icon === 'question' ? '?' : box.icon === 'exclamation' ? '!' : 'i'));
  if (box.caption) dialog.appendChild(el('h2', '', box.caption));
  dialog.appendChild(el('p', '', box.text));
  const buttons = el('div', 'buttons');
  if (box.cancel) {
    const cancel = el('button', 'secondary', s.soft_right || 'Cancel');
    cancel.addEventListener('click', () => sendKey('soft2'));
    buttons.appendChild(cancel);
  }
  const ok = el('button', '', s.soft_left || 'OK');
  ok.addEventListener('click', () => sendKey('soft1'));
  buttons.appendChild(ok);
  dialog.appendChild(buttons);
  backdrop.appendChild(dialog);
  boxes.appendChild(backdrop);
}

function renderFiles(s) {
  const button = $('files-button');
  button.hidden = s.files.length === 0;
  button.textContent = kTexts.files + ' (' + s.files.length + ')';
  const sheet = $('files').firstChild;
  const key = JSON.stringify(s.files);
  if (sheet.dataset.key !== key) {
    sheet.dataset.key = key;
    sheet.textContent = '';
    if (s.files.length === 0) sheet.appendChild(el('div', 'empty', kTexts.noFiles));
    for (const file of [...s.files].reverse()) sheet.appendChild(fileLink(file, file.name));
  }
  const newest = s.files.length ? s.files[s.files.length - 1].number : 0;
  if (page.filesSeen >= 0 && newest > page.filesSeen) {
    const file = s.files[s.files.length - 1];
    const toast = $('toast');
    toast.textContent = '';
    toast.append(el('span', '', kTexts.received + file.name), fileLink(file, kTexts.download));
    toast.hidden = false;
    clearTimeout(page.toastTimer);
    page.toastTimer = setTimeout(() => { toast.hidden = true; }, 8000);
  }
  page.filesSeen = newest;
}

function fileLink(file, text) {
  const a = el('a', '', text);
  a.href = 'file/' + file.number;
  a.download = file.name;
  return a;
}

// --- Input from the keyboard and the bars ------------------------------------------

function setUp() {
  $('soft-left').addEventListener('click', () => sendKey('soft1'));
  $('soft-right').addEventListener('click', () => sendKey('soft2'));
  $('menu').addEventListener('click', (e) => { if (e.target === $('menu')) sendKey('back'); });
  $('files-button').addEventListener('click', () => { $('files').hidden = false; });
  $('files').addEventListener('click', () => { $('files').hidden = true; });
  $('toast').addEventListener('click', () => { $('toast').hidden = true; });
  document.addEventListener('keydown', (e) => {
    const inField = ['INPUT', 'SELECT', 'TEXTAREA'].includes(e.target.tagName);
    let key = kKeys[e.key];
    if (!key && /^[0-9]$/.test(e.key)) key = e.key;
    if (!key || e.altKey || e.ctrlKey || e.metaKey) return;
    if (inField && !['F1', 'F2', 'Escape'].includes(e.key)) return;
    e.preventDefault();
    sendKey(key);
  });
  window.addEventListener('resize', () => {
    sendChartSize();
    for (const list of document.querySelectorAll('.list')) {
      const item = page.screen && page.screen.items.find((i) => String(i.id) === list.dataset.item);
      requestView(list, item);
    }
  });
  showBanner(kTexts.connecting);
  connect();
}

document.addEventListener('DOMContentLoaded', setUp);
