// The page's Web Worker: it runs the WebAssembly module (tape.js, built from
// web/glue.cpp), so that a long decoding never holds up the page. One worker
// does one job and is then ended by the page, which gives its memory back.
//
// The first message from the page is the job, with `script`, the URL of
// tape.js, and `wasm`, the module's bytes, that the page loaded:
//   {type: 'render', tape: ArrayBuffer, name, rate, lead}
//       -> {type: 'rendered', wav: Uint8Array, samples: Float32Array}: the WAV
//          file of `tape2voc --rate RATE --lead LEAD` and its samples
//   {type: 'decode', files: [File]}: the recordings of one side (its takes)
//       -> {type: 'line', stream: 'out'|'err', text}: each line as the command line prints it,
//          {type: 'progress', fraction},
//          {type: 'tape', number, name, bytes: Uint8Array, start, end, places, complete,
//           endsEarly, why, cutAt} for each program, in order (times in seconds of the
//           recording),
//          {type: 'headerless', at}: tape signal without a tape header begins there,
//          {type: 'envelope', step, values: Float32Array},
//          {type: 'reports', json, labels}: what voc2tape's --json and --labels write,
//          {type: 'takes', used, unused}: which takes were read (see decodeTakes),
//          {type: 'done', status, memory} (the bytes of the module's memory)
//   {type: 'live', rate, channels, name}: reading live (the page's Record), with the
//       live module (tape-live.js) as `script`; the page's next messages are
//       {type: 'samples', data: Float32Array} (frames of `channels` floats side by side, at
//       `rate` frames a second) as the sound comes, then {type: 'stop'}
//       -> the messages of 'decode', each tape as soon as its program ends (no envelope),
//          and before 'done' {type: 'recording', flac: Blob}: the recording as a FLAC file
//   {type: 'clip', file: File, from, seconds}: a stretch of a recording to listen to
//       -> {type: 'clip', samples: Float32Array, rate}
// Any job may end with {type: 'failed', lines}: whatever went wrong, said
// in words (the module's messages, or what stopped it).
'use strict';

const WORK = '/work';

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

let wasmBinary = null;
let failed = false;

// The job's end on a failure: the page hears of it once.
function fail(lines) {
  if (failed) return;
  failed = true;
  post({type: 'failed', lines});
}

function describe(error) {
  const text = String((error && error.message) || error);
  if (/memory|alloc|enlarge/i.test(text))
    return 'the decoder stopped (' + text + '): the device may not have the memory for it';
  if (error instanceof WebAssembly.RuntimeError) return 'the decoder stopped: ' + text;
  return text;
}

self.addEventListener('unhandledrejection', (event) => fail([describe(event.reason)]));
self.addEventListener('error', (event) => fail([describe(event.error || event.message)]));

// Where the browser lets WebAssembly wait for a promise (JavaScript Promise
// Integration), a decoding reads the recording with the File's own
// asynchronous reads, the next slice on its way while the module works on
// the one before (asyncFileSource); elsewhere it reads with FileReaderSync.
const canSuspend = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';

// The module; with `suspendReads` its reads of the recording (js_read_file,
// web/glue.cpp) may wait for a promise, and `module.promising(name)` is the
// export `name` as a function that returns a promise of its result.
function loadModule(print, suspendReads = false) {
  let instanceExports = null;
  const options = {
    wasmBinary,
    print: (text) => print('out', text),
    printErr: (text) => print('err', text),
    onAbort: (what) => fail(['the decoder stopped: ' + what]),
    // Nothing is ever asked: an empty standard input.
    stdin: () => null,
  };
  if (suspendReads) {
    options.instantiateWasm = (imports, receive) => {
      for (const space of Object.values(imports)) {
        if (typeof space.js_read_file === 'function') space.js_read_file = new WebAssembly.Suspending(space.js_read_file);
      }
      WebAssembly.instantiate(wasmBinary, imports).then(({instance, module}) => {
        instanceExports = instance.exports;
        receive(instance, module);
      }, (error) => fail([describe(error)]));
      return {};
    };
  }
  return createTapeModule(options).then((module) => {
    module.FS.mkdir(WORK);
    module.FS.chdir(WORK);
    module.suspends = suspendReads;
    module.promising = (name) => WebAssembly.promising(instanceExports[name]);
    return module;
  });
}

// `text` as a C string in the module's memory (freed by the caller).
function cString(module, text) {
  const bytes = new TextEncoder().encode(text);
  const at = module._malloc(bytes.length + 1);
  module.HEAPU8.set(bytes, at);
  module.HEAPU8[at + bytes.length] = 0;
  return at;
}

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// ---- what the module calls (web/glue.cpp) ----

// The recording, read in slices of a mebibyte as the decoder asks for it;
// `progress` (if any) turns the part of it read into the part of the job done.
function fileSource(module, file, progress) {
  const reader = new FileReaderSync();
  const SLICE = 1 << 20;
  let sliceStart = 0;
  let slice = new Uint8Array(0);
  let lastProgress = 0;
  return {
    size: () => file.size,
    read(offset, to, n) {
      let done = 0;
      while (done < n && offset + done < file.size) {
        const at = offset + done;
        if (at < sliceStart || at >= sliceStart + slice.length) {
          sliceStart = at;
          try {
            slice = new Uint8Array(reader.readAsArrayBuffer(file.slice(at, at + SLICE)));
          } catch (e) {
            return done > 0 ? done : -1;
          }
          if (slice.length === 0) break;
        }
        const from = at - sliceStart;
        const count = Math.min(n - done, slice.length - from);
        module.HEAPU8.set(slice.subarray(from, from + count), to + done);
        done += count;
      }
      const now = Date.now();
      if (progress && now - lastProgress > 100) {
        lastProgress = now;
        post({type: 'progress', fraction: progress(file.size ? (offset + done) / file.size : 1)});
      }
      return done;
    },
  };
}

// The reader of a File for asyncFileSource, a worker of its own: asked for
// the bytes from `start` on, it answers with them (an ArrayBuffer handed
// over, not copied), reading while the decoding worker decodes.
function fileReaderWorker() {
  let file = null;
  self.onmessage = (event) => {
    if (event.data.file) {
      file = event.data.file;
      return;
    }
    const {start, end} = event.data;
    file.slice(start, end).arrayBuffer().then(
      (bytes) => self.postMessage({start, bytes}, [bytes]),
      (error) => self.postMessage({start, error: String((error && error.message) || error)}));
  };
}

// The same, read with the File's asynchronous reads, each read a promise of
// what fileSource's read returns: the recording in aligned slices of 4 MiB,
// the two after the slice being read already asked for from a reader of
// their own (fileReaderWorker), so that the file is read while the module
// decodes. `close()` ends the reader.
function asyncFileSource(module, file, progress) {
  const SLICE = 4 << 20;
  const AHEAD = 2;
  const reader = new Worker(URL.createObjectURL(
    new Blob(['(' + fileReaderWorker.toString() + ')();'], {type: 'text/javascript'})));
  reader.postMessage({file});
  const waiting = new Map();  // slice start -> {promise, resolve, reject}
  reader.onmessage = (event) => {
    const {start, bytes, error} = event.data;
    const wait = waiting.get(start);
    if (!wait) return;
    if (error !== undefined) wait.reject(new Error(error));
    else wait.resolve(new Uint8Array(bytes));
  };
  reader.onerror = (event) => {
    event.preventDefault();
    for (const wait of waiting.values()) wait.reject(new Error(event.message || 'the reader failed'));
  };
  const ask = (start) => {
    if (start >= file.size) return null;
    if (!waiting.has(start)) {
      const wait = {};
      wait.promise = new Promise((resolve, reject) => { wait.resolve = resolve; wait.reject = reject; });
      // (A failed slice ahead that is never read is no failure.)
      wait.promise.catch(() => {});
      waiting.set(start, wait);
      reader.postMessage({start, end: Math.min(file.size, start + SLICE)});
    }
    return waiting.get(start).promise;
  };
  let sliceStart = 0;
  let slice = new Uint8Array(0);
  let lastProgress = 0;
  return {
    size: () => file.size,
    close: () => reader.terminate(),
    async read(offset, to, n) {
      let done = 0;
      while (done < n && offset + done < file.size) {
        const at = offset + done;
        if (at < sliceStart || at >= sliceStart + slice.length) {
          const start = at - at % SLICE;
          try {
            slice = await ask(start);
          } catch (e) {
            return done > 0 ? done : -1;
          }
          sliceStart = start;
          // Only the slices after this one stay asked for.
          for (const key of waiting.keys()) if (key <= start || key > start + AHEAD * SLICE) waiting.delete(key);
          for (let k = 1; k <= AHEAD; ++k) ask(start + k * SLICE);
          if (slice.length === 0 || at >= sliceStart + slice.length) break;
        }
        const from = at - sliceStart;
        const count = Math.min(n - done, slice.length - from);
        // (The module's memory may have grown while the read waited.)
        module.HEAPU8.set(slice.subarray(from, from + count), to + done);
        done += count;
      }
      const now = Date.now();
      if (progress && now - lastProgress > 100) {
        lastProgress = now;
        post({type: 'progress', fraction: progress(file.size ? (offset + done) / file.size : 1)});
      }
      return done;
    },
  };
}

// Text as the command line prints it, posted line by line per stream.
function lineSplitter() {
  const pending = {out: '', err: ''};
  const streams = {1: 'out', 2: 'err'};
  return {
    text(stream, text) {
      const name = streams[stream] || stream;
      const lines = (pending[name] + text).split('\n');
      pending[name] = lines.pop();
      for (const line of lines) post({type: 'line', stream: name, text: line});
    },
    flush() {
      for (const name of ['out', 'err']) {
        if (pending[name]) post({type: 'line', stream: name, text: pending[name]});
        pending[name] = '';
      }
    },
  };
}

// ---- the jobs ----

// What the module tells of a decoding, passed on to the page.
function listen(module, lines) {
  self.tapeText = (stream, text) => lines.text(stream, text);
  self.tapeProgram = (number, tapeName, bytes, size, start, end, places, count, flags, why, cutAt) => {
    const data = module.HEAPU8.slice(bytes, bytes + size);
    const times = Array.from(module.HEAPF64.subarray(places >> 3, (places >> 3) + count));
    post({type: 'tape', number, name: tapeName, bytes: data, start, end, places: times,
          complete: (flags & 1) !== 0, endsEarly: (flags & 2) !== 0, why, cutAt}, [data.buffer]);
  };
  self.tapeHeaderless = (at) => post({type: 'headerless', at});
  self.tapeEnvelope = (values, count, step) => {
    const data = module.HEAPF32.slice(values >> 2, (values >> 2) + count);
    post({type: 'envelope', step, values: data}, [data.buffer]);
  };
  self.tapeReports = (json, labels) => post({type: 'reports', json, labels});
  self.tapeFramesRead = () => {};
}

// Runs the module's decoding `name` with the C strings `args` on `files`
// (self.tapeFiles), read asynchronously where the module can wait for its
// reads; `progressOf(k)` turns the part of file k read into the part of the
// job done. Returns its status.
async function runDecoding(module, name, args, files, progressOf) {
  if (module.suspends) {
    self.tapeFiles = files.map((f, k) => {
      try {
        return asyncFileSource(module, f, progressOf(k));
      } catch (error) {
        // (No worker to be had here: the reads of FileReaderSync, as promises.)
        const sync = fileSource(module, f, progressOf(k));
        return {size: sync.size, close: () => {}, read: async (...a) => sync.read(...a)};
      }
    });
    const pointers = args.map((a) => cString(module, a));
    try {
      return await module.promising(name)(...pointers);
    } finally {
      for (const source of self.tapeFiles) source.close();
      for (const at of pointers) module._free(at);
    }
  }
  self.tapeFiles = files.map((f, k) => fileSource(module, f, progressOf(k)));
  return module.ccall(name, 'number', args.map(() => 'string'), args);
}

async function decode(file) {
  const lines = lineSplitter();
  const module = await loadModule((stream, text) => lines.text(stream, text + '\n'), canSuspend);
  listen(module, lines);
  const status = await runDecoding(module, 'web_decode', [file.name, baseName(file.name) + '.CAS'], [file],
                                   () => (f) => f);
  lines.flush();
  post({type: 'done', status, memory: module.HEAPU8.length});
}

// Several recordings of one side, fused into one tape per program through
// the decoding core's takes (web_decode_takes), as voc2tape --take fuses
// them: take k is self.tapeFiles[k], read twice from its start. A module
// built without the core's takes reads the first take on its own, and the
// page says which were not used.
async function decodeTakes(files) {
  const lines = lineSplitter();
  const module = await loadModule((stream, text) => lines.text(stream, text + '\n'), canSuspend);
  if (!module._web_decode_takes) {
    post({type: 'takes', used: [files[0].name], unused: files.slice(1).map((f) => f.name)});
    await decode(files[0]);
    return;
  }
  post({type: 'takes', used: files.map((f) => f.name), unused: []});
  listen(module, lines);
  const status = await runDecoding(module, 'web_decode_takes',
                                   [files.map((f) => f.name).join('\n'), baseName(files[0].name) + '.CAS'], files,
                                   (k) => (part) => (k + part) / files.length);
  lines.flush();
  post({type: 'done', status, memory: module.HEAPU8.length});
}

// `tape2voc --rate RATE --lead LEAD TAPE NAME.wav`: the WAV file, and its
// samples (its last bytes) as floats for the page's AudioBuffer.
async function render(tape, name, rate, lead) {
  const lines = [];
  const module = await loadModule((stream, text) => lines.push(text));
  const wavName = baseName(name) + '.wav';
  module.FS.writeFile(WORK + '/' + name, new Uint8Array(tape));
  const status = module.ccall('web_render', 'number', ['string', 'string', 'number', 'string'],
                              [name, wavName, rate, String(lead)]);
  const frames = status === 0 ? module.ccall('web_sound_frames', 'number', ['string'], [wavName]) : -1;
  if (frames < 0) {
    fail(lines.length ? lines : ['tape2voc ended with status ' + status]);
    return;
  }
  const wav = module.FS.readFile(WORK + '/' + wavName);
  module.FS.unlink(WORK + '/' + wavName);
  const offset = wav.length - 2 * frames;
  const view = new DataView(wav.buffer, wav.byteOffset + offset, 2 * frames);
  const samples = new Float32Array(frames);
  for (let i = 0; i < frames; ++i) samples[i] = view.getInt16(2 * i, true) / 32768;
  post({type: 'rendered', wav, samples}, [wav.buffer, samples.buffer]);
}

async function clip(file, from, seconds) {
  const lines = [];
  const module = await loadModule((stream, text) => lines.push(text));
  self.tapeFiles = [fileSource(module, file, null)];
  self.tapeText = (stream, text) => lines.push(text);
  let result = null;
  self.tapeClip = (samples, frames, rate) => {
    result = {samples: module.HEAPF32.slice(samples >> 2, (samples >> 2) + frames), rate};
  };
  const status = module.ccall('web_clip', 'number', ['string', 'number', 'number'], [file.name, from, seconds]);
  if (status !== 0 || !result) {
    fail(lines.length ? lines : ['the recording could not be read']);
    return;
  }
  post({type: 'clip', samples: result.samples, rate: result.rate}, [result.samples.buffer]);
}

// Reading live: each block of samples pushed into the live module as it
// comes (the module tells of each program as it ends), Stop as the end of
// the recording. Blocks that come while the module loads wait for it.
const liveQueue = [];
let liveModule = null;
let liveBuffer = 0, liveRoom = 0;  // the module's memory for one block

function liveMessage(message) {
  const module = liveModule;
  if (!module) {
    liveQueue.push(message);
    return;
  }
  if (message.type === 'samples') {
    const data = message.data;
    if (data.length > liveRoom) {
      if (liveBuffer) module._free(liveBuffer);
      liveRoom = data.length;
      liveBuffer = module._malloc(4 * liveRoom);
    }
    module.HEAPF32.set(data, liveBuffer >> 2);
    module._web_live_push(liveBuffer, data.length / self.liveChannels);
  } else if (message.type === 'stop') {
    module._web_live_finish();
  }
}

function moduleString(module, text) {
  const size = module.lengthBytesUTF8(text) + 1;
  const at = module._malloc(size);
  module.stringToUTF8(text, at, size);
  return at;
}

async function live(job) {
  const lines = lineSplitter();
  const module = await loadModule((stream, text) => lines.text(stream, text + '\n'));
  listen(module, lines);
  self.tapeLiveDone = (status) => {
    lines.flush();
    post({type: 'done', status, memory: module.HEAPU8.length});
  };
  self.liveChannels = job.channels;
  // The recording as a FLAC file, in pieces at the end.
  let flac = [];
  self.tapeLiveFlac = (bytes, size, more) => {
    if (size > 0) flac.push(module.HEAPU8.slice(bytes, bytes + size));
    if (more) return;
    if (flac.length) post({type: 'recording', flac: new Blob(flac, {type: 'audio/flac'})});
    flac = [];
  };
  // (The module's live functions return nothing: they switch stacks.)
  const name = moduleString(module, job.name), tape = moduleString(module, baseName(job.name) + '.CAS');
  module._web_live_start(job.rate, job.channels, name, tape);
  liveModule = module;
  while (liveQueue.length) liveMessage(liveQueue.shift());
}

let jobTaken = false;

self.onmessage = (event) => {
  if (jobTaken) {
    try {
      liveMessage(event.data);
    } catch (error) {
      fail([describe(error)]);
    }
    return;
  }
  jobTaken = true;
  const job = event.data;
  let run;
  try {
    importScripts(job.script);
    wasmBinary = job.wasm;
    if (job.type === 'decode') run = job.files.length > 1 ? decodeTakes(job.files) : decode(job.files[0]);
    else if (job.type === 'render') run = render(job.tape, job.name, job.rate, job.lead);
    else if (job.type === 'clip') run = clip(job.file, job.from, job.seconds);
    else if (job.type === 'live') run = live(job);
    else throw new Error('no such job: ' + job.type);
  } catch (error) {
    fail([describe(error)]);
    return;
  }
  run.catch((error) => fail([describe(error)]));
};
