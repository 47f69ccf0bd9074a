// The web view's page: pictures pushed over the WebSocket as they change, the
// status lines once a second. A picture counts as live only while the socket
// it came over is open and the view has spoken within the last few seconds.
//
// Those seconds are the view's silence as this page has watched it, tick by
// tick: a tick that comes late (the machine busy, this page held up) counts
// only as much as a tick on time, since what the view sent meanwhile may
// still be queued behind it. So a busy page never calls a view that speaks
// silent; and a view that is silent is called so once this page has seen
// SILENT_MS of its own running time pass without a word.
// A click on a picture asks the view for that bar's readout, for this page
// alone; a click on no bar takes it away. A click on a cell of the overview
// reads its channel out under the map, live, and selects its bar in its
// indicator, which is brought into sight.
'use strict';

const SILENT_MS = 3500;      // the view speaks every second
const TICK_MS = 500;
const LATE_TICK_MS = 2 * TICK_MS;  // the most one tick counts, however late it comes
const RECONNECT_MS = 2000;

const pictures = document.getElementById('pictures');
const statusList = document.getElementById('status');
const overlay = document.getElementById('overlay');
const overlayText = document.getElementById('overlay-text');
const alarms = document.getElementById('alarms');
const overview = document.getElementById('overview');
const overviewMap = document.getElementById('overview-map');
const exceptions = document.getElementById('exceptions');
const overviewReadout = document.getElementById('overview-readout');
const OVERVIEW_INDEX = 0xFFFFFFFF;  // a frame of the overview, not of an indicator
let overviewUrl = null;

const cells = [];
let socket = null;
let silentMs = 0;            // the view's silence, counted on this page's ticks
let lastTick = Date.now();
let offsetMs = 0;            // the view's clock minus ours
let lastReason = '';

function cell(i) {
  while (cells.length <= i) {
    const figure = document.createElement('figure');
    const img = document.createElement('img');
    img.alt = 'indicator ' + (cells.length + 1);
    const index = cells.length;
    img.addEventListener('click', (event) => select(index, event));
    const caption = document.createElement('figcaption');
    figure.append(img, caption);
    pictures.append(figure);
    cells.push({ figure, img, caption, time: 0, url: null, from: null });
  }
  return cells[i];
}

function clock(ms) {
  return new Date(ms - offsetMs).toLocaleTimeString();
}

function onFrame(buffer) {
  const head = new DataView(buffer);
  if (head.getUint32(0) === OVERVIEW_INDEX) {
    overview.hidden = false;
    const old = overviewUrl;
    overviewUrl = URL.createObjectURL(new Blob([buffer.slice(12)], { type: 'image/png' }));
    overviewMap.src = overviewUrl;
    if (old) URL.revokeObjectURL(old);
    return;
  }
  const c = cell(head.getUint32(0));
  c.time = Number(head.getBigInt64(4));
  c.from = socket;
  const old = c.url;
  c.url = URL.createObjectURL(new Blob([buffer.slice(12)], { type: 'image/png' }));
  c.img.src = c.url;
  if (old) URL.revokeObjectURL(old);
}

function row(tag, texts) {
  const tr = document.createElement('tr');
  tr.append(...texts.map((text) => {
    const cell = document.createElement(tag);
    cell.textContent = text;
    return cell;
  }));
  return tr;
}

// The indicators (by their names in the list) whose flood shows its alarms.
const unfolded = new Set();

// The window's alarm list, read-only: newest first, as the window has it; an
// indicator's flood is one row, its alarms folded under it until it is clicked.
function showAlarms(list) {
  alarms.hidden = false;
  alarms.querySelector('thead').replaceChildren(row('th', list.columns));
  const groups = list.groups || [];
  alarms.querySelector('tbody').replaceChildren(...list.rows.map((cells, i) => {
    const tr = row('td', cells);
    tr.dataset.severity = cells[3] || '';
    const group = groups[i] || '';
    if (group) tr.dataset.group = group;
    if (group === 'in-flood') tr.hidden = !unfolded.has(cells[1]);
    if (group === 'flood') {
      tr.addEventListener('click', () => {
        if (!unfolded.delete(cells[1])) unfolded.add(cells[1]);
        showAlarms(list);
      });
    }
    return tr;
  }));
  document.getElementById('no-alarms').hidden = list.rows.length > 0;
  alarms.querySelector('table').hidden = list.rows.length === 0;
}

// The channel clicked on the overview, read out: "Channel: Levels: 3; State: alarm; ...".
let chosen = -1;  // the indicator whose channel is read out
function onChannel(message) {
  if (chosen >= 0 && chosen < cells.length) cells[chosen].figure.classList.remove('chosen');
  overviewReadout.hidden = !message.cells;
  if (!message.cells) {
    chosen = -1;
    return;
  }
  overviewReadout.textContent = message.columns.map((title, k) => title + ': ' + (message.cells[k] || '–')).join('; ');
  const first = chosen !== message.indicator;
  chosen = message.indicator;
  const figure = cell(chosen).figure;
  figure.classList.add('chosen');
  if (first) figure.scrollIntoView({ block: 'nearest' });
}

function onText(message) {
  if (message.type === 'channel') return onChannel(message);
  if (message.type !== 'status') return;
  offsetMs = message.time - Date.now();
  if (message.title) document.title = message.title + ' - tolvar-view';
  statusList.replaceChildren(...message.lines.map((line) => {
    const li = document.createElement('li');
    li.textContent = line;
    return li;
  }));
  if (message.alarms) showAlarms(message.alarms);
  if (message.exceptions) {
    exceptions.querySelector('thead').replaceChildren(row('th', message.exceptions.columns));
    exceptions.querySelector('tbody').replaceChildren(...message.exceptions.rows.map((cells) => row('td', cells)));
  }
}

// Where a click fell in the pixels of the picture as the view drew it, however the page scales it.
function pixelOf(img, event) {
  const box = img.getBoundingClientRect();
  if (!live() || !img.naturalWidth || box.width <= 0 || box.height <= 0) return null;
  return {
    x: Math.floor((event.clientX - box.left) * img.naturalWidth / box.width),
    y: Math.floor((event.clientY - box.top) * img.naturalHeight / box.height),
  };
}

function select(index, event) {
  const at = pixelOf(cells[index].img, event);
  if (at) socket.send(JSON.stringify({ type: 'select', indicator: index, x: at.x, y: at.y }));
}

overviewMap.addEventListener('click', (event) => {
  const at = pixelOf(overviewMap, event);
  if (at) socket.send(JSON.stringify({ type: 'channel', x: at.x, y: at.y }));
});

function live() {
  return socket !== null && socket.readyState === WebSocket.OPEN && silentMs < SILENT_MS;
}

function tick() {
  const now = Date.now();
  silentMs += Math.min(Math.max(0, now - lastTick), LATE_TICK_MS);
  lastTick = now;
  refresh();
}

function refresh() {
  if (socket !== null && socket.readyState === WebSocket.OPEN && silentMs > 4 * SILENT_MS) {
    socket.close();  // open but silent: start again
  }
  const isLive = live();
  const nowThere = Date.now() + offsetMs;
  overlay.hidden = isLive;
  if (!isLive) {
    overlayText.textContent = 'Not live: no connection to the view' +
      (lastReason ? ' (' + lastReason + ')' : '') + '. Reconnecting…' +
      (cells.some((c) => c.time) ? ' The pictures below are old.' : '');
  }
  statusList.classList.toggle('stale', !isLive);
  alarms.classList.toggle('stale', !isLive);
  for (const c of cells) {
    if (!c.time) continue;
    const age = Math.max(0, Math.round((nowThere - c.time) / 1000));
    // A picture from an earlier connection is old until this one sends its own.
    const cellLive = isLive && c.from === socket;
    c.figure.classList.toggle('stale', !cellLive);
    c.caption.textContent = cellLive
      ? 'live; picture of ' + clock(c.time) + ' (unchanged for ' + age + ' s)'
      : 'NOT LIVE: picture of ' + clock(c.time) + ', ' + age + ' s old';
  }
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const s = new WebSocket(scheme + '//' + location.host + '/socket');
  s.binaryType = 'arraybuffer';
  socket = s;
  silentMs = SILENT_MS;  // not live until the view has spoken on this one
  s.onopen = () => {
    lastReason = '';
    s.send(JSON.stringify({ type: 'overview' }));
  };
  s.onmessage = (event) => {
    if (socket !== s) return;
    silentMs = 0;
    if (typeof event.data === 'string') onText(JSON.parse(event.data));
    else onFrame(event.data);
    refresh();
  };
  s.onclose = (event) => {
    if (socket !== s) return;
    socket = null;
    lastReason = event.reason || '';
    refresh();
    setTimeout(connect, RECONNECT_MS);
  };
}

connect();
setInterval(tick, TICK_MS);
refresh();
