// The reference for bench_livekit: LiveKit's official Rust SDK (through @livekit/rtc-node, as
// the test server installs it) doing what the benchmark does with our media layer, through the
// same server. Prints one line of JSON.
//
//   node rtc_node_reference.mjs first-audio  <http admin url> <ws url> <room> <runs>
//   node rtc_node_reference.mjs mouth-to-ear <http admin url> <ws url> <room> <runs>
//   node rtc_node_reference.mjs mic-cpu      <http admin url> <ws url> <room> <ms>
//   node rtc_node_reference.mjs camera-cpu   <http admin url> <ws url> <room> <ms> [<settle ms>]
//   node rtc_node_reference.mjs received-video <http admin url> <ws url> <room> <loss %> <ms>
//
// LIVEKIT_TEST_SFU_DIR names the server's install, whose node_modules hold the SDK. The sound
// is pushed 10 ms at a time on the audio clock, through a 20 ms source queue, as a microphone
// delivers it; the camera is a ball moving over a 1280x720 I420 picture at 30 fps.
import { createRequire } from 'node:module';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

const require = createRequire(path.join(process.env.LIVEKIT_TEST_SFU_DIR, 'package.json'));
const rtc = require('@livekit/rtc-node');
const { FfiClient } = require(path.join(path.dirname(require.resolve('@livekit/rtc-node')), 'ffi_client.cjs'));
const { AudioSourceOptions } = require('@livekit/rtc-ffi-bindings');

const [mode, admin, url, room, amount, windowMs] = process.argv.slice(2);
const RATE = 48000;
const FRAME = 480;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function token(identity) {
  const reply = await fetch(`${admin}/admin/token?room=${room}&identity=${identity}`);
  return (await reply.json()).token;
}

async function waitFor(done, ms, what) {
  const end = performance.now() + ms;
  while (!done()) {
    if (performance.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(1);
  }
}

// An audio source, asking the SDK for its voice processing when `processing` is set.
function audioSource(processing) {
  if (!processing) return new rtc.AudioSource(RATE, 1, 20);
  const ffi = FfiClient.instance;
  const request = ffi.request.bind(ffi);
  ffi.request = (req) => {
    if (req.message?.case === 'newAudioSource')
      req.message.value.options = new AudioSourceOptions({ echoCancellation: true, noiseSuppression: true, autoGainControl: true });
    return request(req);
  };
  try {
    return new rtc.AudioSource(RATE, 1, 20);
  } finally {
    ffi.request = request;
  }
}

// A microphone: 10 ms frames on the audio clock, a 440 Hz tone while `loud`, else silence.
function microphone(source) {
  const state = { loud: true, running: true, loudSince: 0 };
  let phase = 0;
  const start = performance.now();
  let sent = 0;
  state.done = (async () => {
    while (state.running) {
      const due = start + (sent * 1000 * FRAME) / RATE;
      const wait = due - performance.now();
      if (wait > 0) await sleep(wait);
      const samples = new Int16Array(FRAME);
      if (state.loud) for (let i = 0; i < FRAME; i++) samples[i] = Math.round(9830 * Math.sin((2 * Math.PI * 440 * phase++) / RATE));
      await source.captureFrame(new rtc.AudioFrame(samples, RATE, 1, FRAME));
      ++sent;
    }
  })();
  return state;
}

// The ear: when a remote track's frames first arrived and last carried more than silence.
function ear(track) {
  const e = { first: 0, lastLoud: 0, frames: 0 };
  const stream = new rtc.AudioStream(track, RATE, 1);
  (async () => {
    for await (const frame of stream) {
      const now = performance.now();
      if (!e.first) e.first = now;
      ++e.frames;
      let sum = 0;
      for (const s of frame.data) sum += s * s;
      if (frame.data.length && Math.sqrt(sum / frame.data.length) > 1000) e.lastLoud = now;
    }
  })().catch(() => {});
  return e;
}

function remoteAudio(r) {
  for (const p of r.remoteParticipants.values())
    for (const pub of p.trackPublications.values()) if (pub.track && pub.kind === rtc.TrackKind.KIND_AUDIO) return pub.track;
  return null;
}

async function publishMicrophone(r, processing) {
  const source = audioSource(processing);
  const mic = microphone(source);
  const track = rtc.LocalAudioTrack.createAudioTrack('microphone', source);
  await r.localParticipant.publishTrack(track, new rtc.TrackPublishOptions({ source: rtc.TrackSource.SOURCE_MICROPHONE }));
  return mic;
}

// The server's view of a participant's camera: frames and bytes received so far, the last size.
async function sentVideo(identity) {
  const reply = await fetch(`${admin}/admin/rooms/${room}/participants/${identity}`);
  const p = await reply.json();
  const sent = { frames: 0, bytes: 0, width: 0, height: 0 };
  for (const t of p.tracks ?? []) {
    if (t.type !== 'VIDEO') continue;
    sent.frames = t.framesReceived ?? 0;
    sent.width = t.format?.width ?? 0;
    sent.height = t.format?.height ?? 0;
  }
  for (const s of p.publisherStats?.inbound ?? []) if (s.kind === 'video') sent.bytes += Number(s.bytesReceived) || 0;
  return sent;
}

function cpuShareOver(ms) {
  const before = process.cpuUsage();
  const t = performance.now();
  return sleep(ms).then(() => {
    const used = process.cpuUsage(before);
    return (used.user + used.system) / 1000 / (performance.now() - t);
  });
}

// A ball over a dark picture, a second of frames made up front so drawing costs nothing here.
function cameraFrames(w = 1280, h = 720) {
  const frames = [];
  for (let n = 0; n < 30; n++) {
    const data = new Uint8Array((w * h * 3) / 2);
    data.fill(16, 0, w * h);
    data.fill(128, w * h);
    const cx = Math.round(((200 + n * 30) * w) / 1280), cy = h / 2, r = Math.round((80 * h) / 720);
    for (let y = cy - r; y < cy + r; y++)
      for (let x = cx - r; x < cx + r; x++) if ((x - cx) ** 2 + (y - cy) ** 2 < r * r) data[y * w + x] = 235;
    frames.push(new rtc.VideoFrame(data, w, h, rtc.VideoBufferType.I420));
  }
  return frames;
}

// A camera publishing `frames` on the 30 fps clock, whatever the timer's own jitter.
async function publishCamera(r, w, h, maxBitrate) {
  const source = new rtc.VideoSource(w, h);
  const frames = cameraFrames(w, h);
  let n = 0;
  const start = performance.now();
  const timer = setInterval(() => {
    const due = Math.floor(((performance.now() - start) * 30) / 1000);
    while (n < due) source.captureFrame(frames[n++ % frames.length], BigInt(Math.round((n * 1e6) / 30)));
  }, 5);
  const track = rtc.LocalVideoTrack.createVideoTrack('camera', source);
  await r.localParticipant.publishTrack(track, new rtc.TrackPublishOptions({
    source: rtc.TrackSource.SOURCE_CAMERA, simulcast: false, videoCodec: rtc.VideoCodec.VP8,
    videoEncoding: { maxBitrate, maxFramerate: 30 },
  }));
  return () => clearInterval(timer);
}

async function repairOf(identity) {
  const reply = await fetch(`${admin}/admin/rooms/${room}/participants/${identity}`);
  return (await reply.json()).repair ?? {};
}

async function main() {
  const results = [];
  if (mode === 'first-audio') {
    const alice = new rtc.Room();
    await alice.connect(url, await token('alice'), { autoSubscribe: true, dynacast: false });
    const mic = await publishMicrophone(alice, false);
    for (let n = 1; n <= Number(amount); n++) {
      const bob = new rtc.Room();
      const bobToken = await token(`bob${n}`);
      let heard = null;
      bob.on(rtc.RoomEvent.TrackSubscribed, (track) => { if (track.kind === rtc.TrackKind.KIND_AUDIO) heard = ear(track); });
      const start = performance.now();
      await bob.connect(url, bobToken, { autoSubscribe: true, dynacast: false });
      await waitFor(() => heard && heard.first, 10000, 'first remote sound');
      results.push(heard.first - start);
      await bob.disconnect();
    }
    mic.running = false;
    await alice.disconnect();
  } else if (mode === 'mouth-to-ear') {
    const alice = new rtc.Room(), bob = new rtc.Room();
    await alice.connect(url, await token('alice'), { autoSubscribe: true, dynacast: false });
    await bob.connect(url, await token('bob'), { autoSubscribe: true, dynacast: false });
    const mic = await publishMicrophone(alice, false);
    await waitFor(() => remoteAudio(bob), 10000, 'bob got no track');
    const heard = ear(remoteAudio(bob));
    for (let n = 0; n < Number(amount); n++) {
      mic.loud = false;
      // Quiet for a while at the ear before the next word.
      await waitFor(() => heard.lastLoud && performance.now() - heard.lastLoud > 300, 10000, 'the sound did not stop');
      const before = heard.lastLoud;
      const spoken = performance.now();
      mic.loud = true;
      await waitFor(() => heard.lastLoud !== before, 10000, 'the sound did not arrive');
      results.push(heard.lastLoud - spoken);
    }
    mic.running = false;
    await bob.disconnect();
    await alice.disconnect();
  } else if (mode === 'mic-cpu' || mode === 'camera-cpu') {
    const alice = new rtc.Room();
    await alice.connect(url, await token('alice'), { autoSubscribe: true, dynacast: false });
    let stop = () => {};
    if (mode === 'mic-cpu') {
      // The voice holder's capture: echo cancellation, noise suppression, gain control.
      const mic = await publishMicrophone(alice, true);
      stop = () => { mic.running = false; };
    } else {
      const source = new rtc.VideoSource(1280, 720);
      const frames = cameraFrames();
      let n = 0;
      const start = performance.now();
      const timer = setInterval(() => {
        // On the 30 fps clock, whatever the timer's own jitter.
        const due = Math.floor(((performance.now() - start) * 30) / 1000);
        while (n < due) source.captureFrame(frames[n++ % frames.length], BigInt(Math.round((n * 1e6) / 30)));
      }, 5);
      const track = rtc.LocalVideoTrack.createVideoTrack('camera', source);
      await alice.localParticipant.publishTrack(track, new rtc.TrackPublishOptions({
        source: rtc.TrackSource.SOURCE_CAMERA, simulcast: false, videoCodec: rtc.VideoCodec.VP8,
        videoEncoding: { maxBitrate: 1_700_000n, maxFramerate: 30 },
      }));
      stop = () => clearInterval(timer);
    }
    // Past the start (and, given a settle time, past the encoder's adaptation to the machine).
    await cpuShareOver(mode === 'camera-cpu' && windowMs ? Number(windowMs) : 500);
    const before = mode === 'camera-cpu' ? await sentVideo('alice') : null;
    const t = performance.now();
    results.push(await cpuShareOver(Number(amount)));
    if (before) {
      // What the server received meanwhile: frames per second, kbit/s, the last picture's size.
      const after = await sentVideo('alice');
      const seconds = (performance.now() - t) / 1000;
      results.push((after.frames - before.frames) / seconds, ((after.bytes - before.bytes) * 8) / 1000 / seconds,
        after.width, after.height);
    }
    stop();
    await alice.disconnect();
  } else if (mode === 'received-video') {
    // As BM_ReceivedVideo: alice's 640x360 ball at 30 fps as bob receives it, `amount` % of bob's
    // datagrams lost each way; the frames a second he decodes, his longest freeze, and what his
    // repair asked of the server meanwhile, per second.
    const alice = new rtc.Room(), bob = new rtc.Room();
    await alice.connect(url, await token('alice'), { autoSubscribe: true, dynacast: false });
    await bob.connect(url, await token('bob'), { autoSubscribe: true, dynacast: false });
    const stop = await publishCamera(alice, 640, 360, 1_000_000n);
    const remoteVideo = () => {
      for (const p of bob.remoteParticipants.values())
        for (const pub of p.trackPublications.values()) if (pub.track && pub.kind === rtc.TrackKind.KIND_VIDEO) return pub.track;
      return null;
    };
    await waitFor(remoteVideo, 10000, 'bob got no video');
    const eye = { frames: 0, last: 0, longest: 0 };
    const stream = new rtc.VideoStream(remoteVideo());
    (async () => {
      for await (const _ of stream) {
        const now = performance.now();
        if (eye.last) eye.longest = Math.max(eye.longest, now - eye.last);
        eye.last = now;
        ++eye.frames;
      }
    })().catch(() => {});
    await waitFor(() => eye.frames > 0, 10000, 'no picture arrived');
    const loss = Number(amount);
    if (loss > 0) await fetch(`${admin}/admin/rooms/${room}/participants/bob/fault?loss_pct=${loss}`, { method: 'POST' });
    await sleep(Math.max(100, Number(windowMs) / 4)); // past the first losses
    const before = await repairOf('bob');
    const frames = eye.frames;
    eye.longest = 0;
    const t = performance.now();
    await sleep(Number(windowMs));
    const seconds = (performance.now() - t) / 1000;
    const after = await repairOf('bob');
    const perSecond = (...names) => names.reduce((n, k) => n + (after[k] ?? 0) - (before[k] ?? 0), 0) / seconds;
    results.push((eye.frames - frames) / seconds, eye.longest, perSecond('nacksReceived'),
      perSecond('retransmittedPacketsSent'), perSecond('plisReceived', 'firsReceived'));
    stop();
    await bob.disconnect();
    await alice.disconnect();
  } else {
    throw new Error(`unknown mode ${mode}`);
  }
  process.stdout.write(`${JSON.stringify({ results })}\n`);
}

main()
  .catch((e) => {
    process.stdout.write(`${JSON.stringify({ error: String(e?.message ?? e) })}\n`);
  })
  .finally(async () => {
    await rtc.dispose().catch(() => {});
    process.exit(0);
  });
