/*
 * Where PDFs come from: the Add PDFs… and Add folder… pickers and drops on the workspace (files
 * and folders, whose PDFs are collected by the native side, with their subfolders when the
 * "Include subfolders" setting is on). Outside the workspace nothing may be dropped.
 */
import { api } from "./api.js";
import { showNotAdded } from "./not-added.js";
import { addPaths, queue } from "./queue.js";
import { showRejection, showToast } from "./toasts.js";
import { byId, fileName, isPdfPath } from "./util.js";

const el = {
  workspace: byId("workspace"),
  addFiles: byId("btn-add-files"),
  addFolder: byId("btn-add-folder"),
};

// The subfolder of each queued PDF that came with a folder's subfolders: its text file goes into
// the same subfolder of the output folder. A PDF added any other way has none.
const subfolderOf = new Map();

// Notes the subfolders of `paths` that are not queued yet (none where `subfolders` gives none).
function noteSubfolders(paths, subfolders) {
  const known = new Set(queue.map((item) => item.path));
  paths.forEach((path, i) => {
    if (typeof path !== "string" || known.has(path)) {
      return;
    }
    const subfolder = Array.isArray(subfolders) ? subfolders[i] : undefined;
    if (typeof subfolder === "string" && subfolder !== "") {
      subfolderOf.set(path, subfolder);
    } else {
      subfolderOf.delete(path);
    }
  });
}

// The subfolders of a batch's PDFs, in their order ("" for none), or null when none has one.
export function subfoldersFor(paths) {
  const list = paths.map((path) => subfolderOf.get(path) || "");
  return list.some((subfolder) => subfolder !== "") ? list : null;
}

// Queues PDFs as given, without subfolders.
function addPlainPaths(paths) {
  noteSubfolders(paths, null);
  addPaths(paths);
}

// Queues the PDFs of a pdf_collect answer or a "pdf:open" event, each with its subfolder, and
// says which PDFs and folders were left out.
export function addCollected(result) {
  const files = Array.isArray(result.files) ? result.files : [];
  noteSubfolders(files, result.subfolders);
  addPaths(files);
  showLeftOut(result);
}

async function addFiles() {
  let paths;
  try {
    paths = await api.pickPdfs();
  } catch (err) {
    showRejection(err, "Could not open the file picker");
    return;
  }
  addPlainPaths(Array.isArray(paths) ? paths : []);
}

async function addFolder() {
  let result;
  try {
    const folder = await api.pickFolder("Choose folder of PDFs");
    if (!folder) {
      return;
    }
    result = await api.collectPdfs(folder);
  } catch (err) {
    showRejection(err, "Could not read folder");
    return;
  }
  if (!result || !result.ok) {
    showToast((result && result.error) || "Could not read folder", true);
    return;
  }
  addCollected(result);
}

// PDFs of a folder whose names are not valid text cannot be queued, and subfolders that cannot
// be read or lead back into the tree are skipped: one toast names them.
function showLeftOut(result) {
  const names = Array.isArray(result.leftOut) ? result.leftOut : [];
  const skipped = Array.isArray(result.skipped)
    ? result.skipped.filter((sentence) => typeof sentence === "string")
    : [];
  const parts = [];
  if (names.length > 0) {
    parts.push(
      (names.length === 1
        ? "1 PDF was left out, as its name is not valid text: "
        : names.length + " PDFs were left out, as their names are not valid text: ") +
        names.join(", "),
    );
  }
  parts.push(...skipped);
  if (parts.length > 0) {
    showToast(parts.join(" "), true);
  }
}

// dragenter/dragleave also fire when the pointer crosses child elements: count the depth so
// the highlight goes only when the drag leaves the workspace itself.
let dragDepth = 0;

function onDragOver(event) {
  event.preventDefault();
  el.workspace.classList.add("is-drag");
}

async function onDrop(event) {
  event.preventDefault();
  dragDepth = 0;
  el.workspace.classList.remove("is-drag");
  const files = Array.from((event.dataTransfer && event.dataTransfer.files) || []);
  const paths = files.map((file) => api.getPathForFile(file)).filter((path) => path !== "");
  if (paths.length === 0) {
    showToast("Could not read dropped paths", true);
    return;
  }
  addPlainPaths(paths.filter(isPdfPath));
  const folders = paths.filter((path) => !isPdfPath(path));
  const notAdded = [];
  for (const folder of folders) {
    let result;
    try {
      result = await api.collectPdfs(folder);
    } catch (err) {
      showRejection(err, "Could not read folder");
      continue;
    }
    if (result && result.ok) {
      addCollected(result);
      if (Array.isArray(result.files) && result.files.length === 0) {
        notAdded.push(fileName(folder) + " holds no PDFs");
      }
    } else {
      // A file that is no PDF, or a folder that cannot be read: named, with the reason.
      notAdded.push(notAddedReason(folder, result && result.error));
    }
  }
  showNotAdded(notAdded);
}

// Why a dropped item that is not a PDF gave nothing, from the folder listing's error.
export function notAddedReason(path, error) {
  const name = fileName(path);
  const text = typeof error === "string" ? error : "";
  if (text.startsWith("Not a PDF")) {
    return name + " is not a PDF";
  }
  // "Could not read /a/b: it does not exist." names the whole path: keep only the reason.
  const at = text.lastIndexOf(": ");
  if (at !== -1) {
    return name + " could not be read: " + text.slice(at + 2).replace(/\.$/, "");
  }
  return name + " could not be read";
}

export function start() {
  el.addFiles.addEventListener("click", addFiles);
  el.addFolder.addEventListener("click", addFolder);
  el.workspace.addEventListener("dragenter", (event) => {
    dragDepth += 1;
    onDragOver(event);
  });
  el.workspace.addEventListener("dragover", onDragOver);
  el.workspace.addEventListener("dragleave", () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) {
      el.workspace.classList.remove("is-drag");
    }
  });
  el.workspace.addEventListener("drop", onDrop);
  // Outside the workspace nothing may be dropped, and a dropped file must never navigate the
  // window away from the page (the queue would be lost).
  window.addEventListener("dragover", (event) => {
    if (!el.workspace.contains(event.target)) {
      event.preventDefault();
      if (event.dataTransfer) {
        event.dataTransfer.dropEffect = "none";
      }
    }
  });
  window.addEventListener("drop", (event) => {
    event.preventDefault();
  });
}
