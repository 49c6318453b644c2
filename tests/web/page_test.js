#!/usr/bin/env node
// Drives the web page in headless Chromium as its users would, on a desktop
// (1366×768) and a phone (390×844 with touch), and checks it against the
// command line:
// - the page says what it is for, and the browser finds it installable;
// - a tape in: a recording, a file larger than any tape and a text file are
//   refused or warned of in the page's words; of two tapes chosen 30 ms
//   apart the later one is held; the WAV file (at the AudioContext's rate,
//   with the lead-in set) is tape2voc --rate --lead's, byte for byte, and
//   voc2tape decodes it to the tape; Play, Stop and the focus; Play pressed
//   twice while the audio device wakes up plays one source; a worker that
//   fails is told of, for a tape and for a recording;
// - recordings in (WAV, FLAC, Ogg Vorbis and Opus, MP3 and M4A made by sox
//   and ffmpeg from tape2voc's signal, stereo, two programs on one side, a
//   dropout, a program cut in the middle, every kind of mark): the page gives
//   the tapes, the status and the report lines that voc2tape gives for the
//   same file, its picture marks every program and doubtful place and says
//   them in words, a tape in doubt says so in its link; the JSON and label
//   files are voc2tape --json's and --labels', all tapes come in one ZIP;
//   of two recordings chosen one after the other, the later one's results
//   alone are shown; two takes dropped together give voc2tape --take's
//   result (where the core has takes);
// - the picture: marks of three shapes, a time axis, zoom, Tab reaching every
//   control and every mark, a mark that plays its stretch by key and by tap;
// - an accessibility audit (axe-core) with no violation of WCAG 2.1 A or AA,
//   and touch targets of at least 44 px on the phone;
// - a 45-minute MP3 and M4A side: the tab under 600 MB, no long task over
//   100 ms, the command line's tapes;
// - Record, with Chromium's fake capture device playing a side of two
//   programs in real time: each tape shown before the side's end is
//   recorded, voc2tape's tapes and status for the same file, the recording's
//   WAV and FLAC files (the same samples) decoding to them; stopped in the
//   middle of the second program, the first whole and the second cut, in
//   doubt, status 2; the focus and the audit while it records;
// - a new build served replaces the cached page; reloaded with its server
//   gone, the page still works;
// - no request leaves 127.0.0.1.
// Screenshots of the phone and desktop views are kept in the work folder.
//
//   node page_test.js --page DIR --tape2voc PATH --voc2tape PATH --work DIR
//                     [--chromium PATH] [--bench] [--only record]
//
// --only record runs the check of Record alone (its fake capture device
// plays in real time: a minute).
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
  // A recording with every kind of mark: a program with doubtful places, one
  // without its header, and one whose signal the recording cuts before its end.
  sox(src, 'game_cut_end.wav', 'trim', '0', '10');
  sox('before.wav', 'dropout.wav', 'after.wav', 'gap.wav', 'other_cut.wav', 'gap.wav', 'game_cut_end.wav',
      '-r', '44100', '-b', '16', 'rec_marks.wav', 'vol', '0.5');
  // Two takes of one side, each with a dropout of its own.
  sox(src, 'b2.wav', 'trim', '0', '12');
  sox(src, 'd2.wav', 'trim', '12', '0.06', 'vol', '0.03');
  sox(src, 'a2.wav', 'trim', '12.06');
  sox('before.wav', 'dropout.wav', 'after.wav', '-r', '44100', '-b', '16', 'take_1.wav', 'vol', '0.5');
  sox('b2.wav', 'd2.wav', 'a2.wav', '-r', '44100', '-b', '16', 'take_2.wav', 'vol', '0.45');
  // Tapes for the tape input: the example, one of 100 KB, one far too large
  // for any cassette.
  fs.copyFileSync(path.join(__dirname, '..', '..', 'examples', 'DEMO.CAS'), path.join(work, 'DEMO.CAS'));
  fs.writeFileSync(path.join(work, 'LONG1.CAS'), tapeBytes(100 * 1024, 4));
  fs.writeFileSync(path.join(work, 'HUGE.CAS'), tapeBytes(4 << 20, 5));
  return [
    {file: 'rec_stereo.wav', made: 'sox'},
    {file: 'rec_48k.flac', made: 'sox'},
    {file: 'rec_vorbis.ogg', made: 'sox'},
    {file: 'rec_opus.ogg', made: 'ffmpeg'},
    {file: 'rec_phone.mp3', made: 'ffmpeg'},
    {file: 'rec_phone.m4a', made: 'ffmpeg'},
    {file: 'rec_two_programs.wav', made: 'sox'},
    {file: 'rec_dropout.wav', made: 'sox'},
    {file: 'rec_cut_program.wav', made: 'sox'},
    {file: 'rec_marks.wav', made: 'sox'},
    {file: 'notes.txt', made: 'hand'},
  ];
}

// What the command line makes of `file` (with `options` before it, which
// may name the `others`): status, lines and tapes.
function commandLine(file, options = [], others = []) {
  const dir = fs.mkdtempSync(path.join(work, 'cli-'));
  for (const f of [file, ...others]) fs.symlinkSync(path.join(work, f), path.join(dir, f));
  const first = file.replace(/\.[^.]*$/, '') + '.CAS';
  const r = run(opt.voc2tape, [...options, file, first], dir);
  const tapes = fs.readdirSync(dir).filter((f) => f.endsWith('.CAS')).sort(byProgram)
    .map((name) => ({name, bytes: fs.readFileSync(path.join(dir, name))}));
  const labels = options.includes('--labels') ? fs.readFileSync(path.join(dir, options[options.indexOf('--labels') + 1]), 'latin1') : null;
  fs.rmSync(dir, {recursive: true});
  return {status: r.status, out: lines(r.stdout), err: lines(r.stderr), tapes, stdout: r.stdout, labels};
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
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

// Chooses `files` on the recording input (or drops them on the page).
async function chooseRecordings(page, files, how) {
  await page.evaluate(() => document.getElementById('status').setAttribute('data-status', 'old'));
  if (how === 'drop') {
    const list = files.map((f) => ({name: f, base64: fs.readFileSync(path.join(work, f)).toString('base64')}));
    await page.evaluate((list) => {
      const transfer = new DataTransfer();
      for (const f of list) transfer.items.add(new File([Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))], f.name));
      const zone = document.getElementById('drop-zone');
      zone.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));
      zone.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    }, list);
  } else {
    await page.evaluate(() => { document.getElementById('recording-file').value = ''; });
    await (await page.$('#recording-file')).uploadFile(...files.map((f) => path.join(work, f)));
  }
}

async function waitForStatus(page, what, timeout) {
  try {
    await page.waitForFunction(() => /^[012]$/.test(document.getElementById('status').dataset.status || ''),
                               {timeout: timeout || 120000, polling: 100});
  } catch (e) {
    throw new Error(what + ' gave no status; the page shows ' + JSON.stringify(await page.evaluate(() => ({
      state: document.getElementById('decode-state').textContent,
      report: document.getElementById('report').textContent,
      progress: document.getElementById('decode-progress').value,
    }))));
  }
}

async function pageResult(page) {
  const result = await page.evaluate(() => ({
    status: Number(document.getElementById('status').dataset.status),
    state: document.getElementById('decode-state').textContent,
    out: [...document.querySelectorAll('#report .out')].map((e) => e.textContent.replace(/\n$/, '')),
    err: [...document.querySelectorAll('#report .err')].map((e) => e.textContent.replace(/\n$/, '')),
    names: [...document.querySelectorAll('a.tape')].map((a) => a.getAttribute('download')),
    links: [...document.querySelectorAll('a.tape')].map((a) => ({text: a.textContent, state: a.dataset.state || ''})),
    programs: document.querySelectorAll('#picture-track .mark.program').length,
    doubts: document.querySelectorAll('#picture-track .mark.doubt').length,
    headerless: document.querySelectorAll('#picture-track .mark.headerless').length,
    cuts: document.querySelectorAll('#picture-track .mark.cut').length,
    envelope: document.querySelectorAll('#picture .envelope').length,
    text: document.getElementById('picture-text').textContent,
    takes: document.getElementById('takes-note').textContent,
  }));
  result.tapes = [];
  for (let i = 0; i < result.names.length; ++i)
    result.tapes.push({name: result.names[i], bytes: await blobBytes(page, 'a.tape', i)});
  return result;
}

async function readRecording(page, file, how) {
  await chooseRecordings(page, [file], how);
  await waitForStatus(page, file);
  return pageResult(page);
}

// The command line's doubtful places in a report ("doubtful bits at 1:02.4",
// "... N places in all"), tape signal without a header, and cut ends.
function cliMarks(cli) {
  const places = cli.err.map((l) => / (\d+) places? in all$/.exec(l)).filter((m) => m)
    .reduce((sum, m) => sum + Number(m[1]), 0);
  return {places, headerless: cli.err.filter((l) => / without a tape header at /.test(l)).length,
          times: cli.err.flatMap((l) => [...l.matchAll(/doubtful bits? at (\d+:\d\d\.\d)/g)].map((m) => m[1]))};
}

async function checkIntro(page) {
  const intro = await page.evaluate(() => document.querySelector('header').textContent);
  check('the page says what it is for: the virtual tapes of the Kestrin Emulator, and what a .CAS file is',
        /Kestrin Emulator/.test(intro) && /\.CAS/.test(intro) && /virtual tape/.test(intro) && /bytes/.test(intro));
  const help = await page.evaluate(() => document.getElementById('help').textContent);
  check('the help text tells of the cable and the volume', /cable/.test(help) && /volume/i.test(help));
  // Installable: a manifest, an icon and a service worker that controls the page.
  await page.evaluate(() => navigator.serviceWorker.ready);
  const session = await page.createCDPSession();
  const {installabilityErrors} = await session.send('Page.getInstallabilityErrors');
  await session.detach();
  check('the browser finds the page installable (manifest, icon, service worker)', installabilityErrors.length === 0,
        JSON.stringify(installabilityErrors));
}

async function chooseTape(page, file) {
  await page.evaluate(() => { document.getElementById('tape-file').value = ''; });
  await (await page.$('#tape-file')).uploadFile(path.join(work, file));
}

async function tapeState(page) {
  return page.evaluate(() => ({
    time: document.getElementById('tape-time').textContent,
    warning: document.getElementById('tape-warning').textContent,
    play: document.getElementById('play').disabled,
    wav: document.getElementById('tape-wav').hidden,
    download: document.getElementById('tape-wav').getAttribute('download'),
    link: document.getElementById('tape-wav').textContent,
    name: player.name,
    frames: player.buffer ? player.buffer.length : 0,
  }));
}

async function waitForSignal(page) {
  await page.waitForFunction(() => !document.getElementById('tape-wav').hidden ||
                             /could not be made|not taken/.test(document.getElementById('tape-time').textContent),
                             {timeout: 120000, polling: 50});
}

// What the tape input takes: recordings and files larger than any tape are
// refused in the page's words; a text file is played with a warning.
async function checkTapeInput(page) {
  await chooseTape(page, 'rec_stereo.wav');
  await waitForSignal(page);
  let s = await tapeState(page);
  check('a WAV recording chosen as the tape is refused in the page\'s words (read it as a recording), Play stays off',
        /is a WAV recording, not a virtual tape/.test(s.warning) && /Read a recording/.test(s.warning) &&
        !/--force/.test(s.warning + s.time) && s.play && s.wav, JSON.stringify(s));
  await chooseTape(page, 'rec_phone.mp3');
  await waitForSignal(page);
  s = await tapeState(page);
  check('an MP3 chosen as the tape is refused', /MP3 recording, not a virtual tape/.test(s.warning) && s.play && s.wav,
        JSON.stringify(s));
  await chooseTape(page, 'HUGE.CAS');
  await waitForSignal(page);
  s = await tapeState(page);
  check('a 4 MiB file chosen as the tape is refused at once: longer than any cassette side',
        /longer than any cassette side/.test(s.warning) && /not taken/.test(s.time) && s.play && s.wav,
        JSON.stringify(s));
  await chooseTape(page, 'notes.txt');
  await waitForSignal(page);
  s = await tapeState(page);
  check('a text file chosen as the tape is warned of, and its signal is made all the same',
        /looks like a text file/.test(s.warning) && !s.play && !s.wav, JSON.stringify(s));
}

// Chosen one after the other, 30 ms apart: the page holds the second tape,
// whatever the first one's worker does after.
async function checkTapeRace(page, rate) {
  await chooseTape(page, 'LONG1.CAS');
  await sleep(30);
  await chooseTape(page, 'DEMO.CAS');
  await waitForSignal(page);
  // Long enough for the first tape's signal to be done too.
  await sleep(3000);
  const s = await tapeState(page);
  const wav = await blobBytes(page, '#tape-wav', 0);
  must(opt.tape2voc, ['--rate', String(rate), '--lead', '1', 'DEMO.CAS', 'cli_DEMO.wav']);
  const cli = fs.readFileSync(path.join(work, 'cli_DEMO.wav'));
  check('a tape chosen 30 ms after another: the page holds the later one (DEMO.CAS), its WAV and its signal',
        s.download === 'DEMO.wav' && /DEMO\.CAS/.test(s.time) && s.name === 'DEMO.CAS' && wav.equals(cli) &&
        s.frames * 2 === cli.length - 44, JSON.stringify(s));
  // The 100 KB tape's signal (almost 10 minutes) goes into the page with no
  // task over 100 ms.
  await page.evaluate(() => { window.longTasks.length = 0; });
  await chooseTape(page, 'LONG1.CAS');
  await waitForSignal(page);
  const long = await tapeState(page);
  const tasks = await page.evaluate(() => window.longTasks.slice());
  must(opt.tape2voc, ['--rate', String(rate), '--lead', '1', 'LONG1.CAS', 'cli_LONG1.wav']);
  check('the signal of a 100 KB tape (' + long.time + ') is made with no task over 100 ms in the page',
        long.download === 'LONG1.wav' && long.frames * 2 === fs.statSync(path.join(work, 'cli_LONG1.wav')).size - 44 &&
        tasks.every((d) => d <= 100), JSON.stringify({long, tasks}));
}

// The WAV file is tape2voc's, with the lead-in set (1 s by default, 0 too);
// Play plays its samples; Play and Stop keep the focus on the controls.
async function checkTape(page) {
  await chooseTape(page, 'GAME.CAS');
  await waitForSignal(page);
  const link = await page.evaluate(() => ({
    download: document.getElementById('tape-wav').getAttribute('download'),
    text: document.getElementById('tape-wav').textContent,
    rate: player.context.sampleRate,
  }));
  check('the tape\'s WAV link is named GAME.wav and tells of its second of silence first',
        link.download === 'GAME.wav' && /1 s of silence first/.test(link.text), JSON.stringify(link));
  const wav = await blobBytes(page, '#tape-wav', 0);
  fs.writeFileSync(path.join(work, 'page_GAME.wav'), wav);
  const header = {
    format: wav.readUInt16LE(20), channels: wav.readUInt16LE(22), rate: wav.readUInt32LE(24),
    bits: wav.readUInt16LE(34),
  };
  check('the WAV is 16-bit mono PCM at the AudioContext\'s rate (44,100 or 48,000 Hz)',
        header.format === 1 && header.channels === 1 && header.bits === 16 &&
        header.rate === link.rate && (link.rate === 44100 || link.rate === 48000), JSON.stringify(header));
  must(opt.tape2voc, ['--rate', String(link.rate), '--lead', '1', 'GAME.CAS', 'cli_GAME.wav']);
  check('the WAV is the one that tape2voc --rate ' + link.rate + ' --lead 1 writes, byte for byte',
        wav.equals(fs.readFileSync(path.join(work, 'cli_GAME.wav'))));
  const decoded = commandLine('page_GAME.wav');
  const reference = commandLine('game_signal.wav');
  check('voc2tape decodes the page\'s WAV to the tape that it decodes from tape2voc\'s (status 0)',
        decoded.status === 0 && decoded.tapes.length === 1 && reference.tapes.length === 1 &&
        decoded.tapes[0].bytes.equals(reference.tapes[0].bytes),
        'status ' + decoded.status + ', ' + decoded.tapes.map((t) => t.bytes.length));
  // No lead-in: tape2voc's default.
  await page.evaluate(() => {
    document.getElementById('lead').value = '0';
    document.getElementById('lead').dispatchEvent(new Event('change'));
  });
  await waitForSignal(page);
  const plain = await blobBytes(page, '#tape-wav', 0);
  must(opt.tape2voc, ['--rate', String(link.rate), 'GAME.CAS', 'cli_GAME_0.wav']);
  check('with the lead-in set to 0 the WAV is tape2voc --rate ' + link.rate + '\'s without --lead',
        plain.equals(fs.readFileSync(path.join(work, 'cli_GAME_0.wav'))));
  await page.evaluate(() => {
    document.getElementById('lead').value = '1';
    document.getElementById('lead').dispatchEvent(new Event('change'));
  });
  await waitForSignal(page);
  // At 48 kHz, where the device plays at that rate.
  await page.evaluate(() => {
    player.context = new AudioContext({sampleRate: 48000});
    document.getElementById('lead').dispatchEvent(new Event('change'));
  });
  await waitForSignal(page);
  const wav48 = await blobBytes(page, '#tape-wav', 0);
  must(opt.tape2voc, ['--rate', '48000', '--lead', '1', 'GAME.CAS', 'cli_GAME_48.wav']);
  check('where the device plays at 48 kHz, the WAV is tape2voc --rate 48000 --lead 1\'s, byte for byte',
        wav48.equals(fs.readFileSync(path.join(work, 'cli_GAME_48.wav'))));
  await page.evaluate(() => {
    player.context.close();
    player.context = null;
    document.getElementById('lead').dispatchEvent(new Event('change'));
  });
  await waitForSignal(page);
  // What Play plays is the WAV's signal, sample for sample.
  const samples = wav.subarray(44);
  const played = await page.evaluate(() => {
    const data = player.buffer.getChannelData(0);
    const middle = Math.floor(data.length / 2);
    return {length: data.length, rate: player.buffer.sampleRate, middle,
            first: Array.from(data.subarray(middle, middle + 4000), (x) => Math.round(x * 32768))};
  });
  let equal = played.length * 2 === samples.length && played.rate === header.rate;
  for (let i = 0; equal && i < played.first.length; ++i)
    equal = played.first[i] === samples.readInt16LE(2 * (played.middle + i));
  check('Play plays the WAV\'s samples at its rate', equal, JSON.stringify({length: played.length, rate: played.rate}));
  await page.focus('#play');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('play-progress').value > 0, {timeout: 10000});
  await sleep(1100);
  const playing = await page.evaluate(() => ({
    stop: !document.getElementById('stop').disabled, play: document.getElementById('play').disabled,
    left: document.getElementById('time-left').textContent, elapsed: document.getElementById('elapsed').textContent,
    focus: document.activeElement.id, said: document.getElementById('play-state').textContent,
  }));
  check('while it plays, Stop is enabled and has the focus, the bar moves, the elapsed time and the time left are shown',
        playing.stop && playing.play && /^\d+:\d\d$/.test(playing.left) && /^0:0[1-9]$/.test(playing.elapsed) &&
        playing.focus === 'stop' && /Playing GAME\.CAS/.test(playing.said), JSON.stringify(playing));
  await page.keyboard.press('Enter');
  const stopped = await page.evaluate(() => ({
    stop: document.getElementById('stop').disabled, play: !document.getElementById('play').disabled,
    source: player.source === null, focus: document.activeElement.id,
    said: document.getElementById('play-state').textContent,
  }));
  check('Stop stops it, says so, and the focus goes back to Play', stopped.stop && stopped.play && stopped.source &&
        stopped.focus === 'play' && /Stopped at/.test(stopped.said), JSON.stringify(stopped));
  // A lead-in of 0.5 s, which the phone's tab finds set (checkPhone).
  await page.evaluate(() => {
    document.getElementById('lead').value = '0.5';
    document.getElementById('lead').dispatchEvent(new Event('change'));
  });
  await waitForSignal(page);
  return link.rate;
}

// Play pressed twice while the audio device wakes up (the context resumes
// slowly): one source plays, and Stop ends it.
async function checkPlayTwice(page) {
  await page.evaluate(async () => {
    window.liveSources = 0;
    window.mostSources = 0;
    const start = AudioBufferSourceNode.prototype.start;
    const stop = AudioBufferSourceNode.prototype.stop;
    AudioBufferSourceNode.prototype.start = function (...args) {
      this.live = true;
      window.mostSources = Math.max(window.mostSources, ++window.liveSources);
      return start.apply(this, args);
    };
    AudioBufferSourceNode.prototype.stop = function (...args) {
      if (this.live) --window.liveSources;
      this.live = false;
      return stop.apply(this, args);
    };
    await player.context.suspend();
    const resume = player.context.resume.bind(player.context);
    player.context.resume = () => new Promise((r) => setTimeout(r, 400)).then(resume);
  });
  await page.evaluate(() => {
    // Two presses as fast as a hand gives them, even on a button that is off.
    const play = document.getElementById('play');
    play.click();
    play.disabled = false;
    play.click();
  });
  await sleep(1000);
  const during = await page.evaluate(() => ({live: window.liveSources, most: window.mostSources}));
  await page.click('#stop');
  await sleep(200);
  const after = await page.evaluate(() => ({live: window.liveSources, playing: player.playing,
                                           stop: document.getElementById('stop').disabled}));
  check('Play pressed twice while the audio device wakes up starts one source, and Stop ends it',
        during.most === 1 && during.live === 1 && after.live === 0 && after.playing === null && after.stop,
        JSON.stringify({during, after}));
  await page.evaluate(() => { delete player.context.resume; });
}

// A worker whose module cannot start: the page says so, for a tape and for a
// recording, and waits no more.
async function checkWorkerFailure(page) {
  const breakNextJob = () => page.evaluate(() => {
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (job, transfer) {
      Worker.prototype.postMessage = post;
      job.wasm = new ArrayBuffer(16);
      return post.call(this, job, []);
    };
  });
  await breakNextJob();
  await chooseTape(page, 'OTHER.CAS');
  await waitForSignal(page);
  const s = await tapeState(page);
  check('a worker that fails while it makes the signal: the page says the signal could not be made, and why',
        /could not be made: \S/.test(s.time) && s.play && s.wav, JSON.stringify(s));
  await breakNextJob();
  const got = await readRecording(page, 'rec_48k.flac', 'upload');
  check('a worker that fails while it reads a recording: status 1 with the reason in the report',
        got.status === 1 && got.err.some((l) => /^Error: \S/.test(l)), JSON.stringify(got.err));
}

async function checkRecordings(page, recordings) {
  for (const rec of recordings) {
    const cli = commandLine(rec.file);
    const got = await readRecording(page, rec.file, rec.file === 'rec_two_programs.wav' ? 'drop' : 'upload');
    const label = rec.file + ' (' + rec.made + ')';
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
    if (cli.status === 1) continue;
    // Each doubtful place of a program is marked in the picture (the warnings
    // name the first few and count them all), and so is each stretch of
    // signal without a header.
    const marks = cliMarks(cli);
    check(label + ': the picture shows the envelope and marks each program, each of the ' + marks.places +
          ' doubtful places and ' + marks.headerless + ' signal without a header',
          got.envelope === 1 && got.programs === cli.tapes.length && got.doubts === marks.places &&
          got.headerless === marks.headerless,
          JSON.stringify({envelope: got.envelope, programs: got.programs, doubts: got.doubts, headerless: got.headerless}));
    check(label + ': the picture\'s text names each program and the first doubtful times',
          cli.tapes.every((t) => got.text.includes(t.name)) && marks.times.every((t) => got.text.includes(t)),
          got.text);
    // A tape in doubt (doubtful bits, or a signal that ends before the
    // tape's trailing byte) says so in its link, and no other does.
    const programs = JSON.parse(commandLine(rec.file, ['--json', '--list']).stdout).recordings[0].programs;
    const expected = programs.map((p, i) => p.doubtful_bits > 0 ? 'doubtful'
      : cli.err.some((l) => l.startsWith('Warning: ' + cli.tapes[i].name + ': the signal ends at')) ? 'cut' : '');
    check(label + ': each tape in doubt, and only such a one, is marked as such in its download link (' +
          JSON.stringify(expected) + ')',
          same(got.links.map((l) => l.state), expected) &&
          got.links.every((l, i) => !expected[i] || l.text.includes(expected[i])), JSON.stringify(got.links));
  }
}

// The report files (voc2tape's --json and --labels) and all tapes at once.
async function checkReportFiles(page, file) {
  const base = file.replace(/\.[^.]*$/, '');
  // (The document names the label track that the page offers beside it.)
  const cli = commandLine(file, ['--json', '--labels', base + '-labels.txt']);
  await readRecording(page, file, 'upload');
  const links = await page.evaluate(() => ({
    json: document.getElementById('report-json').getAttribute('download'),
    labels: document.getElementById('report-labels').getAttribute('download'),
    zip: document.getElementById('all-tapes').hidden ? null : document.getElementById('all-tapes').getAttribute('download'),
  }));
  const json = (await blobBytes(page, '#report-json', 0)).toString('latin1');
  const labels = (await blobBytes(page, '#report-labels', 0)).toString('latin1');
  check(file + ': the report as JSON is voc2tape --json\'s, the labels voc2tape --labels\'s',
        json === cli.stdout && labels === cli.labels && links.json === base + '.json' &&
        links.labels === base + '-labels.txt', JSON.stringify(links) + '\n    ' + json + '\n    ' + cli.stdout);
  const zip = await blobBytes(page, '#all-tapes', 0);
  // The archive's entries, stored: a local header, the name, the bytes.
  const entries = [];
  for (let at = 0; zip.readUInt32LE(at) === 0x04034b50;) {
    const size = zip.readUInt32LE(at + 18), nameLength = zip.readUInt16LE(at + 26);
    entries.push({name: zip.toString('latin1', at + 30, at + 30 + nameLength),
                  bytes: zip.subarray(at + 30 + nameLength, at + 30 + nameLength + size)});
    at += 30 + nameLength + size;
  }
  fs.writeFileSync(path.join(work, 'page_tapes.zip'), zip);
  const unzip = run('python3', ['-c', 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); ' +
                                'print(z.testzip() is None and len(z.namelist()))', 'page_tapes.zip']);
  check(file + ': all tapes at once, in a ZIP archive that Python\'s zipfile reads whole (' + links.zip + ')',
        links.zip === base + '-tapes.zip' && unzip.stdout.trim() === String(cli.tapes.length) &&
        same(entries.map((e) => e.name), cli.tapes.map((t) => t.name)) &&
        entries.every((e, i) => e.bytes.equals(cli.tapes[i].bytes)), unzip.stdout + unzip.stderr);
}

// A long recording chosen, then a short one at once: every result and state
// line is the later one's, also after the first would have finished.
async function checkRecordingRace(page, long) {
  const cli = commandLine('rec_48k.flac');
  await chooseRecordings(page, [long], 'upload');
  await sleep(300);
  await chooseRecordings(page, ['rec_48k.flac'], 'upload');
  await waitForStatus(page, 'rec_48k.flac');
  await sleep(4000);
  const got = await pageResult(page);
  check('a recording chosen while another is read: the page shows the later one\'s state, status, tapes and report',
        got.status === cli.status && got.tapes.length === cli.tapes.length &&
        got.tapes.every((t, i) => t.bytes.equals(cli.tapes[i].bytes)) && same(got.err, cli.err) &&
        !got.state.includes(long) && !got.out.some((l) => l.includes(long)), JSON.stringify(got.state));
}

// Two takes of one side dropped together: the command line's --take result
// where the page fuses takes; until then the page says that it read the
// first take alone, and gives that take's result.
async function checkTakes(page) {
  await chooseRecordings(page, ['take_1.wav', 'take_2.wav'], 'drop');
  await waitForStatus(page, 'two takes');
  const got = await pageResult(page);
  const fused = !/not used/.test(got.takes);
  const cli = fused ? commandLine('take_1.wav', ['--take', 'take_2.wav'], ['take_2.wav']) : commandLine('take_1.wav');
  check(fused ? 'two takes dropped together give voc2tape take_1.wav --take take_2.wav\'s status, tapes and report lines'
    : 'two takes dropped together: the page says which take it read alone and gives that take\'s tapes (this ' +
      'page does not fuse takes yet)',
  got.status === cli.status && got.tapes.length === cli.tapes.length &&
        got.tapes.every((t, i) => t.bytes.equals(cli.tapes[i].bytes)) && same(got.out, cli.out) && same(got.err, cli.err) &&
        (fused ? /2 takes of one side, fused/.test(got.takes)
          : /take_1\.wav is read on its own/.test(got.takes) && /take_2\.wav was not used/.test(got.takes)),
  got.takes + ' / status ' + got.status + ' (' + cli.status + ')\n    page:\n      ' + got.out.concat(got.err).join('\n      ') +
  '\n    command line:\n      ' + cli.out.concat(cli.err).join('\n      '));
  if (!fused) return;
  // The report names both takes and says what each gave, as the command
  // line's does (the label track named as the page names it).
  const report = commandLine('take_1.wav', ['--json', '--labels', 'take_1-labels.txt', '--take', 'take_2.wav'],
                             ['take_2.wav']).stdout;
  const json = (await blobBytes(page, '#report-json', 0)).toString('latin1');
  const details = JSON.parse(json).recordings[0].take_details;
  check('two takes dropped together: the report as JSON is voc2tape take_1.wav --take take_2.wav --json\'s, ' +
        'with what each take gave', json === report && details.length === 2, json + '\n    ' + report);
}

// Tab from the top reaches every control and every mark of the picture; a
// mark, pressed with the keyboard, plays its stretch of the recording; zoom
// widens the picture and its time axis follows.
async function checkPicture(page) {
  await readRecording(page, 'rec_marks.wav', 'upload');
  const counts = await page.evaluate(() => ({
    doubt: document.querySelectorAll('.mark.doubt').length, headerless: document.querySelectorAll('.mark.headerless').length,
    cut: document.querySelectorAll('.mark.cut').length, program: document.querySelectorAll('.mark.program').length,
    ticks: [...document.querySelectorAll('.tick')].map((t) => t.textContent),
  }));
  check('the picture marks doubtful bits, signal without a header and a cut end, each by a shape of its own, ' +
        'and has a time axis', counts.doubt > 0 && counts.headerless === 1 && counts.cut === 1 && counts.program >= 2 &&
        counts.ticks.length >= 3 && counts.ticks.every((t) => /^\d+:\d\d(\.\d)?$/.test(t)), JSON.stringify(counts));
  const shapes = await page.evaluate(() => ['doubt', 'headerless', 'cut'].map((k) =>
    document.querySelector('.mark.' + k + ' path').getAttribute('d')));
  check('the three kinds of mark differ by shape, not only by colour', new Set(shapes).size === 3, JSON.stringify(shapes));
  // Tab through the page.
  await page.evaluate(() => { document.activeElement.blur(); window.scrollTo(0, 0); });
  const reached = new Set();
  let first = null;
  for (let i = 0; i < 400; ++i) {
    await page.keyboard.press('Tab');
    const key = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      if (!e.dataset.tabKey) e.dataset.tabKey = String(Math.random());
      return e.dataset.tabKey;
    });
    if (key === null) continue;
    if (key === first) break;
    if (first === null) first = key;
    reached.add(key);
  }
  const missed = await page.evaluate((reached) => {
    const visible = (e) => e.offsetParent !== null || e.getClientRects().length > 0;
    return [...document.querySelectorAll('button, a[href], input, summary, select, textarea')]
      .filter((e) => !e.disabled && !e.hidden && visible(e) && !e.closest('[hidden]'))
      .filter((e) => !reached.includes(e.dataset.tabKey || ''))
      .map((e) => e.id || e.className || e.tagName);
  }, [...reached]);
  check('Tab reaches every control and every mark of the picture (' + reached.size + ' stops)', missed.length === 0,
        missed.join(', '));
  // Enter on the first doubtful mark plays that stretch.
  await page.focus('.mark.doubt');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => player.playing === 'clip', {timeout: 30000}).catch(() => {});
  const clip = await page.evaluate(() => ({playing: player.playing, length: player.source && player.source.buffer.duration,
                                           pressed: document.querySelector('.mark.doubt').getAttribute('aria-pressed'),
                                           focus: document.activeElement.className}));
  check('a doubtful mark pressed with the keyboard plays three seconds of the recording about it, the focus stays',
        clip.playing === 'clip' && Math.abs(clip.length - 3) < 0.01 && clip.pressed === 'true' &&
        /mark doubt/.test(clip.focus), JSON.stringify(clip));
  await page.keyboard.press('Enter');
  const stopped = await page.evaluate(() => player.playing);
  check('pressed again, the mark stops it', stopped === null, String(stopped));
  const before = await page.evaluate(() => document.getElementById('picture-track').getBoundingClientRect().width);
  await page.click('#zoom-in');
  await page.click('#zoom-in');
  const zoomed = await page.evaluate(() => ({
    width: document.getElementById('picture-track').getBoundingClientRect().width,
    ticks: document.querySelectorAll('.tick').length, said: document.getElementById('zoom-level').textContent,
  }));
  check('zoom widens the picture four times in two steps, with a finer time axis',
        Math.abs(zoomed.width / before - 4) < 0.01 && zoomed.ticks > counts.ticks.length && /4×/.test(zoomed.said),
        JSON.stringify({before, zoomed}));
  await page.click('#zoom-all');
}

// axe-core's audit of the page as it stands: no violation of WCAG 2.0 and
// 2.1 at levels A and AA.
async function audit(page, what) {
  await page.addScriptTag({path: require.resolve('axe-core', {paths: [__dirname]})});
  const result = await page.evaluate(async () => {
    const r = await axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']}});
    return r.violations.map((v) => v.id + ': ' + v.help + ' (' + v.nodes.map((n) => n.target.join(' ')).slice(0, 5).join('; ') + ')');
  });
  check('the accessibility audit (axe-core, WCAG 2.1 A and AA) finds no violation ' + what, result.length === 0,
        result.join('\n    '));
}

// Every control that can be touched is at least 44 by 44 CSS pixels.
async function checkTouchTargets(page, what) {
  const small = await page.evaluate(() => [...document.querySelectorAll('button, a[href], input, summary')]
    .filter((e) => !e.closest('[hidden]') && e.getClientRects().length > 0 && !e.closest('header p'))
    .map((e) => ({e, r: e.getBoundingClientRect()}))
    .filter(({e, r}) => r.height < 44 || (r.width < 44 && e.tagName !== 'SUMMARY'))
    .map(({e, r}) => (e.id || e.className || e.tagName) + ' ' + Math.round(r.width) + '×' + Math.round(r.height)));
  check('every control ' + what + ' is at least 44 × 44 px (links in the running text aside)', small.length === 0,
        small.join(', '));
}

// The phone: a fresh tab at 390×844 with touch; a tap on a mark plays its stretch.
async function checkPhone(browser, url, watch) {
  const page = await browser.newPage();
  watch(page);
  await page.setViewport({width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true});
  await page.goto(url, {waitUntil: 'load'});
  const lead = await page.evaluate(() => document.getElementById('lead').value);
  check('the lead-in set on the desktop tab (0.5 s) is kept for the next visit', lead === '0.5', lead);
  await readRecording(page, 'rec_marks.wav', 'upload');
  await checkTouchTargets(page, 'on the phone');
  await audit(page, 'on the phone');
  const numbers = await page.evaluate(() => [...document.querySelectorAll('.mark.program')].map((b) => {
    const r = b.getBoundingClientRect();
    return {w: Math.round(r.width), h: Math.round(r.height), font: getComputedStyle(b).fontSize};
  }));
  check('program numbers on the phone are drawn at the text\'s size, not stretched',
        numbers.every((n) => n.h === 44 && n.font === '16px'), JSON.stringify(numbers));
  await page.evaluate(() => document.querySelector('.mark.headerless').scrollIntoView({block: 'center', inline: 'center'}));
  await page.tap('.mark.headerless');
  await page.waitForFunction(() => player.playing === 'clip', {timeout: 30000}).catch(() => {});
  check('a tap on a mark on the phone plays that stretch of the recording',
        await page.evaluate(() => player.playing === 'clip'));
  await page.evaluate(() => stopPlaying());
  const shot = path.join(work, 'phone.png');
  await page.screenshot({path: shot, fullPage: true});
  await (await page.$('#picture-figure')).screenshot({path: path.join(work, 'phone-picture.png')});
  console.log('screenshot of the phone view: ' + shot + ' (its picture alone in phone-picture.png)');
  await page.close();
}

// The peak RSS of the tab's renderer process, where its worker runs too.
function rendererRss() {
  let rss = 0;
  for (const line of run('ps', ['-e', '-o', 'rss=,args=']).stdout.split('\n')) {
    const m = /^\s*(\d+)\s+(.*)$/.exec(line);
    if (m && /--type=renderer/.test(m[2]) && !/--extension-process/.test(m[2])) rss = Math.max(rss, Number(m[1]) * 1024);
  }
  return rss;
}

// A 45-minute side as an MP3, an M4A, a FLAC and a WAV file (44.1 kHz
// stereo, made from tape2voc's signals): the tab stays under 600 MB, no
// task holds the page up for more than 100 ms (the browser's long-task
// entries, which count the page's own work and not the machine's speed),
// and the tapes and status are the command line's.
async function checkLongSides(page) {
  const wav = makeLongRecording(45);
  for (const [file, codec] of [['rec_45min.mp3', ['-c:a', 'libmp3lame', '-b:a', '128k']],
                                ['rec_45min.m4a', ['-c:a', 'aac', '-b:a', '128k']],
                                ['rec_45min.flac', ['-c:a', 'flac']], [wav, null]]) {
    const cached = path.join(work, 'cache', file);
    if (codec) {
      const part = cached + '.part.' + path.extname(file).slice(1);
      if (!fs.existsSync(cached)) ffmpeg('-i', path.join(work, wav), ...codec, part);
      if (!fs.existsSync(cached)) fs.renameSync(part, cached);
      fs.rmSync(path.join(work, file), {force: true});
      fs.symlinkSync(cached, path.join(work, file));
    }
    const cli = commandLine(file);
    await page.evaluate(() => { window.longTasks.length = 0; });
    const idle = rendererRss();
    await chooseRecordings(page, [file], 'upload');
    let peak = 0;
    while (!(await page.evaluate(() => /^[012]$/.test(document.getElementById('status').dataset.status || '')))) {
      peak = Math.max(peak, rendererRss());
      await sleep(200);
    }
    peak = Math.max(peak, rendererRss());
    const tasks = await page.evaluate(() => window.longTasks.slice());
    const got = await pageResult(page);
    const seconds = await page.evaluate(() => reading.seconds);
    console.log(file + ': ' + (fs.statSync(cached).size / 1e6).toFixed(0) + ' MB, read in ' + seconds.toFixed(1) +
                ' s; the tab\'s renderer ' + mib(idle) + ' MiB before, at most ' + mib(peak) + ' MiB; ' +
                tasks.length + ' long tasks' + (tasks.length ? ', the longest ' + Math.max(...tasks).toFixed(0) + ' ms' : ''));
    check(file + ' (45 minutes): the tab stays under 600 MB', peak > 0 && peak < 600e6, mib(peak) + ' MiB');
    check(file + ' (45 minutes): no task holds the page up for more than 100 ms', tasks.every((d) => d <= 100),
          JSON.stringify(tasks));
    check(file + ' (45 minutes): the command line\'s status, tapes and report', got.status === cli.status &&
          got.tapes.length === cli.tapes.length && got.tapes.every((t, i) => t.bytes.equals(cli.tapes[i].bytes)) &&
          same(got.out, cli.out) && same(got.err, cli.err),
          'status ' + got.status + ' (' + cli.status + '), ' + got.tapes.length + ' tapes (' + cli.tapes.length + ')');
  }
}

// A new build served: the service worker is replaced and the page says so;
// after a reload the page is the new one.
async function checkUpdate(page, served) {
  const marker = 'build ' + Date.now();
  const index = path.join(served, 'index.html');
  fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace('</body>', '<p id="build-marker">' + marker + '</p></body>'));
  const sw = path.join(served, 'sw.js');
  fs.writeFileSync(sw, fs.readFileSync(sw, 'utf8').replace(/const VERSION = '([^']*)'/, 'const VERSION = \'$1-next\''));
  await page.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => r.update()));
  await page.waitForFunction(() => document.getElementById('update-note').textContent.length > 0, {timeout: 30000})
    .catch(() => {});
  const note = await page.evaluate(() => document.getElementById('update-note').textContent);
  await page.reload({waitUntil: 'load'});
  const now = await page.evaluate(() => (document.getElementById('build-marker') || {}).textContent || '');
  check('a new build served replaces the cached page: the page says so, and a reload brings the new one',
        /new version/.test(note) && now === marker, JSON.stringify({note, now}));
}

// With its server gone, the page reloads from its service worker and still
// makes a tape's signal and reads a recording.
async function checkOffline(page, server) {
  await new Promise((resolve) => { server.once('exit', resolve); server.kill(); });
  let loaded = true;
  try {
    await page.reload({waitUntil: 'load', timeout: 30000});
  } catch (e) {
    loaded = false;
  }
  const title = loaded ? await page.title() : '';
  await chooseTape(page, 'OTHER.CAS').catch(() => {});
  const rendered = await page.waitForSelector('#tape-wav:not([hidden])', {timeout: 60000}).then(() => true, () => false);
  let got = {status: -1, tapes: []};
  try {
    got = await readRecording(page, 'rec_48k.flac', 'upload');
  } catch (e) { /* told below */ }
  const cli = commandLine('rec_48k.flac');
  check('reloaded with its server gone, the page loads, makes a tape\'s signal and reads a recording',
        loaded && /Virtual tapes/.test(title) && rendered && got.status === cli.status &&
        got.tapes.length === cli.tapes.length && got.tapes.every((t, i) => t.bytes.equals(cli.tapes[i].bytes)),
        JSON.stringify({loaded, title, rendered, status: got.status}));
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

async function launch(puppeteer, proxy, extra = []) {
  const args = [...extra, '--proxy-server=http://127.0.0.1:' + proxy.address().port, '--proxy-bypass-list=<-loopback>','--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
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
  // The page is served from a copy, which the update check changes.
  const served = path.join(work, 'served');
  fs.cpSync(path.resolve(opt.page), served, {recursive: true});
  const {server, url} = await serve(served);
  const refused = [];
  const proxy = await guardRequests(refused);
  const browser = await launch(puppeteer, proxy);
  const errors = [];
  const outside = [];
  const modules = [];
  // Every tab: its requests, errors and long tasks.
  const watch = (page) => {
    page.on('request', (request) => {
      const where = new URL(request.url());
      if (where.pathname.endsWith('/tape.wasm')) modules.push(request.url());
      if (!['blob:', 'data:'].includes(where.protocol) && where.hostname !== '127.0.0.1')
        outside.push(request.url());
    });
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => {
      // A reload with the server gone tells of the failed requests that the
      // service worker then answers.
      if (m.type() === 'error' && !/ERR_(CONNECTION|EMPTY_RESPONSE|PROXY|TUNNEL)|Failed to load resource/.test(m.text()))
        errors.push(m.text());
    });
    page.evaluateOnNewDocument(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.longTasks.push(e.duration);
      }).observe({type: 'longtask', buffered: true});
    });
  };
  try {
    const page = await browser.newPage();
    watch(page);
    await page.setViewport({width: 1366, height: 768});
    await page.goto(url, {waitUntil: 'load'});
    if (opt.bench) {
      await bench(page);
    } else if (opt.only === 'record') {
      makeRecordings();
      await checkRecord(puppeteer, proxy, url, watch);
    } else {
      const recordings = makeRecordings();
      await checkIntro(page);
      await checkTapeInput(page);
      await checkTapeRace(page, await page.evaluate(() => playbackContext().sampleRate));
      await checkTape(page);
      await checkPlayTwice(page);
      await checkWorkerFailure(page);
      await checkRecordings(page, recordings);
      await checkReportFiles(page, 'rec_two_programs.wav');
      await checkRecordingRace(page, makeLongRecording(3));
      await checkTakes(page);
      await checkPicture(page);
      await audit(page, 'on the desktop, with a recording read and its marks');
      await checkTouchTargets(page, 'on the desktop');
      // The desktop's screenshot with a tape ready to play beside the recording read.
      await chooseTape(page, 'GAME.CAS');
      await waitForSignal(page);
      const shot = path.join(work, 'desktop.png');
      await page.screenshot({path: shot, fullPage: true});
      console.log('screenshot of the desktop view: ' + shot);
      await checkPhone(browser, url, watch);
      await checkLongSides(page);
      await checkRecord(puppeteer, proxy, url, watch);
      await checkUpdate(page, served);
      await checkOffline(page, server);
    }
    check('no request of the page or its workers left 127.0.0.1 (the WebAssembly module was fetched ' +
          modules.length + ' time(s))', outside.length === 0 && modules.length > 0, outside.join(' '));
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

// Keeps, in the page, the seconds recorded when each tape is shown.
async function watchTapes(page) {
  await page.evaluate(() => {
    // When each tape is shown: the seconds recorded by then.
    window.tapesShown = [];
    new MutationObserver(() => {
      while (window.tapesShown.length < document.querySelectorAll('a.tape').length)
        window.tapesShown.push(recorder.frames / recorder.rate);
    }).observe(document.getElementById('tapes'), {childList: true});
  });
}

// One recording of the whole side: Record, the tapes as they are shown, Stop,
// the page's result and the recording it offers, decoded by voc2tape.
async function recordSide(page, seconds, first) {
  await page.focus('#record');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => recorder.active && recorder.frames > 0, {timeout: 60000});
  if (first) {
    check('Record moves the focus to its Stop button',
          await page.evaluate(() => document.activeElement.id === 'record-stop'));
    await audit(page, 'while it records');
  }
  // The side plays in real time: the generous limit is the side's length,
  // many times over. (A capture that lost a program's header ends with the side.)
  await page.waitForFunction((s) => document.querySelectorAll('a.tape').length >= 2 ||
                             recorder.frames / recorder.rate > s + 5,
                             {timeout: 10 * seconds * 1000, polling: 200}, seconds);
  const shown = await page.evaluate(() => window.tapesShown.slice());
  await page.keyboard.press('Enter');  // on Stop, where the focus is
  await waitForStatus(page, 'the recording', 60000);
  const result = await pageResult(page);
  // The recording itself, downloaded, decoded by the command line.
  const wav = await blobBytes(page, '#record-wav', 0);
  fs.writeFileSync(path.join(work, 'rec_live_download.wav'), wav);
  return {shown, result, wav, download: commandLine('rec_live_download.wav')};
}

// Record, with a fake capture device that plays a side of two programs (and
// silence after them) in real time: each tape is shown while the recording
// still runs, before the side's end has been recorded; the tapes are
// voc2tape's of the same file, and so are those of the recording that the
// page offers for download; the controls are reached by keyboard, and the
// page passes the audit while it records.
async function checkRecord(puppeteer, proxy, url, watch) {
  sox('-n', '-r', '44100', '-b', '16', '-c', '1', 'silence.wav', 'trim', '0', '12');
  sox('game_signal.wav', 'gap.wav', 'other_signal.wav', 'silence.wav', '-r', '48000', '-b', '16', '-c', '1',
      'rec_live.wav', 'vol', '0.5');
  const seconds = Number(must('soxi', ['-D', 'rec_live.wav']).stdout);
  const cli = commandLine('rec_live.wav');
  const browser = await launch(puppeteer, proxy, [
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    '--use-file-for-fake-audio-capture=' + path.join(work, 'rec_live.wav') + '%noloop']);
  try {
    const page = await browser.newPage();
    watch(page);
    await page.setViewport({width: 1366, height: 768});
    await page.goto(url, {waitUntil: 'load'});
    await watchTapes(page);
    // Chromium's fake device plays the file in real time; on a machine too
    // busy to keep up, the capture itself loses sound (the recording the page
    // offers shows it). The page's tapes must always be voc2tape's of the
    // sound it was given; they are compared with voc2tape's of the file once
    // the capture was faithful, which a busy machine gets on another try.
    let attempt = 0, pass;
    for (;;) {
      ++attempt;
      pass = await recordSide(page, seconds, attempt === 1);
      if (pass.download.tapes.length === cli.tapes.length &&
          pass.download.tapes.every((t, i) => t.bytes.equals(cli.tapes[i].bytes)) || attempt === 3) break;
      console.log('note: the capture of try ' + attempt + ' lost sound (its recording decodes with status ' +
                  pass.download.status + '); Record again');
      await page.goto(url, {waitUntil: 'load'});
      await watchTapes(page);
    }
    const shown = pass.shown;
    check('Record: each tape is shown before the end of the side is recorded (at ' +
          shown.map((t) => t.toFixed(1)).join(' s, ') + ' s of a ' + seconds.toFixed(1) + ' s side)',
          shown.length === 2 && shown.every((t) => t < seconds), JSON.stringify(shown));
    const result = pass.result, again = pass.download, wav = pass.wav;
    check('Record gives the tapes and status that voc2tape gives for the sound it recorded (try ' + attempt + ')',
          result.tapes.length === again.tapes.length && result.tapes.every((t, i) => t.bytes.equals(again.tapes[i].bytes)) &&
          result.status === again.status,
          JSON.stringify({page: [result.status, result.tapes.map((t) => t.bytes.length)],
                          download: [again.status, again.tapes.map((t) => t.bytes.length)]}));
    check('Record gives voc2tape\'s tapes of the same file (' + cli.tapes.map((t) => t.name + ' ' + t.bytes.length).join(', ') + ')',
          result.tapes.length === cli.tapes.length && cli.tapes.length === 2 &&
          result.tapes.every((t, i) => t.bytes.equals(cli.tapes[i].bytes)),
          JSON.stringify({page: result.tapes.map((t) => t.bytes.length), cli: cli.tapes.map((t) => t.bytes.length)}));
    check('Record ends with voc2tape\'s status (' + cli.status + ')', result.status === cli.status,
          JSON.stringify({page: result.status, err: result.err}));
    check('the recording downloaded (' + wav.length + ' bytes) decodes to the same tapes',
          again.tapes.length === 2 && again.tapes.every((t, i) => t.bytes.equals(cli.tapes[i].bytes)),
          JSON.stringify({status: again.status, err: again.err}));
    await page.waitForSelector('#record-flac:not([hidden])', {timeout: 60000});
    const flac = await blobBytes(page, '#record-flac', 0);
    fs.writeFileSync(path.join(work, 'rec_live_download.flac'), flac);
    const flacTapes = commandLine('rec_live_download.flac');
    const samplesOf = (file) => {
      must('sox', [file, '-t', 's16', file + '.raw']);
      return fs.readFileSync(path.join(work, file + '.raw'));
    };
    check('the recording as FLAC (' + flac.length + ' bytes) holds the samples of its WAV file and decodes to the same tapes',
          flacTapes.tapes.length === again.tapes.length &&
          flacTapes.tapes.every((t, i) => t.bytes.equals(again.tapes[i].bytes)) &&
          samplesOf('rec_live_download.flac').equals(samplesOf('rec_live_download.wav')),
          JSON.stringify({status: flacTapes.status, err: flacTapes.err}));
    check('Record is usable again after Stop', await page.evaluate(() =>
      !document.getElementById('record').disabled && document.getElementById('record-stop').disabled));
    // Again, stopped in the middle of the second program (by the seconds
    // recorded): the first tape whole, the second cut short and in doubt,
    // status 2, as voc2tape gives a recording that ends there.
    const span = cli.out.map((l) => /^Program 2: .* from (\d+):(\d+\.\d) to (\d+):(\d+\.\d)/.exec(l)).find((m) => m);
    const middle = span ? (60 * span[1] + Number(span[2]) + 60 * span[3] + Number(span[4])) / 2 : 0;
    await page.click('#record');
    await page.waitForFunction((t) => recorder.active && recorder.frames / recorder.rate >= t,
                               {timeout: 10 * seconds * 1000, polling: 50}, middle);
    await page.click('#record-stop');
    await waitForStatus(page, 'the recording stopped in program 2', 60000);
    const cut = await pageResult(page);
    const second = cut.tapes[1] ? cut.tapes[1].bytes : Buffer.alloc(0);
    check('Stop in the middle of program 2 (at ' + middle.toFixed(1) + ' s): program 1 whole, program 2 cut (' +
          second.length + ' of ' + cli.tapes[1].bytes.length + ' bytes) and in doubt, status 2',
          cut.status === 2 && cut.tapes.length === 2 && cut.tapes[0].bytes.equals(cli.tapes[0].bytes) &&
          second.length > 1 && second.length < cli.tapes[1].bytes.length &&
          second.subarray(0, second.length - 1).equals(cli.tapes[1].bytes.subarray(0, second.length - 1)) &&
          cut.links[1].state === 'cut',
          JSON.stringify({middle, status: cut.status, links: cut.links, err: cut.err}));
  } finally {
    await browser.close();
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
  console.log('10-minute 44.1 kHz stereo MP3, read through FFmpeg in the worker: the tab\'s renderer at most ' + mib(mp3.rss) +
              ' MiB (' + mp3.seconds.toFixed(1) + ' s), status ' + mp3.status);
  // (Last: the recording it sends to the page stays in the tab's memory a while.)
  const live = await measureLive(page, ten);
  console.log('the 10-minute WAV pushed through the live module (Record\'s route) as fast as it goes, in ' +
              'blocks of 4096 frames: ' + live.seconds.toFixed(2) + ' s (' + (600 / live.seconds).toFixed(0) +
              ' times real time), status ' + live.status + ', ' + live.tapes + ' tapes');
}

const mib = (bytes) => (bytes / 1048576).toFixed(0);

// The time from the first block to the status when the 16-bit WAV `file`
// is pushed into the live module in blocks of 4096 frames, as Record pushes
// the sound (but as fast as the worker takes them).
async function measureLive(page, file) {
  const wav = fs.readFileSync(path.join(work, file));
  const data = wav.indexOf('data', 12);
  const channels = wav.readUInt16LE(22), rate = wav.readUInt32LE(24);
  const samples = wav.subarray(data + 8);
  await page.evaluate(() => { window.liveBench = {chunks: []}; });
  // (Sent to the page in pieces of 6 MiB, each its own base64.)
  for (let at = 0; at < samples.length; at += 6 << 20)
    await page.evaluate((b) => window.liveBench.chunks.push(Uint8Array.from(atob(b), (c) => c.charCodeAt(0))),
                        samples.subarray(at, at + (6 << 20)).toString('base64'));
  return page.evaluate((rate, channels) => new Promise((resolve) => {
    const bytes = new Uint8Array(window.liveBench.chunks.reduce((n, c) => n + c.length, 0));
    let filled = 0;
    for (const c of window.liveBench.chunks.splice(0)) {
      bytes.set(c, filled);
      filled += c.length;
    }
    const view = new Int16Array(bytes.buffer, 0, bytes.length >> 1);
    const files = [{name: 'bench.wav'}];
    resetReading(files, 'bench');
    const started = performance.now();
    let tapes = 0;
    const worker = startWorker({type: 'live', rate, channels, name: 'bench.wav'}, (message, w) => {
      if (message.type === 'tape') ++tapes;
      if (message.type === 'done' || message.type === 'failed') {
        w.terminate();
        window.liveBench = null;
        resolve({seconds: (performance.now() - started) / 1000, status: message.status, tapes});
      }
    }, [], loadLiveAssets());
    const block = 4096 * channels;
    for (let at = 0; at < view.length; at += block) {
      const part = view.subarray(at, at + block);
      const floats = new Float32Array(part.length);
      for (let i = 0; i < part.length; ++i) floats[i] = part[i] / 32768;
      worker.post({type: 'samples', data: floats}, [floats.buffer]);
    }
    worker.post({type: 'stop'});
  }), rate, channels);
}

// The time from choosing `file` to the status, as the page measures it, and
// (with `watch`) the peak RSS of the tab's renderer process, where its
// worker runs too, sampled every 0.2 s while it decodes.
async function measureMemory(page, file, watch = true) {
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
