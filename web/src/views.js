// The views of a converted song beside its console and downloads, each an object with
// mount({ask}) (once, with the worker's request function) and show(song, result) (for every
// song shown). Empty for now: the piano roll, the player and the lead sheet come here.
export const views = [];
