// The sentences a reply carries, and the error a request fails with.

// One plain sentence: single line, no trailing period doubled.
export function sentence(text) {
  const flat = String(text).replace(/\s+/g, " ").trim();
  return /[.!?]$/.test(flat) ? flat : flat + ".";
}

// The cause part of a system error, without Node's "ENOENT: …, open '/x'" decoration.
export function systemReason(err) {
  const reasons = {
    ENOENT: "no such file or folder",
    EACCES: "permission denied",
    EPERM: "operation not permitted",
    EISDIR: "it is a folder",
    ENOTDIR: "a part of the path is not a folder",
    ENOSPC: "no space left on the device",
    EDQUOT: "disk quota exceeded",
    EROFS: "the file system is read-only",
    EBUSY: "the file is in use",
    EMFILE: "too many open files",
    ENAMETOOLONG: "the name is too long",
    EEXIST: "a file with that name already exists",
    EIO: "input/output error",
    ERR_FS_FILE_TOO_LARGE: "the file is too large",
  };
  if (err && reasons[err.code]) return reasons[err.code];
  return String((err && err.message) || err).replace(/^[A-Z_]+: /, "");
}

// `code`, when set, goes into the reply beside the message: the client acts on it.
export class RequestError extends Error {
  constructor(message, code) {
    super(message);
    if (code !== undefined) this.code = code;
  }
}

export const NEEDS_PASSWORD = "This PDF is protected by a password.";
export const WRONG_PASSWORD = "The password is not right for this PDF.";

export const needsTooMuchMemory = (pdfPath) =>
  `This PDF needs more memory than Quillmere allows: ${pdfPath}.`;

// pdf.js (patched: app/patches/pdfjs-dist+native-inflate.patch) stops inflating a stream, or a
// page's content, past 128 MiB with this message: no real page needs that much, and a PDF that
// asks for it is refused as one that needs too much memory.
export const isDecodedTooLarge = (err) =>
  /\bDecoded stream larger than \d+ bytes\b/.test((err && err.message) || "");

export const CANCELLED = "Cancelled.";
export const CANCELLED_REPLY = { ok: false, error: CANCELLED, cancelled: true };
