// The page's Web Worker: it runs the WebAssembly module (tape.js), so that
// a long decoding never holds up the page. One worker does one job and is
// then ended by the page, which gives its memory back.
//
// Messages from the page:
//   {type: 'render', tape: ArrayBuffer, name, rate}
//       -> {type: 'rendered', samples: Int16Array, wav: Uint8Array} or {type: 'failed', lines}
//   {type: 'decode', file: File, name}
//       -> {type: 'line', stream: 'out'|'err', text} as the command line prints them,
//          {type: 'progress', done, total} (bytes of the recording read),
//          {type: 'browser-decode'} when the decoder's own readers do not read the file
//              (the page then sends {type: 'samples', channels: [Int16Array], rate}
//               or {type: 'undecodable'}),
//          {type: 'envelope', step, values: Float32Array},
//          {type: 'tape', name, bytes: Uint8Array} for each program, in order,
//          {type: 'done', status}
'use strict';
importScripts('tape.js');

const WORK = '/work';
let module = null;
let printTo = () => {};

function loadModule() {
  return createTapeModule({
    print: (text) => printTo('out', text),
    printErr: (text) => printTo('err', text),
    // Nothing is ever asked: an empty standard input.
    stdin: () => null,
  }).then((m) => {
    module = m;
    m.FS.mkdir(WORK);
    m.FS.chdir(WORK);
  });
}

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

// The recording is read from the user's File in slices, as the decoder asks
// for its bytes; the reads are counted for the progress bar.
function mountRecording(file) {
  const FS = module.FS;
  FS.mkdir('/in');
  FS.mount(module.WORKERFS, {files: [file]}, '/in');
  const ops = module.WORKERFS.stream_ops;
  const read = ops.read;
  let last = 0;
  ops.read = function (stream, buffer, offset, length, position) {
    const got = read.call(this, stream, buffer, offset, length, position);
    const now = Date.now();
    if (now - last > 100) {
      last = now;
      post({type: 'progress', done: position + got, total: file.size});
    }
    return got;
  };
  FS.symlink('/in/' + file.name, WORK + '/' + file.name);
}

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// The k-th program's tape: NAME.CAS, NAME-2.CAS, NAME-3.CAS, ...
function tapeName(first, k) {
  return k === 1 ? first : baseName(first) + '-' + k + '.CAS';
}

let pendingSamples = null;

function decode(file, name) {
  printTo = (stream, text) => post({type: 'line', stream, text});
  mountRecording(file);
  if (!module.ccall('web_readable', 'number', ['string'], [name])) {
    post({type: 'browser-decode'});
    pendingSamples = (message) => {
      if (message.type === 'samples') {
        module.FS.unlink(WORK + '/' + name);
        writeRecording(name, message.channels, message.rate);
      }
      finishDecode(name);
    };
    return;
  }
  finishDecode(name);
}

// The samples that the browser decoded, as a 16-bit WAV file under the
// recording's own name, so that the messages name it as the user does.
function writeRecording(name, channels, rate) {
  const frames = channels[0].length;
  const count = channels.length;
  const pointer = module._malloc(frames * count * 2);
  const heap = new Int16Array(module.HEAP16.buffer, pointer, frames * count);
  for (let c = 0; c < count; ++c) {
    const samples = channels[c];
    for (let i = 0; i < frames; ++i) heap[i * count + c] = samples[i];
  }
  module.ccall('web_write_recording', 'number', ['string', 'number', 'number', 'number', 'number'],
               [name, pointer, frames, count, rate]);
  module._free(pointer);
}

function finishDecode(name) {
  const first = baseName(name) + '.CAS';
  const status = module.ccall('web_decode', 'number', ['string', 'string'], [name, first]);
  const step = 0.05;
  const count = module.ccall('web_envelope', 'number', ['string', 'number'], [name, step]);
  const pointer = module.ccall('web_envelope_values', 'number', [], []);
  const values = new Float32Array(module.HEAPF32.buffer, pointer, count).slice();
  post({type: 'envelope', step, values}, [values.buffer]);
  for (let k = 1; ; ++k) {
    const tape = tapeName(first, k);
    if (!module.FS.analyzePath(WORK + '/' + tape).exists) break;
    const bytes = module.FS.readFile(WORK + '/' + tape);
    post({type: 'tape', name: tape, bytes}, [bytes.buffer]);
  }
  post({type: 'done', status});
}

function render(tape, name, rate) {
  const lines = [];
  printTo = (stream, text) => lines.push(text);
  const base = baseName(name);
  const tapePath = WORK + '/' + base + '.CAS';
  module.FS.writeFile(tapePath, new Uint8Array(tape));
  const wavPath = WORK + '/' + base + '.wav';
  const length = module.ccall('web_render', 'number', ['string', 'string', 'number'],
                              [tapePath, wavPath, rate]);
  if (length < 0) {
    post({type: 'failed', lines});
    return;
  }
  const pointer = module.ccall('web_signal', 'number', [], []);
  const samples = new Int16Array(module.HEAP16.buffer, pointer, length).slice();
  const wav = module.FS.readFile(wavPath);
  post({type: 'rendered', samples, wav}, [samples.buffer, wav.buffer]);
}

self.onmessage = (event) => {
  const message = event.data;
  if (pendingSamples) {
    const then = pendingSamples;
    pendingSamples = null;
    then(message);
    return;
  }
  loadModule().then(() => {
    if (message.type === 'decode') decode(message.file, message.name);
    else if (message.type === 'render') render(message.tape, message.name, message.rate);
  }).catch((error) => {
    post({type: 'line', stream: 'err', text: 'Error: ' + error});
    post({type: 'done', status: 1});
  });
};
