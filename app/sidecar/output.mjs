// Writing a text file whole: a temporary file beside the output, renamed over it once on disk; and
// clearing the temporary files of hosts that ended mid-write.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { RequestError, systemReason } from "./messages.mjs";

// A temporary file is ".quillmere-<pid>-<8 hex>.tmp" beside the output: short and the same
// length whatever the output is called, so any output name that fits leaves room for it. Earlier
// hosts used ".<output name>.<pid>.<16 hex>.tmp"; those are cleared the same way.
const TEMP_NAME = /^\.quillmere-(\d+)-[0-9a-f]{8}\.tmp$/;
const OLD_TEMP_NAME = /^\..+\.txt\.(\d+)\.[0-9a-f]{16}\.tmp$/;

function hostIsGone(pid) {
  if (pid === process.pid) return false;
  try {
    process.kill(pid, 0);
    return false;
  } catch (err) {
    return err.code === "ESRCH"; // EPERM: running, as another user
  }
}

async function folderStamp(dir) {
  try {
    return (await fs.promises.stat(dir, { bigint: true })).mtimeNs;
  } catch {
    return null;
  }
}

// Per folder written to: its modification time after this host's last write there, and the
// temporary files of other hosts that were still running when they were seen.
const folders = new Map();

// Removes the temporary files of hosts that ended mid-write (killed, or out of power). The
// folder is listed on this host's first write there and whenever someone else has changed it
// since; a temporary file whose host still runs is left alone and looked at again next time.
async function removeStaleTemporaries(dir, stampBefore) {
  let state = folders.get(dir);
  if (!state || state.stamp === null || state.stamp !== stampBefore) {
    const pending = state ? state.pending : new Map();
    let entries = [];
    try {
      entries = await fs.promises.readdir(dir);
    } catch {
      // nothing to clear that can be seen
    }
    for (const entry of entries) {
      const m = TEMP_NAME.exec(entry) || OLD_TEMP_NAME.exec(entry);
      if (m && Number(m[1]) !== process.pid) pending.set(entry, Number(m[1]));
    }
    state = { stamp: null, pending };
    folders.set(dir, state);
  }
  for (const [entry, pid] of state.pending) {
    const file = path.join(dir, entry);
    if (hostIsGone(pid)) {
      await fs.promises.rm(file, { force: true }).catch(() => {});
      state.pending.delete(entry);
    } else if (
      !(await fs.promises.lstat(file).then(
        () => true,
        () => false,
      ))
    ) {
      state.pending.delete(entry); // its host finished with it
    }
  }
  state.stamp = await folderStamp(dir);
}

// The mode of the file at outPath, null when there is none. A file the user may not write is
// refused rather than replaced; for root, which may write anything, a file without any write
// permission bit counts as read-only on purpose.
async function existingMode(outPath) {
  let stat;
  try {
    stat = await fs.promises.stat(outPath);
  } catch (err) {
    if (err.code === "ENOENT") return null;
    throw new RequestError(`Could not write ${outPath}: ${systemReason(err)}.`);
  }
  if (!stat.isFile()) return null;
  let writable = true;
  if (typeof process.geteuid === "function" && process.geteuid() === 0) {
    writable = (stat.mode & 0o222) !== 0;
  } else {
    writable = await fs.promises.access(outPath, fs.constants.W_OK).then(
      () => true,
      () => false,
    );
  }
  if (!writable) throw new RequestError(`Could not write ${outPath}: permission denied.`);
  return stat.mode & 0o7777;
}

export async function writeWhole(outPath, text) {
  const dir = path.dirname(outPath);
  const data = Buffer.from(text, "utf8");
  const stampBefore = await folderStamp(dir);
  const mode = await existingMode(outPath);
  let temp = null;
  let handle = null;
  try {
    for (let attempt = 0; handle === null; attempt++) {
      const unique = crypto.randomBytes(4).toString("hex");
      temp = path.join(dir, `.quillmere-${process.pid}-${unique}.tmp`);
      try {
        handle = await fs.promises.open(temp, "wx");
      } catch (err) {
        if (err.code !== "EEXIST" || attempt >= 8) {
          temp = null;
          throw err;
        }
      }
    }
    // A replaced file keeps its permissions: a private text stays private.
    if (mode !== null) await handle.chmod(mode);
    await handle.writeFile(data);
    // On disk before the rename, so that a power cut never leaves an empty outPath.
    await handle.sync();
    await handle.close();
    handle = null;
    await fs.promises.rename(temp, outPath);
  } catch (err) {
    if (handle) await handle.close().catch(() => {});
    if (temp) await fs.promises.rm(temp, { force: true }).catch(() => {});
    throw new RequestError(`Could not write ${outPath}: ${systemReason(err)}.`);
  }
  // Make the rename itself durable; not every platform can open a folder, so this is best effort.
  try {
    const dirHandle = await fs.promises.open(dir, "r");
    await dirHandle.sync().finally(() => dirHandle.close());
  } catch {
    // the file is written; only its survival of a power cut is less certain
  }
  await removeStaleTemporaries(dir, stampBefore);
  return data.length;
}

export async function checkOutput(outPath, pdfPath) {
  const dir = path.dirname(outPath);
  let stat;
  try {
    stat = await fs.promises.stat(dir);
  } catch (err) {
    if (err.code === "ENOENT") {
      throw new RequestError(`Could not write ${outPath}: the folder ${dir} does not exist.`);
    }
    throw new RequestError(`Could not write ${outPath}: ${systemReason(err)}.`);
  }
  if (!stat.isDirectory()) {
    throw new RequestError(`Could not write ${outPath}: ${dir} is not a folder.`);
  }
  // Never replace the PDF that is being read with its own text.
  const real = async (p) => fs.promises.realpath(p).catch(() => path.resolve(p));
  if ((await real(outPath)) === (await real(pdfPath))) {
    throw new RequestError(`Could not write ${outPath}: it is the PDF being converted.`);
  }
  // A read-only output fails before its PDF is read; writeWhole checks again.
  await existingMode(outPath);
}
