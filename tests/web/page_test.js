#!/usr/bin/env node
// Drives the web page in headless Chromium as a user would, and checks it
// against the command line:
// - a tape in: its WAV file (at the AudioContext's rate, the signal that
//   Play plays) is tape2voc --rate's, byte for byte, and voc2tape decodes it
//   to the tape; Play and Stop work; a recording given as the tape is refused;
// - recordings in (WAV, FLAC, Ogg Vorbis and Opus made by sox and ffmpeg from
//   tape2voc's signal, stereo, two programs on one side, a dropout, a
//   program cut in the middle): the page gives the tapes, the status and the
//   report lines that voc2tape gives for the same file, and its picture
//   marks every program and doubtful place; MP3 and M4A, which the browser
//   decodes, give the tape of the WAV they were made from;
// - a text file gives status 1 with the command line's message;
// - a recording dropped on the page is read too;
// - the page answers clicks while it decodes a long recording;
// - with its server gone, the page still works;
// - no request leaves 127.0.0.1.
// A screenshot of the page is kept in the work folder.
//
//   node page_test.js --page DIR --tape2voc PATH --voc2tape PATH --work DIR
//                     [--chromium PATH] [--bench]
//
// --bench measures instead: the decode time of a 10-minute recording, and
// the memory of the tab while it decodes a 45-minute 44.1 kHz stereo WAV
// and a 10-minute MP3.
'use strict';

const {spawn, spawnSync} = require('child_process');
const fs = require('fs');
const path = require('path');

function options() {
  const o = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--bench') o.bench = true;
    else o[argv[i].replace(/^--/, '')] = argv[++i];
  }
  for (const key of ['page', 'tape2voc', 'voc2tape', 'work'])
    if (!o[key]) throw new Error('page_test.js: --' + key + ' is missing');
  for (const key of ['tape2voc', 'voc2tape']) o[key] = path.resolve(o[key]);
  return o;
}

const opt = options();
// The work folder is made anew, but for the long recordings in its cache/.
const work = path.resolve(opt.work);
fs.mkdirSync(path.join(work, 'cache'), {recursive: true});
for (const name of fs.readdirSync(work))
  if (name !== 'cache') fs.rmSync(path.join(work, name), {recursive: true});

function loadPuppeteer() {
  for (const where of [path.join(__dirname, 'node_modules', 'puppeteer-core'), 'puppeteer-core']) {
    try { return require(where); } catch (e) { /* the next place */ }
  }
  return null;
}

function run(command, args, cwd) {
  const r = spawnSync(command, args, {cwd: cwd || work, encoding: 'latin1'});
  if (r.error) throw r.error;
  return {status: r.status, stdout: r.stdout, stderr: r.stderr};
}

function must(command, args, cwd) {
  const r = run(command, args, cwd);
  if (r.status !== 0) throw new Error(command + ' ' + args.join(' ') + ' failed: ' + r.stderr);
  return r;
}

// A tape of `n` bytes that repeats from run to run.
function tapeBytes(n, seed) {
  const bytes = Buffer.alloc(n);
  let x = seed >>> 0;
  for (let i = 0; i < n; ++i) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

const sox = (...args) => must('sox', ['-R', ...args]);
const ffmpeg = (...args) => must('ffmpeg', ['-v', 'error', '-y', ...args]);

// The recordings: each made from tape2voc's signal of a tape.
function makeRecordings() {
  fs.writeFileSync(path.join(work, 'GAME.CAS'), tapeBytes(3000, 1));
  fs.writeFileSync(path.join(work, 'OTHER.CAS'), tapeBytes(700, 2));
  must(opt.tape2voc, ['GAME.CAS', 'game_signal.wav']);
  must(opt.tape2voc, ['OTHER.CAS', 'other_signal.wav']);
  const src = 'game_signal.wav';
  // Stereo as a deck's head gives it: the right channel 6 dB lower, inverted and 0.3 ms late.
  sox(src, '-r', '44100', '-b', '16', 'left.wav', 'vol', '0.5');
  sox(src, '-r', '44100', '-b', '16', 'right.wav', 'vol', '-0.25', 'delay', '0.0003');
  sox('-M', 'left.wav', 'right.wav', 'rec_stereo.wav');
  sox(src, '-r', '48000', '-b', '16', 'rec_48k.flac', 'vol', '0.4');
  sox(src, '-r', '44100', 'rec_vorbis.ogg', 'vol', '0.5');
  ffmpeg('-i', src, '-ar', '44100', '-ac', '2', '-af', 'volume=0.5', '-c:a', 'libmp3lame', '-b:a', '192k', 'rec_phone.mp3');
  ffmpeg('-i', src, '-ar', '48000', '-ac', '1', '-af', 'volume=0.5', '-c:a', 'aac', '-b:a', '192k', 'rec_phone.m4a');
  ffmpeg('-i', src, '-ar', '48000', '-ac', '1', '-af', 'volume=0.5', '-c:a', 'libopus', '-b:a', '128k', 'rec_opus.ogg');
  // A side with two programs, hiss between them, the second doubtful at a dropout.
  sox('-n', '-r', '44100', '-b', '16', '-c', '1', 'gap.wav', 'synth', '1.5', 'whitenoise', 'vol', '0.02');
  sox(src, 'gap.wav', 'other_signal.wav', '-r', '44100', '-b', '16', 'rec_two_programs.wav', 'vol', '0.5');
  // A program cut in the middle (its header gone) after a whole one.
  sox('other_signal.wav', 'other_cut.wav', 'trim', '2.5');
  sox(src, 'gap.wav', 'other_cut.wav', '-r', '44100', '-b', '16', 'rec_cut_program.wav', 'vol', '0.5');
  // A dropout of 60 ms at -30 dB in the middle of the data: doubtful places.
  sox(src, 'before.wav', 'trim', '0', '8');
  sox(src, 'dropout.wav', 'trim', '8', '0.06', 'vol', '0.03');
  sox(src, 'after.wav', 'trim', '8.06');
  sox('before.wav', 'dropout.wav', 'after.wav', '-r', '44100', '-b', '16', 'rec_dropout.wav', 'vol', '0.5');
  fs.writeFileSync(path.join(work, 'notes.txt'), 'These are not the tapes you are looking for.\n');
  return [
    {file: 'rec_stereo.wav', made: 'sox'},
    {file: 'rec_48k.flac', made: 'sox'},
    {file: 'rec_vorbis.ogg', made: 'sox'},
    {file: 'rec_opus.ogg', made: 'ffmpeg'},
    {file: 'rec_phone.mp3', made: 'ffmpeg', like: 'game_signal.wav'},
    {file: 'rec_phone.m4a', made: 'ffmpeg', like: 'game_signal.wav'},
    {file: 'rec_two_programs.wav', made: 'sox'},
    {file: 'rec_dropout.wav', made: 'sox'},
    {file: 'rec_cut_program.wav', made: 'sox'},
    {file: 'notes.txt', made: 'hand'},
  ];
}

// What the command line makes of `file`: status, lines and tapes.
function commandLine(file) {
  const dir = fs.mkdtempSync(path.join(work, 'cli-'));
  fs.copyFileSync(path.join(work, file), path.join(dir, file));
  const first = file.replace(/\.[^.]*$/, '') + '.CAS';
  const r = run(opt.voc2tape, [file, first], dir);
  const tapes = fs.readdirSync(dir).filter((f) => f.endsWith('.CAS')).sort(byProgram)
    .map((name) => ({name, bytes: fs.readFileSync(path.join(dir, name))}));
  fs.rmSync(dir, {recursive: true});
  return {status: r.status, out: lines(r.stdout), err: lines(r.stderr), tapes};
}

function lines(text) {
  const l = text.split('\n');
  if (l[l.length - 1] === '') l.pop();
  return l;
}

// NAME.CAS, NAME-2.CAS, NAME-3.CAS, ...
function byProgram(a, b) {
  const k = (n) => { const m = /-(\d+)\.CAS$/.exec(n); return m ? Number(m[1]) : 1; };
  return k(a) - k(b);
}

// ---- the checks ----

let passed = 0, failed = 0;
function check(what, ok, detail) {
  if (ok) {
    ++passed;
    console.log('ok: ' + what);
  } else {
    ++failed;
    console.log('FAILED: ' + what + (detail ? '\n    ' + detail : ''));
  }
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function blobBytes(page, selector, index) {
  const base64 = await page.evaluate(async (selector, index) => {
    const link = document.querySelectorAll(selector)[index];
    const blob = await (await fetch(link.href)).blob();
    return await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result.split(',')[1] || '');
      reader.readAsDataURL(blob);
    });
  }, selector, index);
  return Buffer.from(base64, 'base64');
}

async function readRecording(page, file, how) {
  const input = await page.$('#recording-file');
  await page.evaluate(() => document.getElementById('status').setAttribute('data-status', 'old'));
  if (how === 'drop') {
    const bytes = fs.readFileSync(path.join(work, file)).toString('base64');
    await page.evaluate((name, base64) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([data], name));
      const zone = document.getElementById('drop-zone');
      zone.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));
      zone.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    }, file, bytes);
  } else {
    await input.uploadFile(path.join(work, file));
  }
  try {
    await page.waitForFunction(() => /^[012]$/.test(document.getElementById('status').dataset.status || ''),
                               {timeout: 120000});
  } catch (e) {
    throw new Error(file + ' gave no status; the page shows ' + JSON.stringify(await page.evaluate(() => ({
      state: document.getElementById('decode-state').textContent,
      report: document.getElementById('report').textContent,
      progress: document.getElementById('decode-progress').value,
    }))));
  }
  const result = await page.evaluate(() => ({
    status: Number(document.getElementById('status').dataset.status),
    out: [...document.querySelectorAll('#report .out')].map((e) => e.textContent.replace(/\n$/, '')),
    err: [...document.querySelectorAll('#report .err')].map((e) => e.textContent.replace(/\n$/, '')),
    names: [...document.querySelectorAll('a.tape')].map((a) => a.getAttribute('download')),
    programs: document.querySelectorAll('#picture .program').length,
    doubts: document.querySelectorAll('#picture .doubt').length,
    envelope: document.querySelectorAll('#picture .envelope').length,
  }));
  result.tapes = [];
  for (let i = 0; i < result.names.length; ++i)
    result.tapes.push({name: result.names[i], bytes: await blobBytes(page, 'a.tape', i)});
  return result;
}

async function checkTape(page) {
  const help = await page.evaluate(() => document.getElementById('help').textContent);
  check('the help text tells of the cable and the volume', /cable/.test(help) && /volume/i.test(help));
  // A recording chosen as the tape: tape2voc's refusal is shown, and nothing plays.
  await (await page.$('#tape-file')).uploadFile(path.join(work, 'rec_stereo.wav'));
  await page.waitForFunction(() => /could not be made/.test(document.getElementById('tape-time').textContent),
                             {timeout: 60000});
  const refused = await page.evaluate(() => ({
    text: document.getElementById('tape-time').textContent, play: document.getElementById('play').disabled,
    wav: document.getElementById('tape-wav').hidden,
  }));
  const cliRefusal = run(opt.tape2voc, ['rec_stereo.wav', 'refused.wav']);
  check('a recording chosen as the tape is refused with tape2voc\'s message, and Play stays off',
        refused.play && refused.wav && cliRefusal.status === 1 &&
        refused.text.includes(lines(cliRefusal.stderr).filter((l) => l.startsWith('Error'))[0]),
        JSON.stringify(refused) + ' / ' + cliRefusal.stderr);
  await (await page.$('#tape-file')).uploadFile(path.join(work, 'GAME.CAS'));
  await page.waitForSelector('#tape-wav:not([hidden])', {timeout: 60000});
  const link = await page.evaluate(() => ({
    download: document.getElementById('tape-wav').getAttribute('download'),
    time: document.getElementById('tape-time').textContent,
    rate: player.context.sampleRate,
  }));
  check('the tape\'s WAV link is named GAME.wav', link.download === 'GAME.wav', link.download);
  const wav = await blobBytes(page, '#tape-wav', 0);
  fs.writeFileSync(path.join(work, 'page_GAME.wav'), wav);
  const header = {
    format: wav.readUInt16LE(20), channels: wav.readUInt16LE(22), rate: wav.readUInt32LE(24),
    bits: wav.readUInt16LE(34),
  };
  check('the WAV is 16-bit mono PCM at the AudioContext\'s rate (44,100 or 48,000 Hz)',
        header.format === 1 && header.channels === 1 && header.bits === 16 &&
        header.rate === link.rate && (link.rate === 44100 || link.rate === 48000), JSON.stringify(header));
  must(opt.tape2voc, ['--rate', String(link.rate), 'GAME.CAS', 'cli_GAME.wav']);
  check('the WAV is the one that tape2voc --rate ' + link.rate + ' writes, byte for byte',
        wav.equals(fs.readFileSync(path.join(work, 'cli_GAME.wav'))));
  const decoded = commandLine('page_GAME.wav');
  const reference = commandLine('game_signal.wav');
  check('voc2tape decodes the page\'s WAV to the tape that it decodes from tape2voc\'s (status 0)',
        decoded.status === 0 && decoded.tapes.length === 1 && reference.tapes.length === 1 &&
        decoded.tapes[0].bytes.equals(reference.tapes[0].bytes),
        'status ' + decoded.status + ', ' + decoded.tapes.map((t) => t.bytes.length));
  // What Play plays is the WAV's signal, sample for sample.
  const samples = wav.subarray(44);
  const played = await page.evaluate(() => {
    const data = player.buffer.getChannelData(0);
    return {length: data.length, rate: player.buffer.sampleRate,
            first: Array.from(data.subarray(0, 4000), (x) => Math.round(x * 32768))};
  });
  let equal = played.length * 2 === samples.length && played.rate === header.rate;
  for (let i = 0; equal && i < played.first.length; ++i) equal = played.first[i] === samples.readInt16LE(2 * i);
  check('Play plays the WAV\'s samples at its rate', equal, JSON.stringify({length: played.length, rate: played.rate}));
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play-progress').value > 0, {timeout: 10000});
  const playing = await page.evaluate(() => ({
    stop: !document.getElementById('stop').disabled, play: document.getElementById('play').disabled,
    left: document.getElementById('time-left').textContent,
  }));
  check('while it plays, Stop is enabled, the progress bar moves and the time left is shown',
        playing.stop && playing.play && /^\d+:\d\d$/.test(playing.left), JSON.stringify(playing));
  await page.click('#stop');
  const stopped = await page.evaluate(() => ({
    stop: document.getElementById('stop').disabled, play: !document.getElementById('play').disabled,
    source: player.source === null,
  }));
  check('Stop stops it', stopped.stop && stopped.play && stopped.source, JSON.stringify(stopped));
}

async function checkRecordings(page, recordings) {
  for (const rec of recordings) {
    const cli = commandLine(rec.file);
    const got = await readRecording(page, rec.file, rec.file === 'rec_two_programs.wav' ? 'drop' : 'upload');
    const label = rec.file + ' (' + rec.made + ')';
    if (rec.like) {
      // The browser decodes it, the command line FFmpeg (where it was built
      // with it): their samples differ a little, and so may the level line
      // and what they read from the silence after the signal (FFmpeg keeps
      // the encoder's padding of an M4A file, the browser drops it: one byte
      // more). The page's tape is the one of the recording it was made from.
      const tape = commandLine(rec.like).tapes[0].bytes;
      const agrees = cli.status === 1 || (cli.status === got.status && cli.tapes.length === got.tapes.length &&
        got.tapes.every((t, i) => {
          const other = cli.tapes[i].bytes;
          return other.length - t.bytes.length <= 1 && other.length >= t.bytes.length &&
            other.subarray(0, t.bytes.length - 1).equals(t.bytes.subarray(0, t.bytes.length - 1));
        }));
      check(label + ': status 0 and the tape of the recording it was made from, as the command line gives it' +
            (cli.status === 1 ? ' (this voc2tape reads no ' + path.extname(rec.file) + ')' : ''),
            got.status === 0 && got.tapes.length === 1 && got.tapes[0].bytes.equals(tape) && agrees,
            'status ' + got.status + ' (command line ' + cli.status + '), ' + got.tapes.map((t) => t.bytes.length) +
            '\n    ' + got.err.join('\n    '));
      continue;
    }
    check(label + ': the status of the command line (' + cli.status + ')', got.status === cli.status,
          'page ' + got.status);
    check(label + ': the tapes of the command line, named as it names them, in order',
          same(got.tapes.map((t) => t.name), cli.tapes.map((t) => t.name)) &&
          got.tapes.every((t, i) => t.bytes.equals(cli.tapes[i].bytes)),
          'page ' + got.tapes.map((t) => t.name + ' ' + t.bytes.length) + ', command line ' +
          cli.tapes.map((t) => t.name + ' ' + t.bytes.length));
    check(label + ': the report lines of the command line', same(got.out, cli.out) && same(got.err, cli.err),
          'page:\n      ' + got.out.concat(got.err).join('\n      ') +
          '\n    command line:\n      ' + cli.out.concat(cli.err).join('\n      '));
    // Each doubtful place of a program is marked in the picture (the warnings
    // name the first few and count them all).
    const places = cli.err.map((l) => / (\d+) places? in all$/.exec(l)).filter((m) => m)
      .reduce((sum, m) => sum + Number(m[1]), 0) + cli.err.filter((l) => / without a tape header at /.test(l)).length;
    if (cli.status !== 1)
      check(label + ': the picture shows the envelope and marks each program and each of the ' + places +
            ' doubtful places', got.envelope === 1 && got.programs === cli.tapes.length && got.doubts === places,
            JSON.stringify({envelope: got.envelope, programs: got.programs, doubts: got.doubts}));
  }
}

// Clicks on the help's summary while a long recording decodes: each is
// answered (the details open or close) within a quarter of a second.
async function checkAnswersClicks(page, file) {
  const finished = () => /^[012]$/.test(document.getElementById('status').dataset.status || '');
  await page.evaluate(() => document.getElementById('status').setAttribute('data-status', 'old'));
  await (await page.$('#recording-file')).uploadFile(path.join(work, file));
  const started = Date.now();
  const delays = [];
  while (delays.length < 5 && !(await page.evaluate(finished))) {
    const before = await page.evaluate(() => document.getElementById('help').open);
    const t = Date.now();
    await page.click('#help summary');
    await page.waitForFunction((b) => document.getElementById('help').open !== b, {timeout: 5000}, before);
    delays.push(Date.now() - t);
    await new Promise((r) => setTimeout(r, 100));
  }
  await page.waitForFunction(finished, {timeout: 900000});
  const seconds = (Date.now() - started) / 1000;
  check('the page answers clicks while it decodes ' + file + ' (' + delays.length + ' clicks, at most ' +
        Math.max(0, ...delays) + ' ms)', delays.length >= 3 && Math.max(...delays) < 250, JSON.stringify(delays));
  return seconds;
}

// Once loaded, the page needs its server no more: with the server gone, it
// still reads a recording and makes a tape's signal.
async function checkOffline(page, server) {
  await new Promise((resolve) => { server.once('exit', resolve); server.kill(); });
  const got = await readRecording(page, 'rec_48k.flac', 'upload');
  const cli = commandLine('rec_48k.flac');
  await page.evaluate(() => { document.getElementById('tape-wav').hidden = true; });
  await (await page.$('#tape-file')).uploadFile(path.join(work, 'OTHER.CAS'));
  const rendered = await page.waitForSelector('#tape-wav:not([hidden])', {timeout: 60000}).then(() => true, () => false);
  check('with its server gone, the page still reads a recording and makes a tape\'s signal',
        got.status === cli.status && got.tapes.length === cli.tapes.length &&
        got.tapes.every((t, i) => t.bytes.equals(cli.tapes[i].bytes)) && rendered,
        'status ' + got.status + ', ' + got.tapes.length + ' tapes, signal ' + rendered);
}

function serve(dir) {
  return new Promise((resolve, reject) => {
    // Its log of requests goes to a file in the work folder.
    const log = fs.openSync(path.join(work, 'server.log'), 'w');
    const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', dir],
                         {stdio: ['ignore', 'pipe', log]});
    let text = '';
    server.stdout.on('data', (data) => {
      text += data;
      const m = /port (\d+)/.exec(text);
      if (m) resolve({server, url: 'http://127.0.0.1:' + m[1] + '/'});
    });
    server.on('exit', () => reject(new Error('python3 -m http.server ended: ' + text)));
  });
}

function chromiumPath() {
  if (opt.chromium) return opt.chromium;
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser'])
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  return null;
}

async function launch(puppeteer, proxy) {
  const args = ['--proxy-server=http://127.0.0.1:' + proxy.address().port, '--proxy-bypass-list=<-loopback>','--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--autoplay-policy=no-user-gesture-required',
                '--user-data-dir=' + fs.mkdtempSync(path.join(work, 'profile-'))];
  if (process.geteuid && process.geteuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({executablePath: chromiumPath(), headless: true, args});
}

// Every request of the browser goes through this proxy: it passes those
// for 127.0.0.1 to their server and refuses and records all others, so that
// nothing leaves the machine. The page's own requests (and its workers') are
// watched in the page; what the proxy refused besides them is the browser's
// own traffic. (Puppeteer's request interception would stall requests of
// workers now and then.)
function guardRequests(refused) {
  const http = require('http');
  const proxy = http.createServer((request, response) => {
    const url = new URL(request.url);
    if (url.hostname !== '127.0.0.1') {
      refused.push(request.url);
      response.writeHead(403);
      response.end();
      return;
    }
    const forward = http.request({host: '127.0.0.1', port: url.port, path: url.pathname + url.search,
                                  method: request.method, headers: request.headers}, (answer) => {
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    });
    forward.on('error', () => response.destroy());
    request.pipe(forward);
  });
  proxy.on('connect', (request, socket) => {
    refused.push('CONNECT ' + request.url);
    socket.destroy();
  });
  return new Promise((resolve) => proxy.listen(0, '127.0.0.1', () => resolve(proxy)));
}

async function main() {
  const puppeteer = loadPuppeteer();
  if (!puppeteer) throw new Error('puppeteer-core is not installed');
  const {server, url} = await serve(path.resolve(opt.page));
  const refused = [];
  const proxy = await guardRequests(refused);
  const browser = await launch(puppeteer, proxy);
  try {
    const page = await browser.newPage();
    const errors = [];
    const outside = [];
    const workerScripts = [];
    page.on('request', (request) => {
      const where = new URL(request.url());
      if (where.pathname.endsWith('/tape.wasm')) workerScripts.push(request.url());
      if (!['blob:', 'data:'].includes(where.protocol) && where.hostname !== '127.0.0.1')
        outside.push(request.url());
    });
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    await page.setViewport({width: 900, height: 1400});
    await page.goto(url, {waitUntil: 'load'});
    if (opt.bench) {
      await bench(page);
    } else {
      const recordings = makeRecordings();
      await checkTape(page);
      await checkRecordings(page, recordings);
      const long = makeLongRecording(3);
      await checkAnswersClicks(page, long);
      await readRecording(page, 'rec_two_programs.wav', 'upload');
      const shot = path.join(work, 'page.png');
      await page.screenshot({path: shot, fullPage: true});
      console.log('screenshot of the page: ' + shot);
      await checkOffline(page, server);
    }
    check('no request of the page or its workers left 127.0.0.1 (the WebAssembly module was fetched ' +
          workerScripts.length + ' time(s))', outside.length === 0 && workerScripts.length > 0,
          outside.join(' '));
    if (refused.length)
      console.log('the browser\'s own requests to other hosts, refused: ' +
                  [...new Set(refused.map((u) => u.startsWith('CONNECT ') ? u.slice(8) : new URL(u).host))].join(', '));
    check('no error in the page', errors.length === 0, errors.join('\n    '));
  } finally {
    await browser.close();
    server.kill();
    proxy.close();
  }
}

// A recording of `minutes` minutes, 44.1 kHz 16-bit stereo: a tape's
// signal repeated with hiss between the programs.
function makeLongRecording(minutes) {
  const name = 'rec_' + minutes + 'min.wav';
  const cached = path.join(work, 'cache', name);
  if (fs.existsSync(cached)) {
    fs.symlinkSync(cached, path.join(work, name));
    return name;
  }
  fs.writeFileSync(path.join(work, 'long.CAS'), tapeBytes(30000, 3));
  fs.rmSync(path.join(work, 'long_signal.wav'), {force: true});
  must(opt.tape2voc, ['long.CAS', 'long_signal.wav']);
  // 30,000 bytes are 175 s of signal; with 5 s of hiss, 3 programs a 9-minute stretch.
  fs.rmSync(path.join(work, 'hiss.wav'), {force: true});
  sox('-n', '-r', '44100', '-b', '16', '-c', '1', 'hiss.wav', 'synth', '5', 'whitenoise', 'vol', '0.02');
  const seconds = minutes * 60;
  const parts = [];
  for (let t = 0; t < seconds; t += 180) parts.push('long_signal.wav', 'hiss.wav');
  sox(...parts, '-r', '44100', '-b', '16', '-c', '2', cached, 'vol', '0.5', 'trim', '0', String(seconds));
  fs.symlinkSync(cached, path.join(work, name));
  return name;
}

async function bench(page) {
  const ten = makeLongRecording(10);
  await checkAnswersClicks(page, ten);
  // The page and the command line in turns, five times each: the medians.
  const pageTimes = [], cliTimes = [];
  for (let k = 0; k < 5; ++k) {
    pageTimes.push((await measureMemory(page, ten, false)).seconds);
    const dir = fs.mkdtempSync(path.join(work, 'cli-'));
    const t = Date.now();
    // (Its last program is cut by the end of the recording: status 2.)
    const r = run(opt.voc2tape, [path.join(work, ten), 'bench.CAS'], dir);
    if (r.status !== 0 && r.status !== 2) throw new Error('voc2tape ' + ten + ' failed: ' + r.stderr);
    cliTimes.push((Date.now() - t) / 1000);
    fs.rmSync(dir, {recursive: true});
  }
  const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];
  console.log('decode of a 10-minute 44.1 kHz stereo WAV, medians of 5 in turns: ' + median(pageTimes).toFixed(2) +
              ' s in the page (from choosing the file to the status), ' + median(cliTimes).toFixed(2) +
              ' s by voc2tape');
  const side = makeLongRecording(45);
  const memory = await measureMemory(page, side);
  console.log('45-minute 44.1 kHz stereo WAV (' + (fs.statSync(path.join(work, side)).size / 1e6).toFixed(0) +
              ' MB): the tab\'s renderer ' + mib(memory.idle) + ' MiB before, at most ' + mib(memory.rss) +
              ' MiB while it decoded (' + memory.seconds.toFixed(1) + ' s), the worker\'s WebAssembly memory ' +
              mib(memory.wasm) + ' MiB');
  check('the 45-minute side decodes with the tab under 600 MB', memory.rss < 600e6 && memory.status !== 1,
        JSON.stringify(memory));
  ffmpeg('-i', ten, '-c:a', 'libmp3lame', '-b:a', '192k', 'rec_10min.mp3');
  const mp3 = await measureMemory(page, 'rec_10min.mp3');
  console.log('10-minute 44.1 kHz stereo MP3, decoded by the browser: the tab\'s renderer at most ' + mib(mp3.rss) +
              ' MiB (' + mp3.seconds.toFixed(1) + ' s), status ' + mp3.status);
}

const mib = (bytes) => (bytes / 1048576).toFixed(0);

// The time from choosing `file` to the status, as the page measures it, and
// (with `watch`) the peak RSS of the tab's renderer process, where its
// worker runs too, sampled every 0.2 s while it decodes.
async function measureMemory(page, file, watch = true) {
  const rendererRss = () => {
    let rss = 0;
    for (const line of run('ps', ['-e', '-o', 'rss=,args=']).stdout.split('\n')) {
      const m = /^\s*(\d+)\s+(.*)$/.exec(line);
      if (m && /--type=renderer/.test(m[2]) && !/--extension-process/.test(m[2]))
        rss = Math.max(rss, Number(m[1]) * 1024);
    }
    return rss;
  };
  const finished = () => /^[012]$/.test(document.getElementById('status').dataset.status || '');
  const idle = rendererRss();
  // The same file chosen again is a change too.
  await page.evaluate(() => {
    document.getElementById('status').setAttribute('data-status', 'old');
    document.getElementById('recording-file').value = '';
  });
  await (await page.$('#recording-file')).uploadFile(path.join(work, file));
  let peak = 0;
  while (!(await page.evaluate(finished))) {
    if (watch) peak = Math.max(peak, rendererRss());
    await new Promise((r) => setTimeout(r, watch ? 200 : 20));
  }
  const result = await page.evaluate(() => ({status: Number(document.getElementById('status').dataset.status),
                                             wasm: reading.memory, seconds: reading.seconds}));
  return {idle, rss: peak, seconds: result.seconds, status: result.status, wasm: result.wasm};
}

main().then(() => {
  console.log(passed + ' passed, ' + failed + ' failed');
  process.exit(failed ? 1 : 0);
}, (error) => {
  console.log('FAILED: ' + (error.stack || error));
  console.log(passed + ' passed, ' + (failed + 1) + ' failed');
  process.exit(1);
});
