// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Runs a batch file in DOSBox-X, headless: the WebAssembly build of the
// `emulators` package under Node, found through NODE_PATH.
//
// Usage: node dosbox_x_run.js CONFIG DIR SECONDS
//
// CONFIG is a file of DOSBox-X's configuration, any sections but [autoexec]
// (the runner writes that one). Every file in DIR (not its folders) goes on
// drive C: under its own name; C:\TESTS.BAT is run with CALL, then a line
// that says the batch has ended. Once that line is on the console, and
// another half second of the machine's sound has come (so that a play's end
// is in the recording), the emulator is stopped and every file on C: that was
// not given, or whose contents changed, is written back into DIR; the
// speaker's samples, as the emulator pushed them from its start (48 kHz,
// mono, 32-bit floats, little endian), go to DIR/SOUND.F32 and DOSBox-X's
// console to standard output. Exit status 0 when the batch ended; 1, with a
// line on standard error, when it did not end within SECONDS (the files and
// the sound as far as they came written all the same) or when the emulator
// itself faulted (a line "dosbox_x_run: DOSBox-X: ...", nothing written back);
// 2 for a usage error.
"use strict";
const fs = require("fs");
const path = require("path");

// The batch's end, as the console shows it: the line's own command is not
// echoed (ECHO OFF), so the text comes only once the batch has ended.
const end_line = "The batch has ended.";
const rest_samples = 24000;  // half a second after the batch's end
const read_limit_ms = 5000;  // a read of a file that is not there never settles

function fail(status, line) {
  process.stderr.write("dosbox_x_run: " + line + "\n");
  process.exit(status);
}

// A promise that settles as `promise` does, or with null after `ms`.
function within(promise, ms) {
  let timer;
  const limit = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)));
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// The contents of `name` on drive C:, or null where it cannot be read.
async function read_back(ci, name) {
  const data = await within(ci.fsReadFile(name).catch(() => null), read_limit_ms);
  return data instanceof Uint8Array ? data : null;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const [config_file, dir, seconds_text] = process.argv.slice(2);
  const seconds = Number(seconds_text);
  if (!config_file || !dir || !(seconds > 0)) fail(2, "usage: dosbox_x_run.js CONFIG DIR SECONDS");
  require("emulators");
  const emulators = globalThis.emulators;
  emulators.pathPrefix = path.join(path.dirname(require.resolve("emulators")), "/");

  const config =
    fs.readFileSync(config_file, "utf8") +
    "\n[autoexec]\nmount c .\nc:\nCALL TESTS.BAT\n@ECHO OFF\nECHO " + end_line + "\n";
  const given = new Map();
  for (const entry of fs.readdirSync(dir, { withFileTypes: true }))
    if (entry.isFile() && entry.name !== "SOUND.F32")
      given.set(entry.name.toUpperCase(), fs.readFileSync(path.join(dir, entry.name)));
  if (!given.has("TESTS.BAT")) fail(2, "no TESTS.BAT in " + dir);
  // Each file in an ArrayBuffer of its own: the emulator takes the whole
  // buffer under a view, and Node's small Buffers share a pool.
  const files = [...given].map(([name, contents]) => ({ path: name, contents: new Uint8Array(contents) }));
  files.push({ path: ".jsdos/dosbox.conf", contents: new Uint8Array(Buffer.from(config)) });

  const deadline = Date.now() + seconds * 1000;
  const ci = await emulators.dosboxXNode(files);
  const sound = [];
  let samples = 0;
  const events = ci.events();
  events.onSoundPush((s) => {
    sound.push(Buffer.from(s.buffer, s.byteOffset, s.byteLength));
    samples += s.length;
  });
  let ended = false;
  events.onStdout((text) => {
    process.stdout.write(text);
    if (text.includes(end_line)) ended = true;
  });

  // The drive is looked at only once the batch has ended: DOSBox-X's file
  // tree, read while DOS writes its files, now and then faults the emulator.
  while (!ended && Date.now() < deadline) await sleep(50);
  if (ended) {
    const until = samples + rest_samples;
    while (samples < until && Date.now() < deadline) await sleep(20);
  }
  ci.pause();

  const tree = await within(ci.fsTree(), read_limit_ms);
  for (const node of (tree && tree.nodes) || []) {
    if (node.nodes !== null) continue;
    const data = await read_back(ci, node.name);
    if (data === null) continue;
    const before = given.get(node.name.toUpperCase());
    if (before && Buffer.compare(before, Buffer.from(data)) === 0) continue;
    fs.writeFileSync(path.join(dir, node.name), data);
  }
  fs.writeFileSync(path.join(dir, "SOUND.F32"), Buffer.concat(sound));
  await within(ci.exit(), read_limit_ms);
  if (!ended) fail(1, "the batch did not end within " + seconds + " s");
  process.exit(0);
}

// The emulator's own faults come as uncaught errors from its loop.
const report = (error) => fail(1, "DOSBox-X: " + String((error && error.message) || error));
process.on("uncaughtException", report);
main().catch(report);
