// The page: plays a virtual tape at the AudioContext's own rate and offers
// the same signal as a WAV file; reads recordings in a Web Worker
// (worker.js) and offers each program found as a virtual tape, with the
// command line's report, its JSON and label files, and a picture of the
// recording to move about in and listen to.
//
// Each choice of a file starts a job; a result is taken only from the job of
// the latest choice (an earlier one is ended when a later choice is made),
// and one sound plays at a time.
'use strict';

const $ = (id) => document.getElementById(id);

// The worker's script and the WebAssembly module, fetched once when the
// page loads (from the service worker's cache once it has been installed):
// every job after that works offline.
const assets = Promise.all(['worker.js', 'tape.js', 'tape.wasm'].map((name) =>
  fetch(name).then((response) => {
    if (!response.ok) throw new Error('can\'t load ' + name + ': ' + response.status + ' ' + response.statusText);
    return response.blob();
  }))).then(([worker, script, wasm]) => ({
  worker: URL.createObjectURL(worker),
  script: URL.createObjectURL(script),
  wasm,
}));
assets.catch(() => {});  // each job tells of it
// The module for reading live (Record), fetched when first wanted.
let liveAssets = null;
function loadLiveAssets() {
  if (!liveAssets) {
    liveAssets = Promise.all([assets, ...['tape-live.js', 'tape-live.wasm'].map((name) =>
      fetch(name).then((response) => {
        if (!response.ok) throw new Error('can\'t load ' + name + ': ' + response.status + ' ' + response.statusText);
        return response.blob();
      }))]).then(([a, script, wasm]) => ({worker: a.worker, script: URL.createObjectURL(script), wasm}));
    liveAssets.catch(() => { liveAssets = null; });
  }
  return liveAssets;
}

// The service worker keeps the page for offline use; a new build served
// replaces it, and the page says so (the page in the tab is still the old one).
if ('serviceWorker' in navigator) {
  // The first worker to take the page over is no update.
  let controlled = !!navigator.serviceWorker.controller;
  navigator.serviceWorker.register('sw.js').catch(() => {});
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    const update = controlled;
    controlled = true;
    if (!update) return;
    const note = $('update-note');
    note.textContent = 'A new version of this page has been installed. ';
    const reload = document.createElement('button');
    reload.type = 'button';
    reload.textContent = 'Reload to use it';
    reload.addEventListener('click', () => location.reload());
    note.append(reload);
  });
}

// One job for one worker, ended when it is done so that its memory goes
// back. `job` is its only message. Every way in which the worker can fail
// (its script, the module, a message that cannot be read) reaches
// `onMessage` as {type: 'failed', lines}.
// A live job's later messages go through handle.post, in order.
function startWorker(job, onMessage, transfer, which) {
  let worker = null;
  let ready = false;  // the job has gone to the worker
  const waiting = [];
  const handle = {
    terminate: () => { if (worker) worker.terminate(); handle.ended = true; },
    post: (message, moved) => {
      if (handle.ended) return;
      if (ready) worker.postMessage(message, moved || []);
      else waiting.push([message, moved || []]);
    },
    ended: false,
  };
  const failed = (text) => {
    if (!handle.ended) onMessage({type: 'failed', lines: [text]}, handle);
  };
  (which || assets).then(async (a) => {
    if (handle.ended) return;
    worker = new Worker(a.worker);
    worker.onmessage = (event) => { if (!handle.ended) onMessage(event.data, handle); };
    worker.onerror = (event) => {
      event.preventDefault();
      failed('the page\'s worker failed: ' + (event.message || 'no reason given'));
    };
    worker.onmessageerror = () => failed('a message of the page\'s worker could not be read');
    job.script = a.script;
    job.wasm = await a.wasm.arrayBuffer();
    if (handle.ended) return;
    worker.postMessage(job, [...(transfer || []), job.wasm]);
    for (const [message, moved] of waiting.splice(0)) worker.postMessage(message, moved);
    ready = true;
  }).catch((error) => failed(String(error.message || error)));
  return handle;
}

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// m:ss as the time is shown while a tape plays.
function minutes(seconds) {
  const s = Math.max(0, Math.round(seconds));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

// m:ss.t as the report gives times in a recording (to the nearest tenth).
function clockTime(seconds) {
  const tenths = Math.max(0, Math.round(seconds * 10));
  const s = Math.floor(tenths / 10);
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0') + '.' + (tenths % 10);
}

const plural = (n, one, many) => n + ' ' + (n === 1 ? one : many);

// Yields to the page between pieces of long work, so that no task holds it up.
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// ---- Playing ----

const player = {
  context: null,
  buffer: null,       // the tape's signal as an AudioBuffer at the context's rate
  name: '',           // the tape's name
  source: null,       // the node that plays, the tape's or a stretch of a recording
  playing: null,      // 'tape' or 'clip' while something plays
  started: 0,         // the context's time when it started
  duration: 0,
  starting: 0,        // the number of the latest start, so that a start that waited is dropped
  announced: 0,       // the minutes left that were last announced
  wakeLock: null,
  wavUrl: null,
  choice: 0,          // the number of the latest choice of a tape
  job: null,
  file: null,
  tape: null,         // the bytes of the tape chosen
};

// The playback rate: the AudioContext's own where it is 44.1 or 48 kHz, so
// that the browser resamples nothing; else one at 48 kHz.
function playbackContext() {
  if (!player.context) {
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    let context = new AudioContextClass();
    if (context.sampleRate !== 44100 && context.sampleRate !== 48000) {
      context.close();
      context = new AudioContextClass({sampleRate: 48000});
    }
    player.context = context;
  }
  return player.context;
}

function announce(text) {
  $('play-state').textContent = text;
}

function showTapeIdle() {
  const duration = player.buffer ? player.buffer.duration : 0;
  $('play-progress').value = 0;
  $('elapsed').textContent = player.buffer ? '0:00' : '-';
  $('time-left').textContent = player.buffer ? minutes(duration) : '-';
}

// Ends what plays (or is about to start); `why` is announced.
function stopPlaying(why) {
  ++player.starting;
  const was = player.playing;
  if (player.source) {
    player.source.onended = null;
    try { player.source.stop(); } catch (e) { /* not started */ }
    player.source.disconnect();
    player.source = null;
  }
  player.playing = null;
  releaseWakeLock();
  const stopHadFocus = document.activeElement === $('stop');
  $('play').disabled = !player.buffer;
  $('stop').disabled = true;
  // The focus stays where the user is: on Play, where it was on Stop.
  if (stopHadFocus) ($('play').disabled ? $('tape-file') : $('play')).focus();
  showTapeIdle();
  if (was && why) announce(why);
  for (const mark of document.querySelectorAll('.mark[aria-pressed="true"]')) mark.setAttribute('aria-pressed', 'false');
}

async function keepScreenOn() {
  if (!('wakeLock' in navigator)) {
    $('wake-lock').textContent = '(this browser cannot keep the screen on: keep it on yourself)';
    return;
  }
  try {
    player.wakeLock = await navigator.wakeLock.request('screen');
    $('wake-lock').textContent = '(the screen is kept on)';
  } catch (e) {
    $('wake-lock').textContent = '(the screen may go off: keep it on yourself)';
  }
}

function releaseWakeLock() {
  if (player.wakeLock) player.wakeLock.release().catch(() => {});
  player.wakeLock = null;
  $('wake-lock').textContent = '';
}

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible' && player.playing === 'tape' && !player.wakeLock) keepScreenOn();
});

function showPlayProgress() {
  if (player.playing !== 'tape' || !player.source) return;
  const elapsed = Math.max(0, player.context.currentTime - player.started);
  const duration = player.duration;
  $('play-progress').value = Math.min(1, elapsed / duration);
  const elapsedText = minutes(elapsed), leftText = minutes(duration - elapsed);
  if ($('elapsed').textContent !== elapsedText) $('elapsed').textContent = elapsedText;
  if ($('time-left').textContent !== leftText) $('time-left').textContent = leftText;
  // A word at each whole minute left, for those who do not see the screen.
  const left = Math.ceil((duration - elapsed) / 60);
  if (left < player.announced && duration - elapsed > 5) {
    player.announced = left;
    announce(plural(left, 'minute', 'minutes') + ' left');
  }
  requestAnimationFrame(showPlayProgress);
}

// Plays `buffer` as `kind` ('tape' or 'clip'), after whatever played; a
// second start while the audio device wakes up replaces the first.
async function playBuffer(buffer, kind, text, onStarted) {
  stopPlaying();
  const start = ++player.starting;
  const context = playbackContext();
  $('play').disabled = true;
  $('stop').disabled = false;
  try {
    await context.resume();
  } catch (e) {
    /* it may play all the same */
  }
  if (start !== player.starting) return;
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(context.destination);
  source.onended = () => stopPlaying(kind === 'tape' ? player.name + ' has played to its end.' : 'The stretch has played.');
  player.source = source;
  player.playing = kind;
  player.started = context.currentTime;
  player.duration = buffer.duration;
  player.announced = Math.ceil(buffer.duration / 60);
  source.start();
  announce(text);
  if (onStarted) onStarted();
  if (kind === 'tape') {
    keepScreenOn();
    requestAnimationFrame(showPlayProgress);
  }
}

$('play').addEventListener('click', () => {
  if (!player.buffer || player.playing) return;
  playBuffer(player.buffer, 'tape', 'Playing ' + player.name + ': ' + minutes(player.buffer.duration) + '.', () => {
    if (document.activeElement === $('play') || document.activeElement === document.body) $('stop').focus();
  });
  // Play is off while it plays: the focus goes on to Stop.
  $('stop').focus();
});

$('stop').addEventListener('click', () => {
  const elapsed = player.playing === 'tape' ? player.context.currentTime - player.started : 0;
  stopPlaying(player.playing === 'tape' ? 'Stopped at ' + minutes(elapsed) + ' of ' + minutes(player.duration) + '.'
    : 'Stopped.');
});

// ---- A tape chosen ----

// The largest tape that the page makes a signal of: 1 MiB plays for over an
// hour and a half, longer than a side of any cassette holds (an hour on a C120).
const LARGEST_TAPE = 1 << 20;
const TAPE_BYTES_A_SECOND = 175;  // about: a tape of random bytes at the signal's speed

// What the first bytes of a file say it is, where it is a sound file:
// [name, sure]. Sure ones are refused; an MPEG frame's first bytes could
// begin a tape too, and are warned of.
function soundKind(head) {
  const is = (at, text) => head.length >= at + text.length &&
    [...text].every((c, i) => head[at + i] === c.charCodeAt(0));
  if (is(0, 'Creative Voice File\x1a')) return ['a VOC recording', true];
  if ((is(0, 'RIFF') || is(0, 'RIFX') || is(0, 'RF64')) && is(8, 'WAVE')) return ['a WAV recording', true];
  if (is(0, 'FORM') && (is(8, 'AIFF') || is(8, 'AIFC'))) return ['an AIFF recording', true];
  if (is(0, 'fLaC')) return ['a FLAC recording', true];
  if (is(0, 'OggS')) return ['an Ogg recording', true];
  if (is(0, 'ID3')) return ['an MP3 recording', true];
  if (is(4, 'ftyp')) return ['an M4A or MP4 recording', true];
  if (is(0, '#!AMR')) return ['an AMR recording', true];
  if (is(0, '\x1a\x45\xdf\xa3')) return ['a WebM or Matroska recording', true];
  if (is(0, '\x30\x26\xb2\x75')) return ['a WMA recording', true];
  if (head.length >= 2 && head[0] === 0xff && (head[1] & 0xf6) === 0xf0) return ['an AAC recording', false];
  if (head.length >= 2 && head[0] === 0xff && (head[1] & 0xe0) === 0xe0 && (head[1] & 0x06) !== 0)
    return ['an MP3 recording', false];
  return null;
}

// True where the first bytes are text (letters, digits, punctuation, line
// ends): a text file chosen by mistake. A tape's bytes are mostly not.
function looksLikeText(head) {
  if (head.length < 16) return false;
  return head.every((b) => b === 9 || b === 10 || b === 13 || (b >= 32 && b < 127));
}

function tapeProblem(file, head) {
  const kind = soundKind(head);
  if (kind && kind[1])
    return {refuse: true, text: file.name + ' is ' + kind[0] + ', not a virtual tape. To get the tapes that it holds, ' +
            'choose it under "Read a recording" below.'};
  if (file.size > LARGEST_TAPE)
    return {refuse: true, text: file.name + ' is ' + file.size.toLocaleString('en') + ' bytes: its signal would play ' +
            'for about ' + Math.round(file.size / TAPE_BYTES_A_SECOND / 3600 * 10) / 10 + ' hours, longer than any ' +
            'cassette side holds. A virtual tape is far smaller: is it the right file?'};
  if (file.size === 0) return {refuse: true, text: file.name + ' is empty: there is nothing to play.'};
  if (kind) return {refuse: false, text: file.name + ' begins like ' + kind[0] + '. It is played as a tape all the same; ' +
                    'if it is a recording, choose it under "Read a recording" below.'};
  if (looksLikeText(head))
    return {refuse: false, text: file.name + ' looks like a text file, not a virtual tape. Its bytes are played as a tape ' +
            'all the same.'};
  return null;
}

function leadSeconds() {
  const value = Number($('lead').value);
  return Number.isFinite(value) ? Math.min(60, Math.max(0, value)) : 1;
}

function clearTape(text) {
  stopPlaying();
  if (player.job) player.job.terminate();
  player.job = null;
  player.buffer = null;
  $('play').disabled = true;
  $('tape-wav').hidden = true;
  if (player.wavUrl) URL.revokeObjectURL(player.wavUrl);
  player.wavUrl = null;
  $('tape-time').textContent = text;
  showTapeIdle();
}

// Makes the signal of the tape chosen, with the lead-in set; only the
// latest choice's signal is taken.
async function makeSignal() {
  const file = player.file;
  const choice = ++player.choice;
  clearTape('making the signal...');
  const context = playbackContext();
  const rate = context.sampleRate;
  const lead = leadSeconds();
  player.job = startWorker({type: 'render', tape: player.tape.slice(0), name: file.name, rate, lead},
                           async (message, job) => {
    job.terminate();
    if (choice !== player.choice) return;
    player.job = null;
    if (message.type !== 'rendered') {
      $('tape-time').textContent = 'the signal could not be made: ' + (message.lines || []).join(' ');
      return;
    }
    // The samples go into the AudioBuffer in pieces, a task each.
    const samples = message.samples;
    const buffer = context.createBuffer(1, Math.max(1, samples.length), rate);
    const PIECE = 1 << 21;
    for (let at = 0; at < samples.length; at += PIECE) {
      buffer.copyToChannel(samples.subarray(at, Math.min(samples.length, at + PIECE)), 0, at);
      await nextTask();
      if (choice !== player.choice) return;
    }
    player.buffer = buffer;
    player.name = file.name;
    const name = baseName(file.name) + '.wav';
    player.wavUrl = URL.createObjectURL(new Blob([message.wav], {type: 'audio/wav'}));
    const link = $('tape-wav');
    link.href = player.wavUrl;
    link.download = name;
    link.textContent = 'Download it as ' + name + ' (16-bit mono, ' + rate + ' Hz' +
      (lead > 0 ? ', ' + lead + ' s of silence first' : '') + ')';
    link.hidden = false;
    $('tape-time').textContent = minutes(buffer.duration) + ' (' + file.name + ', ' +
      plural(file.size, 'byte', 'bytes') + ')';
    showTapeIdle();
    $('play').disabled = false;
  }, []);
}

$('tape-file').addEventListener('change', async () => {
  const file = $('tape-file').files[0];
  const choice = ++player.choice;
  $('tape-warning').textContent = '';
  if (!file) {
    clearTape('no tape chosen');
    return;
  }
  clearTape('looking at ' + file.name + '...');
  let head;
  try {
    head = new Uint8Array(await file.slice(0, 64).arrayBuffer());
  } catch (e) {
    if (choice === player.choice) clearTape(file.name + ' could not be read: ' + (e.message || e));
    return;
  }
  if (choice !== player.choice) return;
  const problem = tapeProblem(file, head);
  if (problem && problem.refuse) {
    $('tape-warning').textContent = problem.text;
    clearTape('no tape: ' + file.name + ' was not taken');
    return;
  }
  if (problem) $('tape-warning').textContent = problem.text;
  let tape;
  try {
    tape = await file.arrayBuffer();
  } catch (e) {
    if (choice === player.choice) clearTape(file.name + ' could not be read: ' + (e.message || e));
    return;
  }
  if (choice !== player.choice) return;
  player.file = file;
  player.tape = tape;
  makeSignal();
});

// The lead-in is kept for the next visit.
try {
  const kept = localStorage.getItem('tape-lead');
  if (kept !== null && Number.isFinite(Number(kept))) $('lead').value = kept;
} catch (e) { /* no storage: the default */ }

$('lead').addEventListener('change', () => {
  try { localStorage.setItem('tape-lead', String(leadSeconds())); } catch (e) { /* not kept */ }
  if (player.file && player.tape) makeSignal();
});

// ---- Reading a recording ----

const reading = {
  worker: null,
  files: [],
  urls: [],
  envelope: null,
  programs: [],   // {number, name, start, end, places, complete, endsEarly, cutAt, bytes}
  headerless: [], // seconds
  zoom: 1,
  memory: 0,      // bytes of the worker's WebAssembly memory at the end
  started: 0,     // when the file was chosen (performance.now())
  seconds: 0,     // from then to the status
  clip: null,     // the job that cuts a stretch to listen to
};

function reportLine(stream, text) {
  const span = document.createElement('span');
  span.className = stream;
  span.textContent = text + '\n';
  $('report').appendChild(span);
}

function download(link, name, blob) {
  const url = URL.createObjectURL(blob);
  reading.urls.push(url);
  link.href = url;
  link.download = name;
}

// A ZIP archive of the files given ({name, bytes}), stored as they are.
function zipArchive(files) {
  const table = zipArchive.table || (zipArchive.table = Array.from({length: 256}, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  }));
  const crc32 = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const parts = [], central = [];
  let offset = 0;
  for (const f of files) {
    const name = new TextEncoder().encode(f.name);
    const crc = crc32(f.bytes);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 10, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, f.bytes.length, true);
    local.setUint32(22, f.bytes.length, true);
    local.setUint16(26, name.length, true);
    parts.push(local.buffer, name, f.bytes);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 10, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, f.bytes.length, true);
    entry.setUint32(24, f.bytes.length, true);
    entry.setUint16(28, name.length, true);
    entry.setUint32(42, offset, true);
    central.push(entry.buffer, name);
    offset += 30 + name.length + f.bytes.length;
  }
  const size = central.reduce((n, p) => n + p.byteLength, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, size, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, end.buffer], {type: 'application/zip'});
}

// ---- The picture ----

const SVG = 'http://www.w3.org/2000/svg';
function svgElement(name, attributes) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  return element;
}

const SHAPES = {
  doubt: ['shape-doubt', 'M-9 -8 H9 L0 8 Z'],
  headerless: ['shape-headerless', 'M0 -9 L9 0 L0 9 L-9 0 Z'],
  cut: ['shape-cut', 'M-4 -9 L4 -3 L-4 3 L4 9'],
};

// Where a time of the recording lies across the picture, which keeps half a
// mark's width free at each end so that the marks there are whole.
function across(seconds) {
  const duration = recordingSeconds();
  const f = duration ? Math.max(0, Math.min(1, seconds / duration)) : 0;
  return 'calc(24px + (100% - 48px) * ' + f.toFixed(6) + ')';
}

function recordingSeconds() {
  const e = reading.envelope;
  return e && e.values.length ? e.values.length * e.step : 0;
}

// A button on the picture at `seconds`: a shape or a program's number; a
// click plays that stretch of the recording.
function addMark(track, kind, seconds, label, listen) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'mark ' + kind;
  button.style.left = across(seconds);
  button.setAttribute('aria-label', label);
  button.setAttribute('aria-pressed', 'false');
  button.title = label;
  if (kind.startsWith('program')) {
    button.textContent = listen.number;
  } else {
    const [cls, d] = SHAPES[kind];
    const shape = svgElement('svg', {viewBox: '-10 -10 20 20', 'aria-hidden': 'true', focusable: 'false'});
    shape.appendChild(svgElement('path', {class: cls, d}));
    button.appendChild(shape);
  }
  button.addEventListener('click', () => {
    if (button.getAttribute('aria-pressed') === 'true') {
      stopPlaying('Stopped.');
      return;
    }
    listenTo(listen.from, listen.seconds, label, button);
  });
  track.appendChild(button);
  const line = document.createElement('div');
  line.className = kind.startsWith('program') ? 'program-line' : kind + '-line';
  line.style.left = across(seconds);
  if (!kind.startsWith('program')) track.appendChild(line);
}

// The envelope, 1000 columns wide, mirrored about the middle; each program
// a shaded span with its number, each doubtful place, signal without a
// header and cut end a mark of its own shape, and the time axis.
function drawPicture() {
  const figure = $('picture-figure');
  const track = $('picture-track');
  const svg = $('picture');
  svg.replaceChildren();
  for (const e of [...track.children]) if (e !== svg) e.remove();
  const envelope = reading.envelope;
  if (!envelope || envelope.values.length === 0) {
    figure.hidden = true;
    return;
  }
  figure.hidden = false;
  const values = envelope.values;
  const duration = recordingSeconds();
  const width = 1000;
  let top = 'M0 50';
  let bottom = '';
  for (let c = 0; c < width; ++c) {
    const from = Math.floor(c * values.length / width);
    const to = Math.max(from + 1, Math.floor((c + 1) * values.length / width));
    let peak = 0;
    for (let i = from; i < to && i < values.length; ++i) peak = Math.max(peak, values[i]);
    const h = Math.min(1, peak) * 48;
    top += ' L' + c + ' ' + (50 - h).toFixed(1);
    bottom = ' L' + c + ' ' + (50 + h).toFixed(1) + bottom;
  }
  svg.appendChild(svgElement('path', {class: 'envelope', d: top + ' L' + width + ' 50' + bottom + ' Z'}));
  // Marks in the order of their times, so that Tab goes along the recording.
  const marks = [];
  for (const p of reading.programs) {
    const doubtful = p.places.length > 0 || p.endsEarly || !p.complete;
    const span = document.createElement('div');
    span.className = 'program-span' + (doubtful ? ' doubtful' : '');
    span.style.left = across(p.start);
    span.style.width = 'calc((100% - 48px) * ' + (Math.max(0.001, (p.end - p.start) / duration)).toFixed(6) + ')';
    track.appendChild(span);
    marks.push({at: p.start, kind: doubtful ? 'program doubtful' : 'program',
                label: 'Program ' + p.number + ', ' + p.name + ', from ' + clockTime(p.start) + ' to ' +
                  clockTime(p.end) + (doubtful ? ' (' + programState(p) + ')' : '') + ': listen to its start',
                listen: {number: p.number, from: p.start, seconds: Math.min(20, Math.max(2, p.end - p.start))}});
    for (const t of p.places)
      marks.push({at: t, kind: 'doubt', label: 'Doubtful bits in ' + p.name + ' at ' + clockTime(t) + ': listen',
                  listen: {from: Math.max(0, t - 1), seconds: 3}});
    if (p.endsEarly)
      marks.push({at: p.cutAt, kind: 'cut', label: 'The signal of ' + p.name + ' ends at ' + clockTime(p.cutAt) +
                    ', before the tape\'s end: listen', listen: {from: Math.max(0, p.cutAt - 2), seconds: 4}});
  }
  for (const t of reading.headerless)
    marks.push({at: t, kind: 'headerless', label: 'Tape signal without a tape header at ' + clockTime(t) + ': listen',
                listen: {from: Math.max(0, t - 1), seconds: 4}});
  marks.sort((a, b) => a.at - b.at);
  for (const m of marks) addMark(track, m.kind, m.at, m.label, m.listen);
  drawAxis();
  $('picture-text').textContent = pictureText();
}

// Ticks at a round step that leaves about 90 px between them.
function drawAxis() {
  const track = $('picture-track');
  for (const t of track.querySelectorAll('.tick')) t.remove();
  const duration = recordingSeconds();
  if (!duration) return;
  const pixels = Math.max(1, (track.clientWidth || $('picture-scroll').clientWidth || 600) - 48);
  const steps = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];
  const step = steps.find((s) => pixels * s / duration >= 90) || 3600;
  // (No tick so near the end that its time would be cut off.)
  for (let t = 0; t < duration && (duration - t) / duration * pixels > 30; t += step) {
    const tick = document.createElement('div');
    tick.className = 'tick';
    tick.setAttribute('aria-hidden', 'true');
    tick.style.left = across(t);
    tick.textContent = step < 1 ? clockTime(t) : minutes(t);
    track.appendChild(tick);
  }
}

function setZoom(zoom) {
  const scroll = $('picture-scroll');
  const track = $('picture-track');
  const centre = (scroll.scrollLeft + scroll.clientWidth / 2) / Math.max(1, track.clientWidth);
  reading.zoom = Math.max(1, Math.min(256, zoom));
  track.style.width = (reading.zoom * 100) + '%';
  scroll.scrollLeft = reading.zoom === 1 ? 0 : centre * track.clientWidth - scroll.clientWidth / 2;
  $('zoom-out').disabled = reading.zoom <= 1;
  $('zoom-all').disabled = reading.zoom <= 1;
  $('zoom-in').disabled = reading.zoom >= 256;
  const shown = recordingSeconds() / reading.zoom;
  $('zoom-level').textContent = reading.zoom === 1 ? 'the whole recording is shown'
    : 'zoom ' + reading.zoom + '×: ' + clockTime(shown) + ' across';
  drawAxis();
}

$('zoom-in').addEventListener('click', () => setZoom(reading.zoom * 2));
$('zoom-out').addEventListener('click', () => setZoom(reading.zoom / 2));
$('zoom-all').addEventListener('click', () => setZoom(1));
window.addEventListener('resize', () => { if (!$('picture-figure').hidden) drawAxis(); });

// A mark that gets the focus is scrolled into view.
$('picture-track').addEventListener('focusin', (event) => {
  if (event.target.classList.contains('mark')) event.target.scrollIntoView({block: 'nearest', inline: 'nearest'});
});

function programState(p) {
  const parts = [];
  if (!p.complete) parts.push('incomplete: the recording could not be read on');
  if (p.endsEarly) parts.push('cut: its signal ends before the tape\'s end');
  if (p.places.length) parts.push('doubtful at ' + plural(p.places.length, 'place', 'places'));
  return parts.join('; ');
}

// The picture in words: each program with its times and doubtful places.
function pictureText() {
  const list = (times) => {
    const shown = times.slice(0, 20).map(clockTime);
    return shown.join(', ') + (times.length > 20 ? ' and ' + (times.length - 20) + ' more' : '');
  };
  const parts = ['The recording lasts ' + clockTime(recordingSeconds()) + '.'];
  if (!reading.programs.length) parts.push('No program was found in it.');
  for (const p of reading.programs) {
    let text = 'Program ' + p.number + ' (' + p.name + ') from ' + clockTime(p.start) + ' to ' + clockTime(p.end);
    if (p.places.length) text += ', doubtful at ' + list(p.places);
    if (p.endsEarly) text += ', its signal cut at ' + clockTime(p.cutAt) + ' before the tape\'s end';
    if (!p.complete) text += ', incomplete';
    parts.push(text + '.');
  }
  if (reading.headerless.length)
    parts.push('Tape signal without a tape header at ' + list(reading.headerless) + '.');
  return parts.join(' ');
}

// Plays `seconds` of the recording from `from` on.
function listenTo(from, seconds, label, button) {
  const file = reading.files[0];
  if (!file) return;
  if (reading.clip) reading.clip.terminate();
  stopPlaying();
  button.setAttribute('aria-pressed', 'true');
  announce('Cutting the stretch to listen to...');
  reading.clip = startWorker({type: 'clip', file, from, seconds}, (message, job) => {
    job.terminate();
    if (job !== reading.clip) return;
    reading.clip = null;
    if (message.type !== 'clip' || message.samples.length === 0) {
      button.setAttribute('aria-pressed', 'false');
      announce('The stretch could not be played: ' + (message.lines || ['it is empty']).join(' '));
      return;
    }
    const context = playbackContext();
    const buffer = context.createBuffer(1, message.samples.length, message.rate);
    buffer.copyToChannel(message.samples, 0);
    playBuffer(buffer, 'clip', 'Playing ' + label.replace(/: listen.*$/, ''), () => {
      button.setAttribute('aria-pressed', 'true');
    });
  });
}

// ---- The run ----

const STATUS_TEXT = {
  0: 'Done: every bit was read with certainty.',
  2: 'Done, but parts of the tape may be wrong or missing: the warnings below say where.',
  1: 'No tape could be read: the report below says why.',
};

function finishReading(status) {
  if (reading.worker) reading.worker.terminate();
  reading.worker = null;
  $('decode-progress').value = 1;
  reading.seconds = (performance.now() - reading.started) / 1000;
  $('decode-state').textContent = 'Read in ' + reading.seconds.toFixed(1) + ' s.';
  const element = $('status');
  const tapes = reading.programs.length;
  element.textContent = (STATUS_TEXT[status] || STATUS_TEXT[1]) +
    (tapes ? ' ' + plural(tapes, 'tape was', 'tapes were') + ' found.' : '');
  element.dataset.status = String(status);
  if (reading.programs.length > 1) {
    const base = baseName(reading.files[0].name);
    download($('all-tapes'), base + '-tapes.zip', zipArchive(reading.programs.map((p) => ({name: p.name, bytes: p.bytes}))));
    $('all-tapes').textContent = 'All ' + reading.programs.length + ' tapes at once (' + base + '-tapes.zip)';
    $('all-tapes').hidden = false;
  }
  drawPicture();
  setZoom(1);
}

function addTape(message) {
  const program = {number: message.number, name: message.name, start: message.start, end: message.end,
                   places: message.places, complete: message.complete, endsEarly: message.endsEarly,
                   cutAt: message.cutAt, bytes: message.bytes};
  reading.programs.push(program);
  const url = URL.createObjectURL(new Blob([message.bytes], {type: 'application/octet-stream'}));
  reading.urls.push(url);
  const item = document.createElement('li');
  const link = document.createElement('a');
  link.className = 'tape';
  link.href = url;
  link.download = message.name;
  const state = programState(program);
  // The link itself says what is wrong with the tape: doubtful bits, a cut
  // end, or a recording that could not be read to the program's end.
  const kind = program.places.length ? 'doubtful' : program.endsEarly ? 'cut' : !program.complete ? 'incomplete' : '';
  link.textContent = 'Download ' + message.name + ' (' + plural(message.bytes.length, 'byte', 'bytes') +
    (kind ? ', ' + kind : '') + ')';
  if (kind) link.dataset.state = kind;
  item.append(link);
  if (state) {
    const warning = document.createElement('span');
    warning.className = 'warning';
    warning.textContent = ' ' + state.charAt(0).toUpperCase() + state.slice(1) + '.';
    item.append(warning);
  }
  $('tapes').appendChild(item);
}

// A new reading: what the last one showed is cleared.
function resetReading(files, text) {
  reading.started = performance.now();
  if (reading.worker) reading.worker.terminate();
  if (reading.clip) reading.clip.terminate();
  reading.clip = null;
  if (player.playing === 'clip') stopPlaying();
  for (const url of reading.urls) URL.revokeObjectURL(url);
  reading.urls = [];
  reading.files = files;
  reading.envelope = null;
  reading.programs = [];
  reading.headerless = [];
  $('report').replaceChildren();
  $('tapes').replaceChildren();
  $('picture-figure').hidden = true;
  $('picture-text').textContent = '';
  $('downloads').hidden = true;
  $('all-tapes').hidden = true;
  $('report-labels').hidden = true;
  $('takes-note').textContent = '';
  const status = $('status');
  status.textContent = '';
  delete status.dataset.status;
  $('decode-progress').value = 0;
  $('decode-state').textContent = text;
}

// What the worker of a reading tells (of the files `files`, or of a
// recording made live).
function readingMessage(message, worker, files) {
  if (worker !== reading.worker) return;
  switch (message.type) {
    case 'line': reportLine(message.stream, message.text); break;
    case 'progress':
      // A stereo or off-speed recording is read again from its start after
      // its first seconds: the bar waits until the second pass passes it.
      $('decode-progress').value = Math.max($('decode-progress').value, message.fraction);
      break;
    case 'envelope': reading.envelope = message; break;
    case 'headerless': reading.headerless.push(message.at); break;
    case 'tape': addTape(message); break;
    case 'takes':
      $('takes-note').textContent = message.unused.length === 0
        ? plural(message.used.length, 'take', 'takes') + ' of one side, fused into one tape per program: ' +
          message.used.join(', ') + '.'
        : 'Several recordings were chosen: fusing takes of one side is not in this version of the page. ' +
          message.used.join(', ') + ' is read on its own; ' + message.unused.join(', ') +
          (message.unused.length === 1 ? ' was' : ' were') + ' not used.';
      break;
    case 'reports': {
      const base = baseName(files[0].name);
      download($('report-json'), base + '.json', new Blob([message.json], {type: 'application/json'}));
      $('report-json').textContent = 'The report as JSON (' + base + '.json)';
      if (message.labels) {
        download($('report-labels'), base + '-labels.txt', new Blob([message.labels], {type: 'text/plain'}));
        $('report-labels').textContent = 'Labels for Audacity (' + base + '-labels.txt)';
        $('report-labels').hidden = false;
      }
      $('downloads').hidden = false;
      break;
    }
    case 'recording': {
      // (Of Record: the recording as a FLAC file, beside its WAV file.)
      if (recorder.flacUrl) URL.revokeObjectURL(recorder.flacUrl);
      recorder.flacUrl = URL.createObjectURL(message.flac);
      const link = $('record-flac');
      link.href = recorder.flacUrl;
      link.download = baseName(files[0].name) + '.flac';
      link.textContent = 'Download it as FLAC (' + link.download + ', ' + (message.flac.size / 1048576).toFixed(1) + ' MB)';
      link.hidden = false;
      break;
    }
    case 'done':
      reading.memory = message.memory;
      finishReading(message.status);
      break;
    case 'failed':
      for (const line of message.lines) reportLine('err', 'Error: ' + line);
      finishReading(1);
      break;
  }
}

function readRecordings(files) {
  if (recorder.active) stopRecording();
  resetReading(files, 'Reading ' + files.map((f) => f.name).join(', ') + '...');
  reading.worker = startWorker({type: 'decode', files}, (message, worker) => readingMessage(message, worker, files));
}

$('recording-file').addEventListener('change', () => {
  const files = [...$('recording-file').files];
  if (files.length) readRecordings(files);
});

const dropZone = $('drop-zone');
dropZone.addEventListener('dragover', (event) => {
  event.preventDefault();
  dropZone.classList.add('over');
});
dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
dropZone.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('over');
  const files = [...event.dataTransfer.files];
  if (files.length) readRecordings(files);
});

// ---- Reading live: Record ----
//
// The microphone or line-in, untouched by the browser's voice processing,
// goes through an AudioWorklet that hands its samples on in blocks; each
// block goes to the worker, which pushes it into the live module (the tapes
// come as their programs end, as for a file) and into a FLAC file there, and
// is kept, as 16-bit samples, for the recording's WAV file. Stop ends the recording there: the
// program being read comes out as far as it got, cut and in doubt.

const RECORDER_WORKLET = `
class TapeRecorder extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.channels = options.processorOptions.channels;
    this.block = new Float32Array(4096 * this.channels);
    this.fill = 0;
    this.port.onmessage = () => {
      this.flush();
      this.port.postMessage('flushed');
    };
  }
  flush() {
    if (this.fill === 0) return;
    const out = this.block.slice(0, this.fill);
    this.fill = 0;
    this.port.postMessage(out, [out.buffer]);
  }
  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    const frames = input[0].length;
    for (let f = 0; f < frames; ++f) {
      for (let c = 0; c < this.channels; ++c) this.block[this.fill++] = (input[c] || input[0])[f];
      if (this.fill === this.block.length) this.flush();
    }
    return true;
  }
}
registerProcessor('tape-recorder', TapeRecorder);
`;

const recorder = {
  active: false,
  stopping: false,
  worker: null,    // the reading's worker
  stream: null,
  context: null,
  node: null,
  rate: 0,
  channels: 1,
  frames: 0,
  chunks: [],      // Int16Array blocks not yet in a Blob
  parts: [],       // Blobs of the samples so far
  chunkBytes: 0,
  name: '',
  wavUrl: null,
  flacUrl: null,
  peak: 0,
  shownAt: 0,
};

function recordState(text) {
  $('record-state').textContent = text;
}

function recordingName() {
  const d = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return 'recording-' + d.getFullYear() + two(d.getMonth() + 1) + two(d.getDate()) + '-' + two(d.getHours()) +
    two(d.getMinutes()) + two(d.getSeconds()) + '.wav';
}

// The 44 bytes before the samples of a 16-bit PCM WAV file.
function wavHeader(frames, rate, channels) {
  const bytes = frames * channels * 2;
  const header = new DataView(new ArrayBuffer(44));
  const text = (at, t) => { for (let i = 0; i < t.length; ++i) header.setUint8(at + i, t.charCodeAt(i)); };
  text(0, 'RIFF');
  header.setUint32(4, 36 + bytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  header.setUint32(16, 16, true);
  header.setUint16(20, 1, true);
  header.setUint16(22, channels, true);
  header.setUint32(24, rate, true);
  header.setUint32(28, rate * channels * 2, true);
  header.setUint16(32, channels * 2, true);
  header.setUint16(34, 16, true);
  text(36, 'data');
  header.setUint32(40, bytes, true);
  return header.buffer;
}

// A block from the worklet: to the worker, into the WAV file's samples, on
// the level meter.
function recordBlock(samples) {
  const kept = new Int16Array(samples.length);
  let peak = recorder.peak;
  for (let i = 0; i < samples.length; ++i) {
    const v = samples[i];
    const a = v < 0 ? -v : v;
    if (a > peak) peak = a;
    kept[i] = v >= 1 ? 32767 : v <= -1 ? -32768 : Math.round(v * 32768);
  }
  recorder.peak = peak;
  recorder.chunks.push(kept);
  recorder.chunkBytes += kept.byteLength;
  // Blobs, which the browser may keep out of the page's memory, every few
  // mebibytes.
  if (recorder.chunkBytes >= 4 << 20) {
    recorder.parts.push(new Blob(recorder.chunks));
    recorder.chunks = [];
    recorder.chunkBytes = 0;
  }
  recorder.frames += samples.length / recorder.channels;
  recorder.worker.post({type: 'samples', data: samples}, [samples.buffer]);
  const now = performance.now();
  if (now - recorder.shownAt > 100) {
    recorder.shownAt = now;
    $('record-level').value = Math.min(1, recorder.peak);
    $('record-time').textContent = clockTime(recorder.frames / recorder.rate);
    recorder.peak = 0;
  }
}

async function startRecording() {
  if (recorder.active) return;
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia || !window.AudioWorkletNode) {
    recordState('This browser cannot record here (it needs a secure page and AudioWorklet).');
    return;
  }
  $('record').disabled = true;
  recordState('Asking for the microphone or line-in...');
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({audio: {echoCancellation: false, noiseSuppression: false,
                                                                  autoGainControl: false}});
  } catch (error) {
    $('record').disabled = false;
    recordState('No sound input could be opened: ' + (error.message || error.name || error) + '.');
    return;
  }
  const track = stream.getAudioTracks()[0];
  const settings = track && track.getSettings ? track.getSettings() : {};
  let context;
  try {
    context = settings.sampleRate ? new AudioContext({sampleRate: settings.sampleRate}) : new AudioContext();
  } catch (error) {
    context = new AudioContext();
  }
  const channels = Math.min(2, Math.max(1, settings.channelCount || 1));
  try {
    const url = URL.createObjectURL(new Blob([RECORDER_WORKLET], {type: 'text/javascript'}));
    await context.audioWorklet.addModule(url);
    URL.revokeObjectURL(url);
  } catch (error) {
    for (const t of stream.getTracks()) t.stop();
    context.close();
    $('record').disabled = false;
    recordState('The recorder could not be started: ' + (error.message || error) + '.');
    return;
  }
  if (recorder.wavUrl) URL.revokeObjectURL(recorder.wavUrl);
  Object.assign(recorder, {active: true, stream, context, rate: context.sampleRate, channels, frames: 0,
                           chunks: [], parts: [], chunkBytes: 0, name: recordingName(), wavUrl: null, peak: 0});
  $('record-wav').hidden = true;
  $('record-flac').hidden = true;
  const files = [{name: recorder.name}];
  resetReading(files, 'Recording ' + recorder.name + ' (' + (recorder.rate / 1000) + ' kHz, ' +
               (channels === 1 ? 'mono' : 'stereo') + '): play the tape now.');
  reading.worker = startWorker({type: 'live', rate: recorder.rate, channels, name: recorder.name},
                               (message, worker) => readingMessage(message, worker, files), [], loadLiveAssets());
  recorder.worker = reading.worker;
  const source = context.createMediaStreamSource(stream);
  const node = new AudioWorkletNode(context, 'tape-recorder', {
    numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1], channelCount: channels,
    channelCountMode: 'explicit', channelInterpretation: 'discrete', processorOptions: {channels}});
  node.port.onmessage = (event) => {
    if (event.data === 'flushed') endRecording();
    else if (recorder.active) recordBlock(event.data);
  };
  // (Silent: the node is only pulled, its output is nothing.)
  const mute = context.createGain();
  mute.gain.value = 0;
  source.connect(node).connect(mute).connect(context.destination);
  recorder.node = node;
  if (context.state === 'suspended') context.resume();
  $('record-stop').disabled = false;
  $('record-stop').focus();
  recordState('Recording: the tapes appear below as each program ends.');
}

// Stop: the worklet's last samples first, then the end.
function stopRecording() {
  if (!recorder.active || recorder.stopping) return;
  recorder.stopping = true;
  $('record-stop').disabled = true;
  recordState('Stopping...');
  recorder.node.port.postMessage('flush');
}

function endRecording() {
  if (!recorder.active) return;
  recorder.active = false;
  recorder.stopping = false;
  for (const t of recorder.stream.getTracks()) t.stop();
  recorder.node.disconnect();
  recorder.context.close();
  recorder.worker.post({type: 'stop'});
  const wav = new Blob([wavHeader(recorder.frames, recorder.rate, recorder.channels), ...recorder.parts,
                        ...recorder.chunks], {type: 'audio/wav'});
  recorder.parts = [];
  recorder.chunks = [];
  recorder.wavUrl = URL.createObjectURL(wav);
  const link = $('record-wav');
  link.href = recorder.wavUrl;
  link.download = recorder.name;
  link.textContent = 'Download the recording (' + recorder.name + ', ' + clockTime(recorder.frames / recorder.rate) + ', ' +
    (wav.size / 1048576).toFixed(1) + ' MB)';
  link.hidden = false;
  $('record-time').textContent = clockTime(recorder.frames / recorder.rate);
  $('record-level').value = 0;
  $('record').disabled = false;
  recordState('Recording stopped after ' + clockTime(recorder.frames / recorder.rate) + '.');
}

$('record').addEventListener('click', () => { startRecording(); });
$('record-stop').addEventListener('click', stopRecording);
