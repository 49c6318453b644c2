// The page's Web Worker: it runs the WebAssembly module (tape.js, built from
// web/glue.cpp), so that a long decoding never holds up the page. One worker
// does one job and is then ended by the page, which gives its memory back.
//
// Messages from the page, the first of which is the job (with `script`,
// the URL of tape.js, and `wasm`, the module's bytes, that the page loaded):
//   {type: 'render', tape: ArrayBuffer, name, rate}
//       -> {type: 'rendered', wav: Uint8Array, frames} or {type: 'failed', lines}
//   {type: 'decode', file: File, name}
//       -> {type: 'line', stream: 'out'|'err', text}: each line as the command line prints it,
//          {type: 'progress', fraction},
//          {type: 'browser-decode'} when the decoder's own readers do not read the file
//              (the page then sends {type: 'samples', channels: [Int16Array], rate}
//               or {type: 'undecodable'}),
//          {type: 'tape', number, name, bytes: Uint8Array, start, end, places} for each
//              program, in order (times in seconds of the recording),
//          {type: 'headerless', at}: tape signal without a tape header begins there,
//          {type: 'envelope', step, values: Float32Array},
//          {type: 'done', status, memory} (the bytes of the module's memory)
'use strict';

const WORK = '/work';
const NOT_READ_HERE = 3;

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

let wasmBinary = null;

function loadModule(print) {
  return createTapeModule({
    wasmBinary,
    print: (text) => print('out', text),
    printErr: (text) => print('err', text),
    // Nothing is ever asked: an empty standard input.
    stdin: () => null,
  }).then((module) => {
    module.FS.mkdir(WORK);
    module.FS.chdir(WORK);
    return module;
  });
}

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// ---- what the module calls (web/glue.cpp) ----

// The recording, read in slices of a mebibyte as the decoder asks for it.
function fileSource(module, file) {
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
      if (now - lastProgress > 100) {
        lastProgress = now;
        post({type: 'progress', fraction: file.size ? (offset + done) / file.size : 1});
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

function decode(file, name, next) {
  const lines = lineSplitter();
  loadModule((stream, text) => lines.text(stream, text + '\n')).then((module) => {
    let duration = 0;  // of samples that the browser decoded
    let lastProgress = 0;
    self.tapeFile = fileSource(module, file);
    self.tapeText = (stream, text) => lines.text(stream, text);
    self.tapeProgram = (number, tapeName, bytes, size, start, end, places, count) => {
      const data = module.HEAPU8.slice(bytes, bytes + size);
      const times = Array.from(module.HEAPF64.subarray(places >> 3, (places >> 3) + count));
      post({type: 'tape', number, name: tapeName, bytes: data, start, end, places: times}, [data.buffer]);
    };
    self.tapeHeaderless = (at) => post({type: 'headerless', at});
    self.tapeEnvelope = (values, count, step) => {
      const data = module.HEAPF32.slice(values >> 2, (values >> 2) + count);
      post({type: 'envelope', step, values: data}, [data.buffer]);
    };
    self.tapeFramesRead = (seconds) => {
      const now = Date.now();
      if (duration > 0 && now - lastProgress > 100) {
        lastProgress = now;
        post({type: 'progress', fraction: Math.min(1, seconds / duration)});
      }
    };
    const tape = baseName(name) + '.CAS';
    const run = (frames, channels, rate, lastTry) => {
      const status = module.ccall('web_decode', 'number',
                                  ['string', 'string', 'number', 'number', 'number', 'number'],
                                  [name, tape, frames, channels, rate, lastTry]);
      if (status === NOT_READ_HERE) return false;
      lines.flush();
      post({type: 'done', status, memory: module.HEAPU8.length});
      return true;
    };
    if (run(0, 0, 0, 0)) return;
    post({type: 'browser-decode'});
    next((message) => {
      if (message.type !== 'samples') {
        run(0, 0, 0, 1);
        return;
      }
      // The browser's samples, interleaved into the decoder's buffers as it
      // reads them.
      const channels = message.channels;
      const frames = channels[0].length;
      duration = frames / message.rate;
      self.tapeSamples = {
        read(frame, to, count) {
          const heap = module.HEAP16;
          const base = to >> 1;
          channels.forEach((samples, c) => {
            for (let i = 0; i < count; ++i) heap[base + i * channels.length + c] = samples[frame + i];
          });
        },
      };
      run(frames, channels.length, message.rate, 1);
    });
  });
}

// `tape2voc --rate RATE TAPE NAME.wav`: the WAV file, and the number of its
// samples, which are its last bytes.
function render(tape, name, rate) {
  const lines = [];
  loadModule((stream, text) => lines.push(text)).then((module) => {
    const base = baseName(name);
    module.FS.writeFile(WORK + '/' + name, new Uint8Array(tape));
    const wavName = base + '.wav';
    const status = module.ccall('web_render', 'number', ['string', 'string', 'number'], [name, wavName, rate]);
    const frames = status === 0 ? module.ccall('web_sound_frames', 'number', ['string'], [wavName]) : -1;
    if (frames < 0) {
      post({type: 'failed', lines});
      return;
    }
    const wav = module.FS.readFile(WORK + '/' + wavName);
    post({type: 'rendered', wav, frames}, [wav.buffer]);
  });
}

let waiting = null;  // what the next message goes to, while a job waits for one

self.onmessage = (event) => {
  const message = event.data;
  if (waiting) {
    const then = waiting;
    waiting = null;
    then(message);
    return;
  }
  importScripts(message.script);
  wasmBinary = message.wasm;
  if (message.type === 'decode') {
    decode(message.file, message.name, (then) => { waiting = then; });
  } else if (message.type === 'render') {
    render(message.tape, message.name, message.rate);
  }
};
