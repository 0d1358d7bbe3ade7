/*
 * Password questions: a locked PDF, in a preview or in a batch, asks for its password in the
 * password dialog. Questions wait in line and are shown one at a time; each is { path, wrong,
 * batch, seq, answer(password or null) }. A typed password goes to the native side for that one
 * file and is not kept here: the field is emptied as it is sent, and no reference stays behind.
 */
import { byId, fileName } from "./util.js";

// The answer codes of a locked PDF.
export const PASSWORD_CODES = ["password-needed", "password-wrong"];

const el = {
  overlay: byId("password-overlay"),
  form: byId("password-form"),
  title: byId("password-title"),
  input: byId("password-input"),
  error: byId("password-error"),
  skip: byId("password-skip"),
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
  el.title.textContent = "Password for " + fileName(shownQuestion.path);
  el.error.classList.toggle("hidden", !shownQuestion.wrong);
  el.input.value = "";
  el.overlay.classList.remove("hidden");
  el.input.focus();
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
  el.overlay.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      answerQuestion(null);
    }
  });
}
