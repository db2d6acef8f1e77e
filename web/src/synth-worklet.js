// Loaded into the player's audio worklet after libfluidsynth and js-synthesizer: keeps
// libfluidsynth's log quiet there. Its build stubs out the file tests a sound font load makes
// and logs each as an error, which would show as page errors though nothing went wrong; a
// failed load still rejects the player's request.
const JSSynth = globalThis.JSSynth;
JSSynth.Synthesizer.waitForWasmInitialized().then(() => JSSynth.disableLogging(1));
