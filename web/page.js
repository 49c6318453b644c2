// The page: plays a virtual tape at the AudioContext's own rate and offers
// the same signal as a WAV file; reads a recording in a Web Worker
// (worker.js) and offers each program found as a virtual tape, with the
// command line's report and a picture of the recording.
'use strict';

const $ = (id) => document.getElementById(id);

// The worker's script and the WebAssembly module, fetched once when the
// page loads: every job after that works offline.
const assets = Promise.all(['worker.js', 'tape.js', 'tape.wasm'].map((name) =>
  fetch(name).then((response) => {
    if (!response.ok) throw new Error('can\'t load ' + name + ': ' + response.status);
    return response.blob();
  }))).then(([worker, script, wasm]) => ({
  worker: URL.createObjectURL(worker),
  script: URL.createObjectURL(script),
  wasm,
}));

// One job for one worker, ended when it is done so that its memory goes back.
// `job` is its first message.
function startWorker(job, onMessage, transfer) {
  let worker = null;
  const handle = {
    postMessage: (message, list) => worker.postMessage(message, list || []),
    terminate: () => { if (worker) worker.terminate(); handle.ended = true; },
    ended: false,
  };
  assets.then(async (a) => {
    if (handle.ended) return;
    worker = new Worker(a.worker);
    worker.onmessage = (event) => onMessage(event.data, handle);
    worker.onerror = (event) => onMessage({type: 'crash', text: event.message || 'the worker failed'}, handle);
    job.script = a.script;
    job.wasm = await a.wasm.arrayBuffer();
    worker.postMessage(job, [...(transfer || []), job.wasm]);
  }, (error) => onMessage({type: 'crash', text: String(error.message || error)}, handle));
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

// ---- Playing a tape ----

const player = {
  context: null,
  buffer: null,       // the signal as an AudioBuffer at the context's rate
  source: null,       // the node that plays it
  started: 0,         // the context's time when it started
  wakeLock: null,
  wavUrl: null,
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

function stopPlaying() {
  if (player.source) {
    player.source.onended = null;
    try { player.source.stop(); } catch (e) { /* not started */ }
    player.source.disconnect();
    player.source = null;
  }
  releaseWakeLock();
  $('play').disabled = !player.buffer;
  $('stop').disabled = true;
  $('play-progress').value = 0;
  $('time-left').textContent = player.buffer ? minutes(player.buffer.duration) : '-';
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
  if (document.visibilityState === 'visible' && player.source && !player.wakeLock) keepScreenOn();
});

function showPlayProgress() {
  if (!player.source) return;
  const elapsed = player.context.currentTime - player.started;
  const duration = player.buffer.duration;
  $('play-progress').value = Math.min(1, elapsed / duration);
  $('time-left').textContent = minutes(duration - elapsed);
  requestAnimationFrame(showPlayProgress);
}

$('play').addEventListener('click', async () => {
  if (!player.buffer) return;
  stopPlaying();
  const context = playbackContext();
  await context.resume();
  const source = context.createBufferSource();
  source.buffer = player.buffer;
  source.connect(context.destination);
  source.onended = () => stopPlaying();
  player.source = source;
  player.started = context.currentTime;
  source.start();
  $('play').disabled = true;
  $('stop').disabled = false;
  keepScreenOn();
  requestAnimationFrame(showPlayProgress);
});

$('stop').addEventListener('click', stopPlaying);

$('tape-file').addEventListener('change', async () => {
  const file = $('tape-file').files[0];
  if (!file) return;
  stopPlaying();
  player.buffer = null;
  $('play').disabled = true;
  $('tape-wav').hidden = true;
  $('tape-time').textContent = 'making the signal...';
  const context = playbackContext();
  const rate = context.sampleRate;
  const tape = await file.arrayBuffer();
  startWorker({type: 'render', tape, name: file.name, rate}, (message, worker) => {
    worker.terminate();
    if (message.type !== 'rendered') {
      $('tape-time').textContent = 'the signal could not be made: ' +
        (message.lines || [message.text]).join(' ');
      return;
    }
    // The WAV file's samples are its last bytes.
    const offset = message.wav.length - 2 * message.frames;
    const samples = offset % 2 === 0 ? new Int16Array(message.wav.buffer, offset, message.frames)
      : new Int16Array(message.wav.slice(offset).buffer);
    const buffer = context.createBuffer(1, Math.max(1, samples.length), rate);
    const channel = buffer.getChannelData(0);
    for (let i = 0; i < samples.length; ++i) channel[i] = samples[i] / 32768;
    player.buffer = buffer;
    const name = baseName(file.name) + '.wav';
    if (player.wavUrl) URL.revokeObjectURL(player.wavUrl);
    player.wavUrl = URL.createObjectURL(new Blob([message.wav], {type: 'audio/wav'}));
    const link = $('tape-wav');
    link.href = player.wavUrl;
    link.download = name;
    link.textContent = 'Download it as ' + name + ' (16-bit mono, ' + rate + ' Hz)';
    link.hidden = false;
    $('tape-time').textContent = minutes(buffer.duration) + ' (' + file.size + ' bytes)';
    $('time-left').textContent = minutes(buffer.duration);
    $('play').disabled = false;
  }, [tape]);
});

// ---- Reading a recording ----

const reading = {
  worker: null,
  urls: [],
  envelope: null,
  programs: [],   // {start, end} in seconds of the recording
  doubts: [],     // seconds
  memory: 0,      // bytes of the worker's WebAssembly memory at the end
  started: 0,     // when the file was chosen (performance.now())
  seconds: 0,     // from then to the status
};

function reportLine(stream, text) {
  const span = document.createElement('span');
  span.className = stream;
  span.textContent = text + '\n';
  $('report').appendChild(span);
}

const SVG = 'http://www.w3.org/2000/svg';
function svgElement(name, attributes) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  return element;
}

// The envelope, 1000 columns wide, mirrored about the middle; each program
// a shaded span, each doubtful place a red line.
function drawPicture() {
  const svg = $('picture');
  svg.replaceChildren();
  const envelope = reading.envelope;
  if (!envelope || envelope.values.length === 0) return;
  const values = envelope.values;
  const duration = values.length * envelope.step;
  const width = 1000;
  const x = (seconds) => Math.max(0, Math.min(width, seconds / duration * width));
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
  reading.programs.forEach((p, i) => {
    const rect = svgElement('rect', {class: 'program', x: x(p.start), y: 1, height: 98,
                                     width: Math.max(1, x(p.end) - x(p.start))});
    rect.appendChild(svgElement('title', {})).textContent = 'program ' + (i + 1);
    svg.appendChild(rect);
    svg.appendChild(svgElement('text', {x: x(p.start) + 2, y: 10})).textContent = String(i + 1);
  });
  for (const t of reading.doubts) {
    const line = svgElement('line', {class: 'doubt', x1: x(t), x2: x(t), y1: 0, y2: 100});
    line.appendChild(svgElement('title', {})).textContent = 'doubtful at ' + minutes(t);
    svg.appendChild(line);
  }
  $('picture-length').textContent = 'length ' + minutes(duration);
}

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
  $('decode-state').textContent = 'read in ' + reading.seconds.toFixed(1) + ' s';
  const element = $('status');
  element.textContent = STATUS_TEXT[status] || STATUS_TEXT[1];
  element.dataset.status = String(status);
  drawPicture();
}

// The browser decodes what the decoder's own readers do not (MP3, AAC):
// all of the file at once, at 44.1 kHz.
async function browserDecode(file, worker) {
  $('decode-state').textContent = 'the browser decodes the file...';
  try {
    let audio = await new OfflineAudioContext(1, 1, 44100).decodeAudioData(await file.arrayBuffer());
    const channels = [];
    for (let c = 0; c < audio.numberOfChannels; ++c) {
      const floats = audio.getChannelData(c);
      const samples = new Int16Array(floats.length);
      for (let i = 0; i < floats.length; ++i)
        samples[i] = Math.max(-32768, Math.min(32767, Math.round(floats[i] * 32767)));
      channels.push(samples);
    }
    const rate = audio.sampleRate;
    audio = null;  // its memory may go before the decoding starts
    $('decode-state').textContent = 'reading the tape signal...';
    worker.postMessage({type: 'samples', channels, rate}, channels.map((c) => c.buffer));
  } catch (e) {
    worker.postMessage({type: 'undecodable'});
  }
}

function readRecording(file) {
  reading.started = performance.now();
  if (reading.worker) reading.worker.terminate();
  for (const url of reading.urls) URL.revokeObjectURL(url);
  reading.urls = [];
  reading.envelope = null;
  reading.programs = [];
  reading.doubts = [];
  $('report').replaceChildren();
  $('tapes').replaceChildren();
  $('picture').replaceChildren();
  $('picture-length').textContent = '';
  const status = $('status');
  status.textContent = '';
  delete status.dataset.status;
  $('decode-progress').value = 0;
  $('decode-state').textContent = 'reading ' + file.name + '...';
  reading.worker = startWorker({type: 'decode', file, name: file.name}, (message, worker) => {
    if (worker !== reading.worker) return;
    switch (message.type) {
      case 'line': reportLine(message.stream, message.text); break;
      case 'progress':
        // A stereo or off-speed recording is read again from its start after
        // its first seconds: the bar waits until the second pass passes it.
        $('decode-progress').value = Math.max($('decode-progress').value, message.fraction);
        break;
      case 'browser-decode': browserDecode(file, worker); break;
      case 'envelope': reading.envelope = message; break;
      case 'headerless': reading.doubts.push(message.at); break;
      case 'tape': {
        reading.programs.push({start: message.start, end: message.end});
        reading.doubts.push(...message.places);
        const url = URL.createObjectURL(new Blob([message.bytes], {type: 'application/octet-stream'}));
        reading.urls.push(url);
        const item = document.createElement('li');
        const link = document.createElement('a');
        link.className = 'tape';
        link.href = url;
        link.download = message.name;
        link.textContent = message.name;
        item.append(link, ' (' + message.bytes.length + ' bytes)');
        $('tapes').appendChild(item);
        break;
      }
      case 'done':
        reading.memory = message.memory;
        finishReading(message.status);
        break;
      case 'crash':
        reportLine('err', 'Error: ' + message.text);
        finishReading(1);
        break;
    }
  });
}

$('recording-file').addEventListener('change', () => {
  const file = $('recording-file').files[0];
  if (file) readRecording(file);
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
  const file = event.dataTransfer.files[0];
  if (file) readRecording(file);
});
