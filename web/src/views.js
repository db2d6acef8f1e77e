// The views of a converted song beside its console and downloads, each an object with
// mount({ask}) (once, with the worker's request function) and show(song, result) (for every
// song shown). The piano roll and the player come here too.
import { sheetView } from "./sheet.js";

export const views = [sheetView];
