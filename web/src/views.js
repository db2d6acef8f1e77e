// The views of a converted song beside its console and downloads, each an object with
// mount({ask}) (once, with the worker's request function) and show(song, result) (for every
// song shown).
import { PianoRoll } from "./roll.js";
import { Player } from "./player.js";
import { sheetView } from "./sheet.js";

// The piano roll, and the player whose play head it shows; the lead sheet.
const roll = new PianoRoll();
const player = new Player(roll);

export const views = [roll, player, sheetView];
