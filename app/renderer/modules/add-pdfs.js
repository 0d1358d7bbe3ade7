/*
 * Where PDFs come from: the Add PDFs… and Add folder… pickers and drops on the workspace (files
 * and folders, whose PDFs are collected by the native side). Outside the workspace nothing may
 * be dropped.
 */
import { api } from "./api.js";
import { showNotAdded } from "./not-added.js";
import { addPaths } from "./queue.js";
import { showRejection, showToast } from "./toasts.js";
import { byId, fileName, isPdfPath } from "./util.js";

const el = {
  workspace: byId("workspace"),
  addFiles: byId("btn-add-files"),
  addFolder: byId("btn-add-folder"),
};

async function addFiles() {
  let paths;
  try {
    paths = await api.pickPdfs();
  } catch (err) {
    showRejection(err, "Could not open the file picker");
    return;
  }
  addPaths(paths);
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
  addPaths(result.files);
  showLeftOut(result);
}

// PDFs of a folder whose names are not valid text cannot be queued: the toast names them.
function showLeftOut(result) {
  const names = Array.isArray(result.leftOut) ? result.leftOut : [];
  if (names.length > 0) {
    showToast(
      (names.length === 1
        ? "1 PDF was left out, as its name is not valid text: "
        : names.length + " PDFs were left out, as their names are not valid text: ") +
        names.join(", "),
      true,
    );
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
  addPaths(paths.filter(isPdfPath));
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
      addPaths(result.files);
      showLeftOut(result);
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
