/*
 * Password questions: a locked PDF, in a preview or in a batch, asks for its password in the
 * password dialog. Questions wait in line and are shown one at a time; each is { path, wrong,
 * batch, seq, answer(password or null), cancelBatch (a batch's, optional) }. A typed password goes to the native side for that one
 * file and is not kept here: the field is emptied as it is sent, and no reference stays behind.
 * The dialog is modal: the rest of the window is dimmed and inert while it is shown, the
 * keyboard focus stays inside it, and Escape skips the file.
 */
import { byId, fileName, keepTabInside } from "./util.js";

// The answer codes of a locked PDF.
export const PASSWORD_CODES = ["password-needed", "password-wrong"];

const el = {
  overlay: byId("password-overlay"),
  form: byId("password-form"),
  title: byId("password-title"),
  reason: byId("password-reason"),
  input: byId("password-input"),
  show: byId("password-show"),
  error: byId("password-error"),
  skip: byId("password-skip"),
  cancelBatch: byId("password-cancel-batch"),
};

let waitingQuestions = [];
let shownQuestion = null;
let focusBeforeQuestion = null;

export function isBatchQuestion(question) {
  return question.batch;
}

export function askPassword(question) {
  waitingQuestions.push(question);
  showNextQuestion();
}

function showNextQuestion() {
  if (shownQuestion !== null || waitingQuestions.length === 0) {
    return;
  }
  shownQuestion = waitingQuestions.shift();
  if (el.overlay.classList.contains("hidden")) {
    focusBeforeQuestion = document.activeElement;
  }
  const name = fileName(shownQuestion.path);
  el.title.textContent = "Password for " + name;
  el.reason.textContent =
    name +
    " is protected by a password. " +
    (shownQuestion.batch
      ? "Enter it to convert the file, or skip the file."
      : "Enter it to preview the text, or skip the preview.");
  el.error.classList.toggle("hidden", !shownQuestion.wrong);
  // The window behind is inert: a batch's question offers the batch's Cancel itself.
  el.cancelBatch.classList.toggle("hidden", typeof shownQuestion.cancelBatch !== "function");
  el.input.value = "";
  el.show.checked = false;
  el.input.type = "password";
  el.overlay.classList.remove("hidden");
  setBackgroundInert(true);
  el.input.focus();
}

// Everything of the page but the dialog (and the scripts) is inert while a question is shown.
function setBackgroundInert(inert) {
  for (const child of document.body.children) {
    if (child !== el.overlay && child.tagName !== "SCRIPT") {
      child.inert = inert;
    }
  }
}

function dialogControls() {
  return Array.prototype.filter.call(
    el.form.querySelectorAll("button, input"),
    (control) => !control.disabled && control.getClientRects().length > 0,
  );
}

// Escape skips; Tab and Shift+Tab go round the dialog's controls.
function onDialogKey(event) {
  if (shownQuestion === null) {
    return;
  }
  if (event.key === "Escape") {
    event.preventDefault();
    event.stopImmediatePropagation();
    answerQuestion(null);
  } else if (event.key === "Tab") {
    keepTabInside(event, el.form, dialogControls());
    event.stopImmediatePropagation();
  }
}

// Takes the shown question down, then shows the next one or gives the focus back.
function closeQuestion() {
  el.input.value = "";
  shownQuestion = null;
  if (waitingQuestions.length > 0) {
    showNextQuestion();
    return;
  }
  el.overlay.classList.add("hidden");
  setBackgroundInert(false);
  el.input.type = "password";
  el.show.checked = false;
  const back = focusBeforeQuestion;
  focusBeforeQuestion = null;
  if (back && typeof back.focus === "function" && document.contains(back)) {
    back.focus();
  }
}

// Drops the questions `which` selects, unanswered.
export function dropQuestions(which) {
  waitingQuestions = waitingQuestions.filter((question) => !which(question));
  if (shownQuestion !== null && which(shownQuestion)) {
    closeQuestion();
  }
}

// Unlock with the typed password, or Skip (null).
function answerQuestion(password) {
  const question = shownQuestion;
  if (question === null) {
    return;
  }
  closeQuestion();
  question.answer(password);
}

export function start() {
  el.form.addEventListener("submit", (event) => {
    event.preventDefault();
    answerQuestion(el.input.value);
  });
  el.skip.addEventListener("click", () => {
    answerQuestion(null);
  });
  el.cancelBatch.addEventListener("click", () => {
    const question = shownQuestion;
    if (question !== null && typeof question.cancelBatch === "function") {
      question.cancelBatch();
    }
  });
  // A press on the dimmed area keeps the focus where it is, inside the dialog.
  el.overlay.addEventListener("mousedown", (event) => {
    if (event.target === el.overlay) {
      event.preventDefault();
    }
  });
  el.show.addEventListener("change", () => {
    el.input.type = el.show.checked ? "text" : "password";
  });
  // Capture on the window: ahead of the settings sheet's own keys on the document.
  window.addEventListener("keydown", onDialogKey, true);
}
